// A client folder's installed record as the launcher finds it; a record it
// read must write back to a file that reads equal.
#include "core/install/installed_record.hpp"
#include "fuzz/fuzz_support.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using tarrow::fuzz::require;
  const auto path = tarrow::fuzz::scratch_folder() / "installed.json";
  tarrow::fuzz::write_file(path, tarrow::fuzz::as_text(data, size));
  const auto record = tarrow::read_installed_record(path);
  if (!record) return 0;
  tarrow::fuzz::write_file(path, tarrow::installed_record_json(*record));
  const auto again = tarrow::read_installed_record(path);
  require(again.has_value(), "a written record reads back");
  require(*again == *record, "a written record reads back equal");
  return 0;
}
