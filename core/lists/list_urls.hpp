#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace tarrow {

// An absolute URL as libcurl's URL parser normalises it: "." and ".."
// segments resolved. Any scheme is taken; none is checked here.
struct ListUrl {
  std::string text;
  std::string path;
};

[[nodiscard]] std::optional<ListUrl> parse_list_url(std::string_view text);

// `reference` resolved against `base`; an absolute path replaces the base's
// path, query and fragment and keeps its scheme, host and port.
[[nodiscard]] std::optional<std::string> resolve_list_url(std::string_view base, std::string_view reference);

}  // namespace tarrow
