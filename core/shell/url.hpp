#pragma once

#include <curl/curl.h>

#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace tarrow {

// libcurl's URL handle (CURLU), owned.
struct CurlUrlDeleter {
  void operator()(CURLU* url) const { curl_url_cleanup(url); }
};
using CurlUrl = std::unique_ptr<CURLU, CurlUrlDeleter>;

// `text` parsed with libcurl's flags (CURLU_NON_SUPPORT_SCHEME and the like);
// null when it is no URL to libcurl or holds a NUL, which libcurl, reading C
// strings, would take for its end.
[[nodiscard]] CurlUrl parse_curl_url(std::string_view text, unsigned int flags);

// One part of the URL as libcurl gives it, or nullopt when it has none.
[[nodiscard]] std::optional<std::string> url_part(const CurlUrl& url, CURLUPart part);

// `reference` resolved against `base`, both parsed with `flags`: an absolute
// URL replaces the base, an absolute path replaces its path, query and
// fragment and keeps its scheme, host and port. Nullopt when either fails.
[[nodiscard]] std::optional<std::string> resolve_url_reference(std::string_view base, std::string_view reference,
                                                               unsigned int flags);

}  // namespace tarrow
