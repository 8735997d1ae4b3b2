#include "app/platform/link_scheme.hpp"

#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <thread>

#include <cerrno>
#include <optional>
#include <string>
#include <system_error>
#include <vector>

#include "app/platform/posix_process_spawner.hpp"
#include "core/shell/app_context.hpp"
#include "core/shell/command_line.hpp"
#include "core/shell/files.hpp"

namespace tarrow {
namespace {

enum class ReadError { missing, failed };

std::expected<std::string, ReadError> read_text_file(const std::filesystem::path& path) {
  std::error_code error;
  const auto status = std::filesystem::status(path, error);
  if (status.type() == std::filesystem::file_type::not_found) return std::unexpected(ReadError::missing);
  if (error) return std::unexpected(ReadError::failed);
  if (!std::filesystem::is_regular_file(status)) return std::unexpected(ReadError::failed);
  auto text = read_whole_file(path);
  if (!text) return std::unexpected(ReadError::failed);
  return std::move(*text);
}

std::vector<std::string_view> lines_of(std::string_view text) {
  std::vector<std::string_view> lines;
  while (!text.empty()) {
    const auto end = text.find('\n');
    lines.push_back(text.substr(0, end));
    text = end == std::string_view::npos ? std::string_view() : text.substr(end + 1);
  }
  return lines;
}

std::string_view trim_ascii(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t' || text.front() == '\r')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t' || text.back() == '\r')) text.remove_suffix(1);
  return text;
}

// The raw value of `key` in `group` of a key file, or nullopt.
std::optional<std::string_view> key_file_value(std::string_view text, std::string_view group, std::string_view key) {
  bool in_group = false;
  for (std::string_view line : lines_of(text)) {
    line = trim_ascii(line);
    if (line.starts_with('[')) {
      in_group = line == "[" + std::string(group) + "]";
      continue;
    }
    if (!in_group || line.starts_with('#')) continue;
    const auto equals = line.find('=');
    if (equals == std::string_view::npos || trim_ascii(line.substr(0, equals)) != key) continue;
    return trim_ascii(line.substr(equals + 1));
  }
  return std::nullopt;
}

std::string unescape_key_file_value(std::string_view value) {
  std::string out;
  for (std::size_t i = 0; i < value.size(); ++i) {
    if (value[i] != '\\' || i + 1 == value.size()) {
      out += value[i];
      continue;
    }
    switch (value[++i]) {
      case 's': out += ' '; break;
      case 'n': out += '\n'; break;
      case 't': out += '\t'; break;
      case 'r': out += '\r'; break;
      case '\\': out += '\\'; break;
      default: out += '\\'; out += value[i];
    }
  }
  return out;
}

std::string escape_key_file_value(std::string_view value) {
  std::string out;
  for (char c : value) {
    switch (c) {
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\t': out += "\\t"; break;
      case '\r': out += "\\r"; break;
      default: out += c;
    }
  }
  return out;
}

// A desktop-file id or a part of one that stays inside its folder.
bool is_plain_name(std::string_view name) {
  return !name.empty() && name != "." && name != ".." && name.find('/') == std::string_view::npos;
}

// The file of desktop-file id `id` under `folder`. A '-' in an id may stand
// for a subfolder: "games-tarrow.desktop" can be games/tarrow.desktop.
std::optional<std::filesystem::path> entry_file_under(const std::filesystem::path& folder, std::string_view id) {
  if (!is_plain_name(id)) return std::nullopt;
  std::error_code error;
  const auto file = folder / std::string(id);
  if (std::filesystem::exists(file, error)) return file;
  for (auto dash = id.find('-'); dash != std::string_view::npos; dash = id.find('-', dash + 1)) {
    const std::string_view subfolder = id.substr(0, dash);
    if (!is_plain_name(subfolder) || !std::filesystem::is_directory(folder / std::string(subfolder), error)) continue;
    if (auto found = entry_file_under(folder / std::string(subfolder), id.substr(dash + 1))) return found;
  }
  return std::nullopt;
}

