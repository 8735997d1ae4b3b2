#pragma once

#include <nlohmann/json.hpp>

#include <cstddef>
#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace tarrow {

using Json = nlohmann::json;

// Where a nested container sits in its parent: under a key or at an index.
using JsonPosition = std::variant<std::string, std::size_t>;

// Says whether `key` of the object found at `path` (the positions from the
// document's root down to that object) must not occur twice.
using RepeatedKeyGuard = std::function<bool(std::span<const JsonPosition> path, std::string_view key)>;

enum class JsonDocumentError {
  not_json,      // not one JSON value, or text other than white space after it
  repeated_key,  // a guarded key occurred twice in one object
};

// Reads one whole JSON document: optional white space (space, tab, line feed,
// carriage return), one value, optional white space, nothing else. A byte
// order mark is not white space, and a NUL byte anywhere makes it no JSON. Without a guard a repeated key keeps its
// last value. Never throws.
[[nodiscard]] std::expected<Json, JsonDocumentError> parse_json_document(std::string_view text,
                                                                         const RepeatedKeyGuard& guard = {});

// A non-negative integer that fits 64 bits; a fraction or any other type is none.
[[nodiscard]] std::optional<std::uint64_t> json_unsigned(const Json& value);

// The readers of records in either JSON form share these.
// The member `key` of an object, or null when it has none.
[[nodiscard]] const Json* json_member(const Json& object, std::string_view key);
// A string, or none for a missing value or any other type.
[[nodiscard]] std::optional<std::string> json_text(const Json* value);
[[nodiscard]] std::optional<std::uint64_t> json_unsigned(const Json* value);
// Whether a position in a document is the key `key`, or the index `index`.
[[nodiscard]] bool json_position_is(const JsonPosition& position, std::string_view key);
[[nodiscard]] bool json_position_is(const JsonPosition& position, std::size_t index);

// Every element of an array read by `read_element`; none when the value is
// no array or any element fails.
template <class T, class ReadElement>
[[nodiscard]] std::optional<std::vector<T>> json_list_of(const Json* value, ReadElement read_element) {
  if (value == nullptr || !value->is_array()) return std::nullopt;
  std::vector<T> read;
  read.reserve(value->size());
  for (const Json& element : *value) {
    std::optional<T> one = read_element(element);
    if (!one) return std::nullopt;
    read.push_back(std::move(*one));
  }
  return read;
}

}  // namespace tarrow
