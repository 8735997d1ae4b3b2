// A game client as the launcher starts one: "--server ADDRESS",
// "--cert-sha256 DIGEST" and "--ticket-pipe R,W". It writes "ticket" and a
// line feed to W, closes W and reads the answer from R until end of file.
//
// Without a control file it is the development backend's demo client: it
// writes what it was given and the answer to its log (the launcher puts its
// standard streams on /dev/null), stays a few seconds, as a game would, and
// ends with 0. The log of a client in the data folder's "servers" folder is
// "<client folder>-client.log" beside "servers": the launcher's Repair
// removes every file of a client folder that its build does not list. Started
// anywhere else, the client writes "tarrow-client.log" beside its program.
//
// A test names a control file in TARROW_GAME_CLIENT_CONTROL. Each of its
// lines is a setting and its value, split at the first space; "#" starts a
// comment line:
//   send TEXT     what to write in place of "ticket\n"; \n \r \t \\ \xHH
//                 are escapes, nothing after "send" writes nothing
//   keep-open     leave W open until the client ends (else it is closed at
//                 once after the send)
//   no-read       don't read the answer
//   record PATH   write the record (below) there, once the answer is read
//   until PATH    stay until that file exists
//   after MS      then stay that many milliseconds more
//   exit CODE     end with that code
//   log           write the log as the demo client does
// The record, one "key value" line each, values escaped as for "send":
// "argument" per argument, "descriptor N TARGET" per descriptor open when the
// client started, "sent", and "answer" with every byte read from R.
#include <dirent.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <string_view>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

namespace {

using namespace std::chrono_literals;

constexpr std::string_view kControlVariable = "TARROW_GAME_CLIENT_CONTROL";
constexpr std::string_view kLogName = "tarrow-client.log";
constexpr auto kDemoStay = 5s;
// What a game does when it was started wrongly; the launcher reads it as
// "the client refused how it was started".
constexpr int kRefusedStart = 2;
constexpr int kBadControl = 3;

struct Start {
  std::string server;
  std::string cert_sha256;
  int read_end = -1;
  int write_end = -1;
};

struct Control {
  std::string send = "ticket\n";
  bool keep_open = false;
  bool read_answer = true;
  bool log = false;
  std::optional<std::filesystem::path> record;
  std::optional<std::filesystem::path> until;
  std::chrono::milliseconds after{0};
  int exit_code = 0;
};

std::optional<int> number_of(std::string_view text) {
  int value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc() || end != text.data() + text.size() || value < 0) return std::nullopt;
  return value;
}

std::optional<Start> read_start(const std::vector<std::string>& arguments) {
  Start start;
  std::optional<std::string> pipes;
  if (arguments.size() != 6) return std::nullopt;
  for (std::size_t i = 0; i + 1 < arguments.size(); i += 2) {
    const std::string& name = arguments[i];
    const std::string& value = arguments[i + 1];
    if (name == "--server") {
      start.server = value;
    } else if (name == "--cert-sha256") {
      start.cert_sha256 = value;
    } else if (name == "--ticket-pipe") {
      pipes = value;
    } else {
      return std::nullopt;
    }
  }
  if (!pipes || start.server.empty() || start.cert_sha256.size() != 64) return std::nullopt;
  const auto comma = pipes->find(',');
  if (comma == std::string::npos) return std::nullopt;
  const auto read_end = number_of(std::string_view(*pipes).substr(0, comma));
  const auto write_end = number_of(std::string_view(*pipes).substr(comma + 1));
  if (!read_end || !write_end) return std::nullopt;
  start.read_end = *read_end;
  start.write_end = *write_end;
  return start;
}