// The first applications folder's file of `id`: it hides those of later ones.
std::optional<std::filesystem::path> installed_entry(const LinkSchemePlaces& places, std::string_view id) {
  for (const auto& folder : places.application_folders) {
    if (auto file = entry_file_under(folder, id)) return file;
  }
  return std::nullopt;
}

// A desktop entry that a mimeapps.list names, by its id and its file.
struct HandlerEntry {
  std::string id;
  std::filesystem::path file;
};

// The entry the desktop opens the scheme's links with: the first installed
// one that a mimeapps.list names as default, taking the lists in order.
std::optional<HandlerEntry> default_handler_entry(const LinkSchemePlaces& places) {
  for (const auto& list : places.mimeapps_lists) {
    // An unreadable list is passed over, as the desktop does; the user's own
    // list is read again before it is rewritten, and fails there.
    const auto text = read_text_file(list);
    if (!text) continue;
    auto handlers = key_file_value(*text, "Default Applications", kLinkSchemeMimeType);
    while (handlers && !handlers->empty()) {
      const auto end = handlers->find(';');
      const std::string_view id = trim_ascii(handlers->substr(0, end));
      if (auto file = installed_entry(places, id)) return HandlerEntry{std::string(id), std::move(*file)};
      handlers->remove_prefix(end == std::string_view::npos ? handlers->size() : end + 1);
    }
  }
  return std::nullopt;
}

bool is_executable_file(const std::filesystem::path& file) {
  std::error_code error;
  return std::filesystem::is_regular_file(file, error) && ::access(file.c_str(), X_OK) == 0;
}

// A bare name is found the way the desktop starts it, through PATH, never
// in whatever folder the launcher happens to run in.
bool names_a_program(const LinkSchemePlaces& places, const std::string& program) {
  std::error_code error;
  if (program.find('/') != std::string::npos) return std::filesystem::exists(program, error);
  for (const auto& folder : places.program_folders) {
    if (is_executable_file(folder / program)) return true;
  }
  return false;
}

enum class Registration { valid, missing, failed };

// Earlier launchers quoted the program whatever its path; xdg-open's generic
// mode then looks for a program whose name starts with the quote, and fails.
bool is_our_entry_with_needless_quotes(std::string_view id, std::string_view exec, const std::string& program) {
  return id == kDesktopEntryName && trim_white_space(exec).starts_with('"') && !exec_argument_needs_quotes(program);
}

// The registry's "command value", here: the Exec line of the desktop entry
// that the mimeapps.list files make the scheme's default handler.
Registration current_registration(const LinkSchemePlaces& places, const std::optional<HandlerEntry>& handler) {
  if (!handler) return Registration::missing;
  const auto entry = read_text_file(handler->file);
  if (!entry) return entry.error() == ReadError::missing ? Registration::missing : Registration::failed;
  const auto exec = key_file_value(*entry, "Desktop Entry", "Exec");
  if (!exec) return Registration::missing;
  const std::string command = unescape_key_file_value(*exec);
  const auto program = first_command_argument(command);
  if (!program || !names_a_program(places, *program)) return Registration::missing;
  if (is_our_entry_with_needless_quotes(handler->id, command, *program)) return Registration::missing;
  return Registration::valid;
}

std::string desktop_entry_text(const std::filesystem::path& program) {
  const std::string exec = exec_argument(program.string()) + " %u";
  return "[Desktop Entry]\n"
         "Type=Application\n"
         "Name=" +
         std::string(kProductName) +
         "\n"
         "Comment=URL:" +
         std::string(kProductName) +
         "\n"
         "Exec=" +
         escape_key_file_value(exec) +
         "\n"
         "Icon=" +
         std::string(kIconName) +
         "\n"
         "MimeType=" +
         std::string(kLinkSchemeMimeType) +
         ";\n"
         "NoDisplay=true\n"
         "Terminal=false\n";
}

