#include "core/shell/settings.hpp"

#include <fmt/format.h>
#include <cstdlib>
#include <system_error>

#include "core/shell/text.hpp"

namespace tarrow {
namespace {

constexpr std::string_view kLoopbackBeginnings[] = {"http://127.0.0.1:", "http://localhost:"};

std::filesystem::path default_folder(const std::filesystem::path& local_app_data) {
  return local_app_data / "Greywick" / "Tarrow";
}

// The per-user local data folder: LOCALAPPDATA when set, else the XDG data
// home, else ~/.local/share. Empty values count as unset, and a relative XDG
// data home is ignored, as the XDG base-directory rules say: either would put
// the log and the data under whatever folder the launcher was started in.
std::expected<std::filesystem::path, std::string> local_app_data(const Environment& environment) {
  if (auto value = environment("LOCALAPPDATA"); value && !value->empty()) return std::filesystem::path(*value);
  if (auto value = environment("XDG_DATA_HOME"); value && std::filesystem::path(*value).is_absolute()) {
    return std::filesystem::path(*value);
  }
  if (auto home = environment("HOME"); home && !home->empty()) {
    return std::filesystem::path(*home) / ".local" / "share";
  }
  return std::unexpected(std::string("LOCALAPPDATA is not set"));
}

// A client is started inside its own folder, so a data folder relative to the
// folder the launcher was started in would name another place there. Fixed
// once against that folder; kept as given when it can't be read.
std::filesystem::path absolute_folder(const std::filesystem::path& folder) {
  if (folder.is_absolute()) return folder;
  std::error_code error;
  const std::filesystem::path working = std::filesystem::current_path(error);
  if (error) return folder;
  return working / folder;
}

std::optional<std::filesystem::path> read_path(const Environment& environment, std::string_view name) {
  auto value = environment(name);
  if (!value) return std::nullopt;
  return std::filesystem::path(*value);
}

std::optional<std::string> read_text(const Environment& environment, std::string_view name) {
  auto value = environment(name);
  if (!value) return std::nullopt;
  return utf8_lossy(*value);
}

std::optional<std::string> accepted_override(std::string_view text) {
  for (std::string_view beginning : kLoopbackBeginnings) {
    if (!text.starts_with(beginning)) continue;
    std::string_view rest = text.substr(beginning.size());
    std::string_view port_text = rest.substr(0, rest.find('/'));
    if (!parse_port(port_text)) return std::nullopt;
    std::string accepted(text);
    while (accepted.ends_with('/')) accepted.pop_back();
    return accepted;
  }
  return std::nullopt;
}

std::string needs(std::string_view name, std::string_view other) { return fmt::format("{} needs {}", name, other); }

}  // namespace

Environment process_environment() {
  return [](std::string_view name) -> std::optional<std::string> {
    const char* value = std::getenv(std::string(name).c_str());
    if (value == nullptr) return std::nullopt;
    return std::string(value);
  };
}

std::optional<std::uint16_t> parse_port(std::string_view text) {
  if (text.empty() || text == "+" || text == "-") return std::nullopt;
  if (text.front() == '+') text.remove_prefix(1);
  if (text.empty()) return std::nullopt;
  std::uint32_t value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 + static_cast<std::uint32_t>(c - '0');
    if (value > 65535) return std::nullopt;
  }
  if (value == 0) return std::nullopt;
  return static_cast<std::uint16_t>(value);
}

std::expected<OverrideResult, std::string> loopback_url_override(const Environment& environment, std::string_view name,
                                                                 std::optional<std::uint16_t> debug_port) {
  auto text = read_text(environment, name);
  if (!text) return OverrideUnset{};
  if (!debug_port) return std::unexpected(needs(name, "TARROW_LAUNCHER_DEBUG_PORT"));
  if (auto accepted = accepted_override(*text)) return *accepted;
  return std::unexpected(fmt::format("{} is {}, not http://127.0.0.1:<port>", name, *text));
}

std::expected<Settings, std::string> read_settings(const Environment& environment) {
  Settings settings;

  if (auto port_text = read_text(environment, "TARROW_LAUNCHER_DEBUG_PORT")) {
    settings.debug_port = parse_port(*port_text);
    if (!settings.debug_port) {
      return std::unexpected(fmt::format("TARROW_LAUNCHER_DEBUG_PORT is {}, not a port", *port_text));
    }
    settings.headless = read_text(environment, "TARROW_LAUNCHER_HEADLESS") != std::optional<std::string>("0");
  }

  if (auto log = read_path(environment, "TARROW_LAUNCHER_LOG")) {
    settings.log_path = std::move(*log);
  } else {
    auto base = local_app_data(environment);
    if (!base) return std::unexpected(base.error());
    settings.log_path = default_folder(*base) / "launcher.log";
  }

  const auto data_folder = read_path(environment, "TARROW_LAUNCHER_DATA");

  auto overridden = [&](std::string_view name) -> std::expected<std::optional<std::string>, std::string> {
    auto result = loopback_url_override(environment, name, settings.debug_port);
    if (!result) return std::unexpected(result.error());
    if (auto* accepted = std::get_if<std::string>(&*result)) return *accepted;
    return std::nullopt;
  };

  auto identity = overridden("TARROW_LAUNCHER_IDENTITY_URL");
  if (!identity) return std::unexpected(identity.error());
  settings.identity_url = std::move(*identity);

  auto api = overridden("TARROW_LAUNCHER_API_URL");
  if (!api) return std::unexpected(api.error());
  settings.api_url = std::move(*api);
  if (settings.api_url && !data_folder) {
    return std::unexpected(needs("TARROW_LAUNCHER_API_URL", "TARROW_LAUNCHER_DATA"));
  }

  settings.list_key = read_text(environment, "TARROW_LAUNCHER_LIST_KEY");
  if (settings.list_key && !settings.api_url) {
    return std::unexpected(needs("TARROW_LAUNCHER_LIST_KEY", "TARROW_LAUNCHER_API_URL"));
  }

  if (data_folder) {
    settings.data_folder = absolute_folder(*data_folder);
  } else {
    auto base = local_app_data(environment);
    if (!base) return std::unexpected(base.error());
    settings.data_folder = absolute_folder(default_folder(*base));
  }

  auto update = overridden("TARROW_LAUNCHER_UPDATE_URL");
  if (!update) return std::unexpected(update.error());
  settings.update_url = std::move(*update);

  settings.update_key = read_text(environment, "TARROW_LAUNCHER_UPDATE_KEY");
  if (settings.update_key && !settings.update_url) {
    return std::unexpected(needs("TARROW_LAUNCHER_UPDATE_KEY", "TARROW_LAUNCHER_UPDATE_URL"));
  }

  settings.installs = read_path(environment, "TARROW_LAUNCHER_INSTALLS");
  if (settings.installs && !settings.debug_port) {
    return std::unexpected(needs("TARROW_LAUNCHER_INSTALLS", "TARROW_LAUNCHER_DEBUG_PORT"));
  }

  settings.opened_pages = read_path(environment, "TARROW_LAUNCHER_OPENED_PAGES");
  return settings;
}

std::expected<Settings, std::string> read_settings() { return read_settings(process_environment()); }

}  // namespace tarrow
