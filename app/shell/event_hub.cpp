#include "app/shell/event_hub.hpp"

#include <fmt/format.h>
#include <algorithm>

namespace tarrow {

std::uint64_t EventHub::listen(std::string_view window_label, std::string_view event, std::uint64_t handler) {
  const std::uint64_t event_id = next_event_id_++;
  listeners_.push_back({std::string(window_label), std::string(event), event_id, handler});
  return event_id;
}

void EventHub::unlisten(std::string_view window_label, std::string_view event, std::uint64_t event_id) {
  std::erase_if(listeners_, [&](const Listener& l) {
    return l.window_label == window_label && l.event == event && l.event_id == event_id;
  });
}

void EventHub::forget_window(std::string_view window_label) {
  std::erase_if(listeners_, [&](const Listener& l) { return l.window_label == window_label; });
}

std::string EventHub::delivery_script(std::string_view window_label, std::string_view event,
                                      std::string_view payload_json) const {
  std::string calls;
  for (const Listener& l : listeners_) {
    if (l.window_label != window_label || l.event != event) continue;
    calls +=
        fmt::format("b.runCallback({},{{event:{},id:{},payload:p}});", l.handler, js_string_literal(event), l.event_id);
  }
  if (calls.empty()) return {};
  // The payload travels as a string and is parsed in the page, so no payload
  // can ever be run as code.
  return fmt::format("(function(){{const b=window.__LAUNCHER__;if(!b)return;const p=JSON.parse({});{}}})();",
                     js_string_literal(payload_json), calls);
}

bool is_valid_event_name(std::string_view name) {
  return !name.empty() && std::all_of(name.begin(), name.end(), [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '/' ||
           c == ':' || c == '_';
  });
}

std::string js_string_literal(std::string_view text) {
  std::string out = "\"";
  for (std::size_t i = 0; i < text.size(); ++i) {
    const auto c = static_cast<unsigned char>(text[i]);
    if (c == '"' || c == '\\') {
      out += '\\';
      out += static_cast<char>(c);
    } else if (c < 0x20 || c == '<' || c == '>') {
      out += fmt::format("\\u{:04x}", c);
    } else if (c == 0xE2 && i + 2 < text.size() && static_cast<unsigned char>(text[i + 1]) == 0x80 &&
               (static_cast<unsigned char>(text[i + 2]) == 0xA8 || static_cast<unsigned char>(text[i + 2]) == 0xA9)) {
      out += static_cast<unsigned char>(text[i + 2]) == 0xA8 ? "\\u2028" : "\\u2029";
      i += 2;
    } else {
      out += static_cast<char>(c);
    }
  }
  return out + "\"";
}

}  // namespace tarrow
