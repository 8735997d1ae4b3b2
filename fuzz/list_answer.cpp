// The launcher API's list answer as the fetch takes it apart: the answer,
// each signed list's envelope and the list inside it (its signature is not
// checked here, so that the fuzzer reaches the list), and each download grant.
#include "core/lists/records.hpp"
#include "core/shell/codec.hpp"
#include "fuzz/fuzz_support.hpp"

namespace {

void take_list(const tarrow::Json& value) {
  const auto envelope = tarrow::read_envelope(value);
  if (!envelope) return;
  [[maybe_unused]] const auto signature = tarrow::decode_standard_base64(envelope->signature);
  const auto bytes = tarrow::decode_standard_base64(envelope->list);
  if (!bytes) return;
  const auto document = tarrow::parse_json_document(*bytes);
  if (!document) return;
  if (const auto list = tarrow::read_server_list(*document)) {
    [[maybe_unused]] const bool usable = tarrow::check_listed_builds(*list);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const auto answer = tarrow::read_answer(tarrow::fuzz::as_text(data, size));
  if (!answer) return 0;
  for (const tarrow::Json& list : answer->lists) take_list(list);
  for (const tarrow::Json& grant : answer->downloads) {
    if (const auto read = tarrow::read_download_grant(grant)) {
      tarrow::fuzz::require(tarrow::cookie_text_ok(read->group) && !read->cookies.empty(), "a grant qualifies");
    }
  }
  return 0;
}
