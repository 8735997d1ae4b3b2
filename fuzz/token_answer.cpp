// The sign-in domain's token answer and refusal, and the e-mail of the
// identity token an answer brings.
#include "core/signin/oauth.hpp"
#include "fuzz/fuzz_support.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view body = tarrow::fuzz::as_text(data, size);
  if (const auto tokens = tarrow::parse_tokens(body); tokens && tokens->id_token) {
    [[maybe_unused]] const auto email = tarrow::email_from_id_token(*tokens->id_token);
  }
  [[maybe_unused]] const auto refusal = tarrow::parse_refusal(body);
  return 0;
}