// Key-file text with the value of `key` in `group` set to `value(old)`,
// where the line stood or at the group's end, the group added when missing;
// every other line is kept.
template <typename MakeValue>
std::string with_group_value(std::string_view existing, std::string_view group, std::string_view key, MakeValue value) {
  const std::string header = "[" + std::string(group) + "]";
  std::string out;
  bool in_group = false;
  bool written = false;
  const auto write_line = [&](std::optional<std::string_view> old) {
    // Before the blank lines that end the group, so they stay its separator.
    std::size_t blank_lines = 0;
    while (out.ends_with("\n\n")) {
      out.pop_back();
      ++blank_lines;
    }
    out += std::string(key) + "=" + value(old) + "\n" + std::string(blank_lines, '\n');
    written = true;
  };
  for (std::string_view line : lines_of(existing)) {
    const std::string_view trimmed = trim_ascii(line);
    if (trimmed.starts_with('[')) {
      if (in_group && !written) write_line(std::nullopt);
      in_group = trimmed == header;
    } else if (in_group) {
      const auto equals = trimmed.find('=');
      if (equals != std::string_view::npos && trim_ascii(trimmed.substr(0, equals)) == key) {
        if (!written) write_line(trim_ascii(trimmed.substr(equals + 1)));
        continue;
      }
    }
    out.append(line).append("\n");
  }
  if (in_group && !written) write_line(std::nullopt);
  if (!written) {
    if (!out.empty() && !out.ends_with("\n\n")) out += "\n";
    out += header + "\n";
    write_line(std::nullopt);
  }
  return out;
}

// Whether a ';'-separated list of desktop-file ids holds `id`.
bool lists_entry(std::string_view list, std::string_view id) {
  while (!list.empty()) {
    const auto end = list.find(';');
    if (trim_ascii(list.substr(0, end)) == id) return true;
    list.remove_prefix(end == std::string_view::npos ? list.size() : end + 1);
  }
  return false;
}

// Our entry added to a list of ids, at its front or its end, the others kept.
std::string with_our_entry(std::optional<std::string_view> list, bool first) {
  const std::string ours = std::string(kDesktopEntryName) + ";";
  std::string others(list.value_or(""));
  if (lists_entry(others, kDesktopEntryName)) return others;
  if (!others.empty() && !others.ends_with(';')) others += ';';
  return first ? ours + others : others + ours;
}

bool key_lists_our_entry(std::string_view text, std::string_view group) {
  const auto list = key_file_value(text, group, kLinkSchemeMimeType);
  return list && lists_entry(*list, kDesktopEntryName);
}

// mimeapps.list with our entry as the scheme's default and first among its
// added associations, everything else kept. A default alone is not enough:
// the desktop portal offers only applications associated with the type.
std::string with_our_handler(std::string_view existing) {
  const std::string defaults =
      with_group_value(existing, "Default Applications", kLinkSchemeMimeType,
                       [](std::optional<std::string_view>) { return std::string(kDesktopEntryName) + ";"; });
  return with_group_value(defaults, "Added Associations", kLinkSchemeMimeType,
                          [](std::optional<std::string_view> old) { return with_our_entry(old, true); });
}

bool mime_list_has_our_handler(std::string_view text) {
  return key_lists_our_entry(text, "Default Applications") && key_lists_our_entry(text, "Added Associations");
}

// The applications folder's cache, in update-desktop-database's format,
// with our entry among the scheme's applications.
std::string with_our_cache_line(std::string_view existing) {
  return with_group_value(existing, "MIME Cache", kLinkSchemeMimeType,
                          [](std::optional<std::string_view> old) { return with_our_entry(old, false); });
}

bool write_replacing(const std::filesystem::path& path, std::string_view contents) {
  std::error_code error;
  std::filesystem::create_directories(path.parent_path(), error);
  return write_file_replacing(path, contents).has_value();
}

