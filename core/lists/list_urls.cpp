#include "core/lists/list_urls.hpp"

#include <curl/curl.h>

#include <memory>

namespace tarrow {
namespace {

struct CurlUrlDeleter {
  void operator()(CURLU* url) const { curl_url_cleanup(url); }
};
using CurlUrl = std::unique_ptr<CURLU, CurlUrlDeleter>;

struct CurlTextDeleter {
  void operator()(char* text) const { curl_free(text); }
};

constexpr unsigned kParseFlags = CURLU_NON_SUPPORT_SCHEME;

std::optional<std::string> url_part(CURLU* url, CURLUPart part) {
  char* raw = nullptr;
  if (curl_url_get(url, part, &raw, 0) != CURLUE_OK || raw == nullptr) return std::nullopt;
  std::unique_ptr<char, CurlTextDeleter> owned(raw);
  return std::string(raw);
}

CurlUrl parsed(std::string_view text) {
  // libcurl reads C strings: a NUL inside would cut the address short.
  if (text.find('\0') != std::string_view::npos) return nullptr;
  CurlUrl url(curl_url());
  if (!url) return nullptr;
  if (curl_url_set(url.get(), CURLUPART_URL, std::string(text).c_str(), kParseFlags) != CURLUE_OK) return nullptr;
  return url;
}

}  // namespace

std::optional<ListUrl> parse_list_url(std::string_view text) {
  CurlUrl url = parsed(text);
  if (!url) return std::nullopt;
  auto whole = url_part(url.get(), CURLUPART_URL);
  auto path = url_part(url.get(), CURLUPART_PATH);
  if (!whole || !path) return std::nullopt;
  return ListUrl{std::move(*whole), std::move(*path)};
}

std::optional<std::string> resolve_list_url(std::string_view base, std::string_view reference) {
  CurlUrl url = parsed(base);
  if (!url || reference.find('\0') != std::string_view::npos) return std::nullopt;
  if (curl_url_set(url.get(), CURLUPART_URL, std::string(reference).c_str(), kParseFlags) != CURLUE_OK) {
    return std::nullopt;
  }
  return url_part(url.get(), CURLUPART_URL);
}

}  // namespace tarrow
