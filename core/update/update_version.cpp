#include "core/update/update_version.hpp"

#include <algorithm>
#include <array>
#include <charconv>
#include <cstdint>
#include <optional>

namespace tarrow {
namespace {

using Triple = std::array<std::uint64_t, 3>;

bool all_digits(std::string_view text) {
  return !text.empty() && std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

std::optional<std::uint64_t> read_number(std::string_view text) {
  if (!all_digits(text)) return std::nullopt;
  std::uint64_t value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

std::optional<Triple> number_triple(std::string_view text) {
  Triple triple{};
  for (std::size_t i = 0; i < triple.size(); ++i) {
    const auto dot = text.find('.');
    const bool last = i + 1 == triple.size();
    if (last != (dot == std::string_view::npos)) return std::nullopt;
    auto number = read_number(text.substr(0, dot));
    if (!number) return std::nullopt;
    triple.at(i) = *number;
    if (!last) text.remove_prefix(dot + 1);
  }
  return triple;
}

bool is_identifier_char(char c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '-';
}

// Dot-separated non-empty identifiers; numeric ones without leading zeros
// when `numeric_rule` holds (pre-release), any when not (build).
bool are_identifiers(std::string_view text, bool numeric_rule) {
  while (true) {
    const auto dot = text.find('.');
    const std::string_view part = text.substr(0, dot);
    if (part.empty() || !std::all_of(part.begin(), part.end(), is_identifier_char)) return false;
    if (numeric_rule && all_digits(part) && part.size() > 1 && part.front() == '0') return false;
    if (dot == std::string_view::npos) return true;
    text.remove_prefix(dot + 1);
  }
}

}  // namespace

bool update_version_newer(std::string_view current, std::string_view offered) {
  const auto have = number_triple(current);
  const auto offer = number_triple(offered);
  return have && offer && *offer > *have;
}

bool is_semantic_version(std::string_view text) {
  const auto plus = text.find('+');
  if (plus != std::string_view::npos) {
    if (!are_identifiers(text.substr(plus + 1), false)) return false;
    text = text.substr(0, plus);
  }
  const auto minus = text.find('-');
  if (minus != std::string_view::npos) {
    if (!are_identifiers(text.substr(minus + 1), true)) return false;
    text = text.substr(0, minus);
  }
  if (!number_triple(text)) return false;
  // Leading zeros are no semantic version, though they read as numbers.
  std::string_view rest = text;
  while (true) {
    const auto dot = rest.find('.');
    const std::string_view part = rest.substr(0, dot);
    if (part.size() > 1 && part.front() == '0') return false;
    if (dot == std::string_view::npos) return true;
    rest.remove_prefix(dot + 1);
  }
}

}  // namespace tarrow