std::string escaped(std::string_view bytes) {
  static constexpr std::string_view kDigits = "0123456789abcdef";
  std::string text;
  for (const char c : bytes) {
    const auto byte = static_cast<unsigned char>(c);
    if (c == '\n') {
      text += "\\n";
    } else if (c == '\r') {
      text += "\\r";
    } else if (c == '\t') {
      text += "\\t";
    } else if (c == '\\') {
      text += "\\\\";
    } else if (byte < 0x20 || byte >= 0x7f) {
      text += "\\x";
      text += kDigits[byte >> 4U];
      text += kDigits[byte & 0x0fU];
    } else {
      text += c;
    }
  }
  return text;
}

std::optional<std::string> unescaped(std::string_view text) {
  std::string bytes;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '\\') {
      bytes += text[i];
      continue;
    }
    if (++i == text.size()) return std::nullopt;
    switch (text[i]) {
      case 'n': bytes += '\n'; break;
      case 'r': bytes += '\r'; break;
      case 't': bytes += '\t'; break;
      case '\\': bytes += '\\'; break;
      case 'x': {
        if (i + 2 >= text.size()) return std::nullopt;
        unsigned value = 0;
        const char* first = text.data() + i + 1;
        const auto [end, error] = std::from_chars(first, first + 2, value, 16);
        if (error != std::errc() || end != first + 2) return std::nullopt;
        bytes += static_cast<char>(value);
        i += 2;
        break;
      }
      default: return std::nullopt;
    }
  }
  return bytes;
}

// False when a line isn't a setting this client knows: a test that
// misspells one should fail, not run with the default.
bool apply_setting(Control& control, std::string_view name, std::string_view value) {
  if (name == "send") {
    auto bytes = unescaped(value);
    if (!bytes) return false;
    control.send = std::move(*bytes);
  } else if (name == "keep-open" && value.empty()) {
    control.keep_open = true;
  } else if (name == "no-read" && value.empty()) {
    control.read_answer = false;
  } else if (name == "log" && value.empty()) {
    control.log = true;
  } else if (name == "record" && !value.empty()) {
    control.record = std::filesystem::path(value);
  } else if (name == "until" && !value.empty()) {
    control.until = std::filesystem::path(value);
  } else if (name == "after") {
    const auto milliseconds = number_of(value);
    if (!milliseconds) return false;
    control.after = std::chrono::milliseconds(*milliseconds);
  } else if (name == "exit") {
    const auto code = number_of(value);
    if (!code || *code > 255) return false;
    control.exit_code = *code;
  } else {
    return false;
  }
  return true;
}

std::optional<Control> read_control(const std::filesystem::path& file) {
  std::ifstream stream(file, std::ios::binary);
  if (!stream) return std::nullopt;
  Control control;
  for (std::string line; std::getline(stream, line);) {
    if (line.empty() || line.starts_with('#')) continue;
    const auto space = line.find(' ');
    const std::string_view name = std::string_view(line).substr(0, space);
    const std::string_view value = space == std::string::npos ? "" : std::string_view(line).substr(space + 1);
    if (!apply_setting(control, name, value)) return std::nullopt;
  }
  return control;
}

Control demo_control() {
  Control control;
  control.log = true;
  control.after = kDemoStay;
  return control;
}

// Every descriptor open now, with where it leads; the listing's own is left out.
std::vector<std::pair<int, std::string>> open_descriptors() {
  std::vector<std::pair<int, std::string>> descriptors;
  DIR* listing = ::opendir("/proc/self/fd");
  if (listing == nullptr) return descriptors;
  const int own = ::dirfd(listing);
  while (const dirent* entry = ::readdir(listing)) {
    const auto number = number_of(entry->d_name);
    if (!number || *number == own) continue;
    std::error_code error;
    const auto target = std::filesystem::read_symlink(std::filesystem::path("/proc/self/fd") / entry->d_name, error);
    descriptors.emplace_back(*number, error ? "?" : target.string());
  }
  ::closedir(listing);
  std::ranges::sort(descriptors);
  return descriptors;
}

void write_all(int descriptor, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t written = ::write(descriptor, bytes.data(), bytes.size());
    if (written < 0 && errno == EINTR) continue;
    if (written <= 0) return;
    bytes.remove_prefix(static_cast<std::size_t>(written));
  }
}

