#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <vector>

namespace tarrow {

// Which page callbacks listen to which event, per window. Used on the main
// thread only.
class EventHub {
 public:
  // Returns the listener's event id.
  std::uint64_t listen(std::string_view window_label, std::string_view event, std::uint64_t handler);
  void unlisten(std::string_view window_label, std::string_view event, std::uint64_t event_id);
  // A page that loads anew has lost every callback it registered.
  void forget_window(std::string_view window_label);

  // The script that hands `payload_json` to every listener of `event` in that
  // window; empty when nobody listens there.
  [[nodiscard]] std::string delivery_script(std::string_view window_label, std::string_view event,
                                            std::string_view payload_json) const;

 private:
  struct Listener {
    std::string window_label;
    std::string event;
    std::uint64_t event_id;
    std::uint64_t handler;
  };
  std::vector<Listener> listeners_;
  std::uint64_t next_event_id_ = 1;
};

// Letters, digits, "-", "/", ":" and "_", at least one.
[[nodiscard]] bool is_valid_event_name(std::string_view name);

// `text` as a JavaScript string literal, safe to place in any script.
[[nodiscard]] std::string js_string_literal(std::string_view text);

}  // namespace tarrow
