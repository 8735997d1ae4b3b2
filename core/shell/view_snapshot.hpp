#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "core/shell/json_writer.hpp"

namespace tarrow {

inline constexpr std::string_view kSignInEvent = "signin";
inline constexpr std::string_view kServersEvent = "servers";
inline constexpr std::string_view kInstallsEvent = "installs";
inline constexpr std::string_view kPlayEvent = "play";
inline constexpr std::string_view kShellEvent = "shell";

// {"revision":N,"view":{...}}: the envelope that lets the page drop a view
// older than one it already holds. `write_view` writes the view object.
template <class WriteView>
[[nodiscard]] std::string write_view_snapshot(std::uint64_t revision, WriteView&& write_view) {
  JsonWriter json;
  json.begin_object().key("revision").unsigned_integer(revision).key("view");
  write_view(json);
  json.end_object();
  return json.take();
}

}  // namespace tarrow
