#include "core/shell/url.hpp"

namespace tarrow {
namespace {

struct CurlTextDeleter {
  void operator()(char* text) const { curl_free(text); }
};

bool holds_nul(std::string_view text) { return text.find('\0') != std::string_view::npos; }

}  // namespace

CurlUrl parse_curl_url(std::string_view text, unsigned int flags) {
  if (holds_nul(text)) return nullptr;
  CurlUrl url(curl_url());
  if (!url || curl_url_set(url.get(), CURLUPART_URL, std::string(text).c_str(), flags) != CURLUE_OK) return nullptr;
  return url;
}

std::optional<std::string> url_part(const CurlUrl& url, CURLUPart part) {
  char* raw = nullptr;
  if (!url || curl_url_get(url.get(), part, &raw, 0) != CURLUE_OK || raw == nullptr) return std::nullopt;
  const std::unique_ptr<char, CurlTextDeleter> owned(raw);
  return std::string(raw);
}

std::optional<std::string> resolve_url_reference(std::string_view base, std::string_view reference,
                                                 unsigned int flags) {
  CurlUrl url = parse_curl_url(base, flags);
  if (!url || holds_nul(reference)) return std::nullopt;
  if (curl_url_set(url.get(), CURLUPART_URL, std::string(reference).c_str(), flags) != CURLUE_OK) return std::nullopt;
  return url_part(url, CURLUPART_URL);
}

}  // namespace tarrow
