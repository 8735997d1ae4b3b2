// The first copy's reader of a later copy's hand-over, fed the bytes as they
// might arrive; a complete message must write back to bytes that read equal.
#include "app/platform/handover_message.hpp"
#include "fuzz/fuzz_support.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using tarrow::fuzz::require;
  const std::string_view bytes = tarrow::fuzz::as_text(data, size);
  tarrow::SingleInstanceMessage message;
  if (tarrow::parse_handover(bytes, message) != tarrow::HandoverParse::complete) return 0;
  require(message.activation_token.size() <= tarrow::kMaxActivationTokenBytes, "the token is bounded");
  tarrow::SingleInstanceMessage again;
  require(tarrow::parse_handover(tarrow::encode_handover(message), again) == tarrow::HandoverParse::complete,
          "a written message reads back");
  require(again == message, "a written message reads back equal");
  return 0;
}
