// A build manifest from the download store. The input's first line is the
// build number the server's list names; the rest is the manifest.
#include <charconv>

#include "core/install/manifest.hpp"
#include "fuzz/fuzz_support.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text = tarrow::fuzz::as_text(data, size);
  const auto line_end = text.find('\n');
  if (line_end == std::string_view::npos) return 0;
  std::uint64_t listed_build = 0;
  std::from_chars(text.data(), text.data() + line_end, listed_build);
  const auto manifest = tarrow::read_manifest_value(text.substr(line_end + 1), listed_build);
  if (manifest) tarrow::fuzz::require(manifest->build == std::to_string(listed_build), "the build is the listed one");
  return 0;
}