std::string read_to_end(int descriptor) {
  std::string bytes;
  char buffer[512];
  for (;;) {
    const ssize_t got = ::read(descriptor, buffer, sizeof buffer);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) return bytes;
    bytes.append(buffer, static_cast<std::size_t>(got));
  }
}

// Renamed into place, so a test that waits for the file reads it whole.
void write_replacing(const std::filesystem::path& file, const std::string& text) {
  const std::filesystem::path temporary = file.string() + ".tmp";
  { std::ofstream(temporary, std::ios::binary | std::ios::trunc) << text; }
  std::error_code ignored;
  std::filesystem::rename(temporary, file, ignored);
}

std::filesystem::path own_folder() {
  std::error_code error;
  const auto program = std::filesystem::read_symlink("/proc/self/exe", error);
  return error ? std::filesystem::current_path(error) : program.parent_path();
}

std::filesystem::path log_file() {
  const std::filesystem::path folder = own_folder();
  const std::filesystem::path servers = folder.parent_path();
  if (servers.filename() == "servers") return servers.parent_path() / (folder.filename().string() + "-client.log");
  return folder / kLogName;
}

std::string record_text(const std::vector<std::string>& arguments,
                        const std::vector<std::pair<int, std::string>>& descriptors, const Control& control,
                        const std::optional<std::string>& answer) {
  std::ostringstream text;
  for (const std::string& argument : arguments) text << "argument " << escaped(argument) << '\n';
  for (const auto& [number, target] : descriptors) text << "descriptor " << number << ' ' << escaped(target) << '\n';
  text << "sent " << escaped(control.send) << '\n';
  if (answer) text << "answer " << escaped(*answer) << '\n';
  return text.str();
}

std::string log_text(const Start& start, const std::optional<std::string>& answer) {
  std::ostringstream text;
  text << "Tarrow demo client for " << start.server << ", certificate " << start.cert_sha256 << '\n';
  std::string line = answer.value_or("");
  if (line.ends_with('\n')) line.pop_back();
  text << (line.empty() ? std::string("no answer to the ticket request") : "ticket answer: " + line) << '\n';
  return text.str();
}

void stay(const Control& control) {
  if (control.until) {
    std::error_code error;
    while (!std::filesystem::exists(*control.until, error)) std::this_thread::sleep_for(20ms);
  }
  std::this_thread::sleep_for(control.after);
}

}  // namespace

int main(int argc, char** argv) {
  const auto descriptors = open_descriptors();
  // A launcher that closed its read end must not end this client mid-write.
  ::signal(SIGPIPE, SIG_IGN);
  const std::vector<std::string> arguments(argv + std::min(argc, 1), argv + argc);

  std::optional<Control> control = demo_control();
  if (const char* file = std::getenv(kControlVariable.data()); file != nullptr) control = read_control(file);
  if (!control) {
    std::fprintf(stderr,
                 "tarrow-game-client: the control file %s is unreadable or has a setting this client does not know\n",
                 std::getenv(kControlVariable.data()));
    return kBadControl;
  }
  const auto start = read_start(arguments);
  if (!start) {
    std::fputs("tarrow-game-client: usage: tarrow.exe --server ADDRESS --cert-sha256 DIGEST --ticket-pipe R,W\n",
               stderr);
    if (control->log) write_replacing(log_file(), "started without its six arguments\n");
    return kRefusedStart;
  }

  write_all(start->write_end, control->send);
  if (!control->keep_open) ::close(start->write_end);
  std::optional<std::string> answer;
  if (control->read_answer) answer = read_to_end(start->read_end);
  ::close(start->read_end);

  const std::string said = log_text(*start, answer);
  std::fputs(said.c_str(), stderr);
  if (control->log) write_replacing(log_file(), said);
  if (control->record) write_replacing(*control->record, record_text(arguments, descriptors, *control, answer));
  stay(*control);
  if (control->keep_open) ::close(start->write_end);
  return control->exit_code;
}