std::optional<std::filesystem::path> xdg_folder(const Environment& environment, std::string_view variable,
                                                std::string_view fallback) {
  if (auto value = environment(variable); value && !value->empty() && value->front() == '/') {
    return std::filesystem::path(*value);
  }
  if (auto home = environment("HOME"); home && !home->empty()) return std::filesystem::path(*home) / fallback;
  return std::nullopt;
}

// The absolute folders of a ':'-separated list. A relative one would be taken
// against whatever folder the launcher was started in.
std::vector<std::filesystem::path> absolute_folders(std::string_view list) {
  std::vector<std::filesystem::path> folders;
  for (;;) {
    const auto end = list.find(':');
    if (const std::string_view folder = list.substr(0, end); folder.starts_with('/')) folders.emplace_back(folder);
    if (end == std::string_view::npos) return folders;
    list.remove_prefix(end + 1);
  }
}

std::vector<std::filesystem::path> xdg_folders(const Environment& environment, std::string_view variable,
                                               std::string_view fallback) {
  const auto value = environment(variable);
  return absolute_folders(value && !value->empty() ? std::string_view(*value) : fallback);
}

std::filesystem::path mime_cache_of(const LinkSchemePlaces& places) {
  return places.desktop_entry.parent_path() / "mimeinfo.cache";
}

bool cache_lists_our_entry(const std::filesystem::path& cache) {
  const auto text = read_text_file(cache);
  return text && key_lists_our_entry(*text, "MIME Cache");
}

std::optional<std::filesystem::path> program_on_path(const LinkSchemePlaces& places, std::string_view name) {
  for (const auto& folder : places.program_folders) {
    if (auto file = folder / std::string(name); is_executable_file(file)) return file;
  }
  return std::nullopt;
}

// Runs `program` (no shell, standard streams on the null device) and waits
// for it at most `bound`; one that overruns it is killed. Either way the
// child's drop reaps it.
void run_within_bound(const std::filesystem::path& program, std::vector<std::string> arguments,
                      std::chrono::milliseconds bound) {
  PosixProcessSpawner spawner;
  SpawnRequest request;
  request.program = program;
  request.arguments = std::move(arguments);
  const auto child = spawner.spawn(request);
  if (!child) return;
  const auto pid = static_cast<pid_t>((*child)->id());
  const auto deadline = std::chrono::steady_clock::now() + bound;
  for (;;) {
    siginfo_t info{};
    // WNOWAIT: whether it ended, leaving the reaping to the child's owner.
    const int looked = ::waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT);
    if ((looked == 0 && info.si_pid == pid) || (looked < 0 && errno != EINTR)) return;
    if (std::chrono::steady_clock::now() >= deadline) {
      ::kill(pid, SIGKILL);
      return;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
}

// The applications folder's mimeinfo.cache lists our entry for the scheme,
// as update-desktop-database writes it where the desktop has it; without
// the tool, or when it failed, the line is written here, all others kept.
bool refresh_mime_cache(const LinkSchemePlaces& places) {
  const std::filesystem::path cache = mime_cache_of(places);
  if (const auto tool = program_on_path(places, "update-desktop-database")) {
    run_within_bound(*tool, {"--quiet", cache.parent_path().string()}, places.mime_cache_refresh_bound);
  }
  const auto existing = read_text_file(cache);
  if (!existing && existing.error() == ReadError::failed) return false;
  const std::string text = existing ? *existing : std::string();
  if (key_lists_our_entry(text, "MIME Cache")) return true;
  return write_replacing(cache, with_our_cache_line(text));
}

// Our own valid entry, as earlier launchers wrote it: a default alone, which
// the desktop portal does not offer. Added without touching the entry.
LinkSchemeOutcome ensure_our_entry_is_associated(const LinkSchemePlaces& places, const HandlerEntry& handler) {
  if (handler.file != places.desktop_entry) return LinkSchemeOutcome::already_registered;
  const auto mimeapps = read_text_file(places.mimeapps_list);
  if (!mimeapps && mimeapps.error() == ReadError::failed) return LinkSchemeOutcome::failed;
  const std::string list = mimeapps ? *mimeapps : std::string();
  const bool cached = cache_lists_our_entry(mime_cache_of(places));
  if (cached && mime_list_has_our_handler(list)) return LinkSchemeOutcome::already_registered;
  if (!refresh_mime_cache(places) || !write_replacing(places.mimeapps_list, with_our_handler(list))) {
    return LinkSchemeOutcome::failed;
  }
  return LinkSchemeOutcome::registered_now;
}

}  // namespace

