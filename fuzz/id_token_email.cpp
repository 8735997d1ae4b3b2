// The "email" claim of an identity token: header, claims and signature
// between dots, the claims base64url JSON.
#include "core/signin/oauth.hpp"
#include "fuzz/fuzz_support.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  [[maybe_unused]] const auto email = tarrow::email_from_id_token(tarrow::fuzz::as_text(data, size));
  return 0;
}
