#include "core/lists/list_urls.hpp"

#include "core/shell/url.hpp"

namespace tarrow {
namespace {

constexpr unsigned int kParseFlags = CURLU_NON_SUPPORT_SCHEME;

}  // namespace

std::optional<ListUrl> parse_list_url(std::string_view text) {
  const CurlUrl url = parse_curl_url(text, kParseFlags);
  if (!url) return std::nullopt;
  auto whole = url_part(url, CURLUPART_URL);
  auto path = url_part(url, CURLUPART_PATH);
  if (!whole || !path) return std::nullopt;
  return ListUrl{std::move(*whole), std::move(*path)};
}

std::optional<std::string> resolve_list_url(std::string_view base, std::string_view reference) {
  return resolve_url_reference(base, reference, kParseFlags);
}

}  // namespace tarrow
