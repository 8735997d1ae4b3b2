// A returning sign-in link, and query_parameter over a query: the input up
// to its first NUL byte is the parameter's name, the rest the query.
#include "core/signin/oauth.hpp"
#include "fuzz/fuzz_support.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text = tarrow::fuzz::as_text(data, size);
  if (const auto answer = tarrow::read_sign_in_link(text)) {
    const bool has_state = std::visit([](const auto& read) { return !read.state.empty(); }, *answer);
    tarrow::fuzz::require(has_state, "an answer carries its state");
  }
  const auto nul = text.find('\0');
  if (nul != std::string_view::npos) {
    [[maybe_unused]] const auto value = tarrow::query_parameter(text.substr(nul + 1), text.substr(0, nul));
  }
  return 0;
}
