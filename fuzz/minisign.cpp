// Minisign public keys and signatures from the update host or the update-key
// setting: the key, the signature, the key ID they name and the version field
// of a signature's trusted comment.
#include "core/update/minisign.hpp"
#include "fuzz/fuzz_support.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text = tarrow::fuzz::as_text(data, size);
  [[maybe_unused]] const auto key = tarrow::read_minisign_public_key(text);
  [[maybe_unused]] const auto key_id = tarrow::minisign_key_id(text);
  if (const auto signature = tarrow::read_minisign_signature(text)) {
    [[maybe_unused]] const auto version = tarrow::signed_version(signature->trusted_comment);
  }
  [[maybe_unused]] const auto version = tarrow::signed_version(text);
  return 0;
}
