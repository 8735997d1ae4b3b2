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

}  // namespace tarrow
