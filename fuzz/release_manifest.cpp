// The update host's release manifest.
#include "core/update/release_manifest.hpp"
#include "core/update/update_version.hpp"
#include "fuzz/fuzz_support.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text = tarrow::fuzz::as_text(data, size);
  const auto release = tarrow::read_release_manifest(text);
  if (release && *release) {
    tarrow::fuzz::require((*release)->raw_json == text, "the manifest is kept as fetched");
    tarrow::fuzz::require(tarrow::is_semantic_version((*release)->version), "an offered version is a version");
    (void)tarrow::update_version_newer("0.1.437", (*release)->version);
  }
  return 0;
}
