#include "core/shell/json_document.hpp"

#include <algorithm>
#include <vector>

namespace tarrow {
namespace {

using Event = Json::parse_event_t;

// Follows the parser's callbacks to know where each key sits, and notes a
// guarded key seen twice in one object. nlohmann's DOM keeps the last of
// repeated keys, so this is the only place a repeat can be seen.
class RepeatWatch {
 public:
  explicit RepeatWatch(const RepeatedKeyGuard& guard) : guard_(guard) {}

  bool on_event(Event event, const Json& parsed) {
    switch (event) {
      case Event::object_start:
      case Event::array_start: enter(event == Event::object_start); break;
      case Event::object_end:
      case Event::array_end:
        if (!frames_.empty()) frames_.pop_back();
        // The path holds one position per open container below the root.
        if (!path_.empty() && path_.size() >= frames_.size()) path_.pop_back();
        break;
      case Event::key: on_key(parsed.get_ref<const std::string&>()); break;
      case Event::value: count_child(); break;
    }
    return true;
  }

  [[nodiscard]] bool repeated() const { return repeated_; }

 private:
  struct Frame {
    bool object = false;
    std::string key;
    std::size_t next_index = 0;
    std::vector<std::string> guarded_seen;
  };

  void count_child() {
    if (!frames_.empty() && !frames_.back().object) ++frames_.back().next_index;
  }

  void enter(bool object) {
    if (!frames_.empty()) {
      Frame& parent = frames_.back();
      if (parent.object) {
        path_.emplace_back(parent.key);
      } else {
        path_.emplace_back(parent.next_index++);
      }
    }
    frames_.push_back(Frame{object, {}, 0, {}});
  }

  void on_key(const std::string& key) {
    if (frames_.empty()) return;
    Frame& frame = frames_.back();
    frame.key = key;
    if (!guard_(path_, key)) return;
    if (std::find(frame.guarded_seen.begin(), frame.guarded_seen.end(), key) != frame.guarded_seen.end()) {
      repeated_ = true;
      return;
    }
    frame.guarded_seen.push_back(key);
  }

  const RepeatedKeyGuard& guard_;
  std::vector<Frame> frames_;
  std::vector<JsonPosition> path_;
  bool repeated_ = false;
};

bool starts_with_byte_order_mark(std::string_view text) { return text.starts_with("\xEF\xBB\xBF"); }

}  // namespace

std::expected<Json, JsonDocumentError> parse_json_document(std::string_view text, const RepeatedKeyGuard& guard) {
  if (starts_with_byte_order_mark(text)) return std::unexpected(JsonDocumentError::not_json);
  // A raw NUL is never JSON text, and nlohmann's reader takes one for the end
  // of its input: "{}", a NUL and anything at all would read as "{}".
  if (text.find('\0') != std::string_view::npos) return std::unexpected(JsonDocumentError::not_json);
  try {
    if (!guard) {
      Json value = Json::parse(text.begin(), text.end(), nullptr, false);
      if (value.is_discarded()) return std::unexpected(JsonDocumentError::not_json);
      return value;
    }
    RepeatWatch watch(guard);
    Json value = Json::parse(
        text.begin(), text.end(), [&watch](int, Event event, Json& parsed) { return watch.on_event(event, parsed); },
        false);
    if (value.is_discarded()) return std::unexpected(JsonDocumentError::not_json);
    if (watch.repeated()) return std::unexpected(JsonDocumentError::repeated_key);
    return value;
  } catch (const std::exception&) {
    return std::unexpected(JsonDocumentError::not_json);
  }
}

std::optional<std::uint64_t> json_unsigned(const Json& value) {
  if (value.is_number_unsigned()) return value.get<std::uint64_t>();
  // "-0" reads as a signed zero; every other signed value here is negative.
  if (value.is_number_integer() && value.get<std::int64_t>() >= 0) {
    return static_cast<std::uint64_t>(value.get<std::int64_t>());
  }
  return std::nullopt;
}

const Json* json_member(const Json& object, std::string_view key) {
  const auto it = object.find(key);
  return it == object.end() ? nullptr : &*it;
}

std::optional<std::string> json_text(const Json* value) {
  if (value == nullptr || !value->is_string()) return std::nullopt;
  return value->get<std::string>();
}

std::optional<std::uint64_t> json_unsigned(const Json* value) {
  if (value == nullptr) return std::nullopt;
  return json_unsigned(*value);
}

bool json_position_is(const JsonPosition& position, std::string_view key) {
  const auto* text = std::get_if<std::string>(&position);
  return text != nullptr && *text == key;
}

bool json_position_is(const JsonPosition& position, std::size_t index) {
  const auto* number = std::get_if<std::size_t>(&position);
  return number != nullptr && *number == index;
}

}  // namespace tarrow
