// One server's list as its signature has passed: read_server_list, then
// check_listed_builds on what it read.
#include "core/lists/records.hpp"
#include "fuzz/fuzz_support.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const auto document = tarrow::parse_json_document(tarrow::fuzz::as_text(data, size));
  if (!document) return 0;
  if (const auto list = tarrow::read_server_list(*document)) {
    [[maybe_unused]] const bool usable = tarrow::check_listed_builds(*list);
  }
  return 0;
}
