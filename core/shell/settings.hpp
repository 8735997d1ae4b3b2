#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

namespace tarrow {

// Everything that may differ between two runs of one build, read once at start.
// Paths are kept as the OS gives them; texts are decoded as UTF-8 lossily.
struct Settings {
  std::filesystem::path log_path;
  std::filesystem::path data_folder;
  std::optional<std::string> identity_url;
  std::optional<std::filesystem::path> opened_pages;
  std::optional<std::string> api_url;
  std::optional<std::string> list_key;
  std::optional<std::string> update_url;
  std::optional<std::string> update_key;
  std::optional<std::filesystem::path> installs;
  std::optional<std::uint16_t> debug_port;
  bool headless = false;
};

// Reads one environment variable's raw bytes; nullopt when unset.
using Environment = std::function<std::optional<std::string>(std::string_view name)>;

[[nodiscard]] Environment process_environment();

// The port rule shared by the debug port and the port of an address override.
[[nodiscard]] std::optional<std::uint16_t> parse_port(std::string_view text);

// Result of an address override: unset, the accepted address, or an error text.
struct OverrideUnset {};
using OverrideResult = std::variant<OverrideUnset, std::string>;

[[nodiscard]] std::expected<OverrideResult, std::string> loopback_url_override(const Environment& environment,
                                                                               std::string_view name,
                                                                               std::optional<std::uint16_t> debug_port);

[[nodiscard]] std::expected<Settings, std::string> read_settings(const Environment& environment);
[[nodiscard]] std::expected<Settings, std::string> read_settings();

}  // namespace tarrow