std::optional<LinkSchemePlaces> link_scheme_places(const Environment& environment) {
  const auto data = xdg_folder(environment, "XDG_DATA_HOME", ".local/share");
  const auto config = xdg_folder(environment, "XDG_CONFIG_HOME", ".config");
  if (!data || !config) return std::nullopt;
  LinkSchemePlaces places;
  places.application_folders.push_back(*data / "applications");
  for (const auto& folder : xdg_folders(environment, "XDG_DATA_DIRS", "/usr/local/share:/usr/share")) {
    places.application_folders.push_back(folder / "applications");
  }
  places.desktop_entry = places.application_folders.front() / std::string(kDesktopEntryName);
  places.icon = *data / "icons" / "hicolor" / "256x256" / "apps" / (std::string(kIconName) + ".png");
  places.mimeapps_list = *config / "mimeapps.list";
  places.mimeapps_lists.push_back(places.mimeapps_list);
  for (const auto& folder : xdg_folders(environment, "XDG_CONFIG_DIRS", "/etc/xdg")) {
    places.mimeapps_lists.push_back(folder / "mimeapps.list");
  }
  for (const auto& folder : places.application_folders) places.mimeapps_lists.push_back(folder / "mimeapps.list");
  if (const auto path = environment("PATH")) places.program_folders = absolute_folders(*path);
  return places;
}

LinkSchemeOutcome ensure_link_scheme(const LinkSchemePlaces& places, const std::filesystem::path& program,
                                     std::span<const unsigned char> icon_png) {
  const auto handler = default_handler_entry(places);
  switch (current_registration(places, handler)) {
    // A valid registration has a handler.
    case Registration::valid: return ensure_our_entry_is_associated(places, *handler);
    case Registration::failed: return LinkSchemeOutcome::failed;
    case Registration::missing: break;
  }
  const auto mimeapps = read_text_file(places.mimeapps_list);
  if (!mimeapps && mimeapps.error() == ReadError::failed) return LinkSchemeOutcome::failed;
  const std::string_view icon(reinterpret_cast<const char*>(icon_png.data()), icon_png.size());
  // The mime list is written last, so it never names an entry that is not
  // there yet.
  if (!write_replacing(places.desktop_entry, desktop_entry_text(program)) ||
      (!icon.empty() && !write_replacing(places.icon, icon)) || !refresh_mime_cache(places) ||
      !write_replacing(places.mimeapps_list, with_our_handler(mimeapps ? *mimeapps : std::string()))) {
    return LinkSchemeOutcome::failed;
  }
  return LinkSchemeOutcome::registered_now;
}

std::string_view link_scheme_log_line(LinkSchemeOutcome outcome) {
  switch (outcome) {
    case LinkSchemeOutcome::already_registered: return "the link scheme is registered";
    case LinkSchemeOutcome::registered_now: return "registered the link scheme for this user";
    case LinkSchemeOutcome::failed: break;
  }
  return "couldn't register the link scheme";
}

void register_link_scheme(const Logger& log, std::span<const unsigned char> icon_png) {
  LinkSchemeOutcome outcome = LinkSchemeOutcome::failed;
  std::error_code error;
  const auto program = std::filesystem::read_symlink("/proc/self/exe", error);
  const auto places = link_scheme_places(process_environment());
  if (!error && places) outcome = ensure_link_scheme(*places, program, icon_png);
  log.write_line(link_scheme_log_line(outcome));
}

}  // namespace tarrow
