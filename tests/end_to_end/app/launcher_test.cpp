// End-to-end tests of the real launcher executable: settings, start-up, the
// link scheme, the second-copy hand-over and the page through WebDriver.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include <cstdlib>
#include <regex>

#include "build_settings.hpp"
#include "support/launcher_process.hpp"
#include "support/loopback_server.hpp"
#include "support/webdriver.hpp"
#include "support/x11_windows.hpp"

namespace tarrow {
namespace {

// Starts the real launcher in folders made for the test and watches it from outside: its exit
// code, standard error, log, the files it writes, its X11 window properties and, in the Page
// tests, its page through WebDriver on the debug port. The log is the clock of these tests, as a
// wait for one of its lines comes before the steps that depend on it. A second process with the
// same folders and debug port is at times the subject and at times a probe that shows how far the
// first has come.
const std::filesystem::path kLauncher = TARROW_LAUNCHER_PATH;

bool has_display() { return std::getenv("DISPLAY") != nullptr || std::getenv("WAYLAND_DISPLAY") != nullptr; }

// A macro because GTEST_SKIP returns from the function it stands in: inside a helper it would
// leave only the helper, and the test would go on. It stands before the launcher is started.
#define REQUIRE_DISPLAY() \
  if (!has_display()) GTEST_SKIP() << "needs a display: run under xvfb-run"

// Moves on by one character after each match, so overlapping matches count: "aa" occurs twice in
// "aaa". The log lines searched for here don't overlap themselves.
std::size_t count_of(const std::string& text, std::string_view needle) {
  std::size_t count = 0;
  for (auto at = text.find(needle); at != std::string::npos; at = text.find(needle, at + 1)) ++count;
  return count;
}

// Works on a copy, and `more` wins where both hold a name, so a test can replace a setting that is
// already there. It can't take a name away.
ProcessEnvironment with(ProcessEnvironment environment, const ProcessEnvironment& more) {
  for (const auto& [name, value] : more) environment[name] = value;
  return environment;
}

std::string port_text(int port) { return std::to_string(port); }

// The same name is spelt out again in the mimeapps.list check below, so a change has to reach both
// places.
constexpr std::string_view kDesktopEntry = "com.greywick.tarrow.launcher.desktop";

// Needs no display: the settings are refused before the launcher gets as far as a window. The log
// is filled beforehand so that a rotation, an added line or an emptied file would each show.
TEST(Start, a_bad_setting_ends_with_exit_code_2_before_anything_is_written) {
  struct Case {
    std::string name;
    ProcessEnvironment environment;
    std::string error;
  };
  // The last case sets a debug port that is accepted, so that the start gets as far as judging the
  // address.
  const std::vector<Case> cases{
      {"debug port zero", {{"TARROW_LAUNCHER_DEBUG_PORT", "0"}}, "TARROW_LAUNCHER_DEBUG_PORT is 0, not a port"},
      {"installs file without a debug port",
       {{"TARROW_LAUNCHER_INSTALLS", "/tmp/x"}},
       "TARROW_LAUNCHER_INSTALLS needs TARROW_LAUNCHER_DEBUG_PORT"},
      {"override that is not loopback",
       {{"TARROW_LAUNCHER_DEBUG_PORT", "9"}, {"TARROW_LAUNCHER_API_URL", "https://example.org"}},
       "TARROW_LAUNCHER_API_URL is https://example.org, not http://127.0.0.1:<port>"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    LauncherFolders folders;
    { std::ofstream(folders.log()) << "an earlier run\n"; }
    LauncherProcess launcher(kLauncher, with(folders.environment(), c.environment));
    EXPECT_EQ(launcher.wait_for_exit(), 2);
    // The whole of standard error is compared, so a second message or a warning from a library
    // fails the case as well.
    EXPECT_EQ(launcher.standard_error(), "tarrow-launcher: " + c.error + "\n");
    EXPECT_EQ(read_text(folders.log()), "an earlier run\n");
    EXPECT_FALSE(std::filesystem::exists(folders.log().string() + ".prev"));
    EXPECT_TRUE(std::filesystem::is_empty(folders.xdg_data()));
  }
}

// Unlike a bad setting, a bad key is found after the log has been opened: the log holds the start
// line, and the message comes without the "tarrow-launcher: " that settings errors begin with. The
// exit code is only required not to be 0.
TEST(Start, a_server_list_key_that_is_not_an_ed25519_key_stops_the_start) {
  REQUIRE_DISPLAY();
  struct Case {
    std::string name;
    std::string key;
  };
  // An Ed25519 public key in DER form is 44 bytes, a fixed prefix of 12 and the key's 32. The
  // cases miss this by one byte on either side, by the prefix at the right length, and by not
  // decoding at all.
  const std::vector<Case> cases{
      {"43 bytes", "MCowBQYDK2VwAyEAZl6jYM8G9f8dS1nCBaQt0PyH+ehfZygRx9qm6valGg=="},
      {"45 bytes", "MCowBQYDK2VwAyEAZl6jYM8G9f8dS1nCBaQt0PyH+ehfZygRx9qm6valGpIA"},
      {"44 bytes with another prefix", "MCowBQYDK2VwcSEAZl6jYM8G9f8dS1nCBaQt0PyH+ehfZygRx9qm6valGpI="},
      {"not base64", "not a key at all"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    LauncherFolders folders;
    // The port and the loopback address pass the settings check, so the key alone can stop this
    // start.
    LauncherProcess launcher(
        kLauncher, with(folders.environment(), {{"TARROW_LAUNCHER_DEBUG_PORT", port_text(free_loopback_port())},
                                                {"TARROW_LAUNCHER_API_URL", "http://127.0.0.1:9"},
                                                {"TARROW_LAUNCHER_LIST_KEY", c.key}}));
    const auto code = launcher.wait_for_exit();
    // Empty when the launcher didn't end in time; it has to be ruled out before the value is read
    // below.
    ASSERT_TRUE(code.has_value());
    EXPECT_NE(*code, 0);
    const std::string error = launcher.standard_error();
    EXPECT_NE(error.find("the server list key isn't one"), std::string::npos) << error;
    EXPECT_EQ(error.find("tarrow-launcher: "), std::string::npos) << error;
    EXPECT_NE(read_text(folders.log()).find("started, version " + std::string(build::kLauncherVersion)),
              std::string::npos);
  }
}

TEST(Start, a_valid_test_key_with_surrounding_white_space_is_accepted) {
  REQUIRE_DISPLAY();
  LauncherFolders folders;
  const int port = free_loopback_port();
  LauncherProcess first(
      kLauncher, with(folders.environment(), {{"TARROW_LAUNCHER_DEBUG_PORT", port_text(port)},
                                              {"TARROW_LAUNCHER_API_URL", "http://127.0.0.1:9"},
                                              {"TARROW_LAUNCHER_LIST_KEY",
                                               " \tMCowBQYDK2VwAyEAZl6jYM8G9f8dS1nCBaQt0PyH+ehfZygRx9qm6valGpI=\n"}}));
  ASSERT_TRUE(wait_for_log_line(folders.log(), "page open to scripts on debug port " + port_text(port)));
  // A hand-over is answered only once the setup step has finished.
  LauncherProcess second(kLauncher, with(folders.environment(), {{"TARROW_LAUNCHER_DEBUG_PORT", port_text(port)}}));
  EXPECT_EQ(second.wait_for_exit(), 0);
  EXPECT_TRUE(wait_for_log_line(folders.log(), "a second copy handed over"));
  // The page line alone wouldn't prove that the key was taken, so the copy also has to be alive
  // after its setup.
  EXPECT_TRUE(first.running());
}

// Runs a launcher with a visible window until its setup step has passed the
// link-scheme registration, and returns its log.
std::string log_of_one_run(const LauncherFolders& folders) {
  // An earlier run's log holds the same lines; the waits must see this run's.
  std::filesystem::remove(folders.log());
  const int port = free_loopback_port();
  // Headless has to be off, since a headless launcher leaves the registration out and logs nothing
  // about it.
  LauncherProcess launcher(kLauncher, with(folders.environment(), {{"TARROW_LAUNCHER_DEBUG_PORT", port_text(port)},
                                                                   {"TARROW_LAUNCHER_HEADLESS", "0"}}));
  EXPECT_TRUE(wait_for_log_line(folders.log(), "page open to scripts"));
  // Used as a probe: once this copy has been answered, the first one's lines about the link scheme
  // are in the log, and a line that is absent is truly absent.
  LauncherProcess second(kLauncher, with(folders.environment(), {{"TARROW_LAUNCHER_DEBUG_PORT", port_text(port)}}));
  EXPECT_EQ(second.wait_for_exit(), 0);
  EXPECT_TRUE(wait_for_log_line(folders.log(), "a second copy handed over"));
  return read_text(folders.log());
}

// What `command` (a program path and its arguments) writes to its standard
// output, which LauncherProcess drops, run in the test's environment with
// `environment` over it.
std::string standard_output_of(const std::vector<std::string>& command, const ProcessEnvironment& environment) {
  const TempFolder folder;
  const std::filesystem::path output = folder.path() / "stdout";
  std::vector<std::string> entries;
  // Inherited entries that `environment` also names are left out, so that no name is passed twice,
  // which would leave it to the program which value counts. For "PATH=/usr/bin" the name compared
  // is "PATH".
  for (char** entry = environ; *entry != nullptr; ++entry) {
    const std::string_view text(*entry);
    if (!environment.contains(std::string(text.substr(0, text.find('='))))) entries.emplace_back(text);
  }
  for (const auto& [name, value] : environment) entries.push_back(name + "=" + value);
  std::vector<std::string> argv_text = command;
  std::vector<char*> argv;
  std::vector<char*> envp;
  // posix_spawn takes arrays of plain pointers that end in a null. They point into argv_text and
  // entries, so neither vector may change from here until the program has been started.
  for (auto& argument : argv_text) argv.push_back(argument.data());
  for (auto& entry : entries) envp.push_back(entry.data());
  argv.push_back(nullptr);
  envp.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // Opened in the child as its descriptor 1; the test's own standard output isn't touched.
  posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, output.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  pid_t pid = -1;
  // posix_spawn doesn't search PATH, so the command's first word has to be a path. It reports
  // failure through its result, an error number, and not through errno.
  const int started = ::posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  if (started != 0) return "not started";
  // Waiting comes before reading, as the output is complete only when the program has ended. Its
  // exit status isn't looked at: a command that fails simply gives the text it wrote.
  int status = 0;
  ::waitpid(pid, &status, 0);
  return read_text(output);
}

TEST(LinkScheme, is_registered_once_for_the_user_and_then_left_alone) {
  REQUIRE_DISPLAY();
  LauncherFolders folders;
  // The folders start out empty, so this first run has to do the registration; the second run
  // below uses the same folders and has to find it.
  EXPECT_NE(log_of_one_run(folders).find("registered the link scheme for this user"), std::string::npos);
  // What the desktop portal offers for the scheme, not only its default.
  const std::string mime =
      standard_output_of({"/usr/bin/gio", "mime", "x-scheme-handler/greywick-tarrow"}, folders.environment());
  EXPECT_NE(mime.find("Registered applications:\n\t" + std::string(kDesktopEntry) + "\n"), std::string::npos) << mime;
  const std::string entry = read_text(folders.xdg_data() / "applications" / kDesktopEntry);
  // The launcher registers its resolved path, so the test's path is resolved as well before the
  // two are compared. A desktop puts the link in the place of %u.
  EXPECT_NE(entry.find("Exec=" + std::filesystem::canonical(kLauncher).string() + " %u\n"), std::string::npos) << entry;
  EXPECT_NE(entry.find("MimeType=x-scheme-handler/greywick-tarrow;\n"), std::string::npos);
  EXPECT_NE(read_text(folders.xdg_config() / "mimeapps.list")
                .find("[Default Applications]\nx-scheme-handler/greywick-tarrow=com.greywick.tarrow.launcher.desktop;"),
            std::string::npos);

  const std::string second_log = log_of_one_run(folders);
  // Neither searched text is part of the other, so one line can't satisfy this check and break the
  // next by accident.
  EXPECT_NE(second_log.find("the link scheme is registered"), std::string::npos) << second_log;
  EXPECT_EQ(second_log.find("registered the link scheme for this user"), std::string::npos);
}

// Opens `link` as a browser does for an unknown scheme, through `opener` with
// no desktop named in its environment: xdg-open then takes its generic
// mode, which reads the default handler's Exec line itself. `BROWSER` names
// a program that fails, so a missed handler never starts a real browser.
struct Opened {
  // Empty when the opener didn't end in time, which compares unequal to every expected code.
  std::optional<int> exit_code;
  std::string standard_error;
};
// Goes through env because with() can only set names and these have to be absent. The command
// becomes "env -u XDG_CURRENT_DESKTOP ... xdg-open <link>", and env looks the opener up on PATH,
// so a bare program name will do.
Opened open_link_without_a_desktop(const ProcessEnvironment& environment, const std::vector<std::string>& opener,
                                   const std::string& link) {
  std::vector<std::string> arguments;
  for (const char* name :
       {"XDG_CURRENT_DESKTOP", "XDG_SESSION_DESKTOP", "DESKTOP_SESSION", "KDE_FULL_SESSION", "KDE_SESSION_VERSION",
        "GNOME_DESKTOP_SESSION_ID", "MATE_DESKTOP_SESSION_ID", "LXQT_SESSION_CONFIG", "DESKTOP"}) {
    arguments.insert(arguments.end(), {"-u", name});
  }
  arguments.insert(arguments.end(), opener.begin(), opener.end());
  arguments.push_back(link);
  LauncherProcess process("/usr/bin/env", with(environment, {{"BROWSER", "false"}}), arguments);
  Opened opened{process.wait_for_exit(), ""};
  // Read only after the wait above, when the opener can write no more.
  opened.standard_error = process.standard_error();
  return opened;
}

TEST(LinkScheme, a_link_opened_outside_any_desktop_reaches_the_running_launcher) {
  REQUIRE_DISPLAY();
  const std::string link = "greywick-tarrow://signin?state=s&code=c";
  struct Case {
    std::string name;
    std::string folder;  // holds the launcher's copy; empty: the built one
    std::string exec;    // the registered Exec line, {launcher} for its path
    int xdg_open_exit_code;
    bool xdg_open_hands_over;
  };
  const std::vector<Case> cases{
      {"a plain program path", "", "{launcher} %u", 0, true},
      // xdg-utils 1.1.3 runs `which $command` on the first word, so a path with
      // white space is split whatever the Exec line's form: the quoted form,
      // the only valid one, ends in "Permission denied" and exit code 4. GLib
      // and GNOME or KDE's own openers take it.
      {"a program path with a space", "tarrow launcher", "\"{launcher}\" %u", 4, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    LauncherFolders folders;
    std::filesystem::path launcher = std::filesystem::canonical(kLauncher);
    if (!c.folder.empty()) {
      // A copy, not a link: the registration names /proc/self/exe, which
      // resolves links.
      std::filesystem::create_directories(folders.root() / c.folder);
      launcher = folders.root() / c.folder / "tarrow-launcher";
      // copy_file carries the permissions over, so the copy can be executed.
      std::filesystem::copy_file(kLauncher, launcher);
    }
    // The openers get this environment too and pass it on to the handler they start. That is how
    // the handler's copy comes to the same folders and debug port, and so to the launcher that is
    // already running.
    const auto environment =
        with(folders.environment(), {{"TARROW_LAUNCHER_DEBUG_PORT", port_text(free_loopback_port())}});
    LauncherProcess first(launcher, with(environment, {{"TARROW_LAUNCHER_HEADLESS", "0"}}));
    // The link may be opened only after the registration, or the opener finds no handler for it.
    ASSERT_TRUE(wait_for_log_line(folders.log(), "registered the link scheme for this user"));
    ASSERT_TRUE(wait_for_log_line(folders.log(), "page open to scripts"));
    std::string exec = c.exec;
    // 10 is the length of "{launcher}". For the second case the result is the quoted path with its
    // space, followed by %u.
    exec.replace(exec.find("{launcher}"), 10, launcher.string());
    const std::string entry = read_text(folders.xdg_data() / "applications" / kDesktopEntry);
    // The line breaks on both sides pin the whole line, so a path without its quotes, or with
    // something after %u, doesn't pass.
    EXPECT_NE(entry.find("\nExec=" + exec + "\n"), std::string::npos) << entry;

    const Opened by_xdg_open = open_link_without_a_desktop(environment, {"xdg-open"}, link);
    EXPECT_EQ(by_xdg_open.exit_code, c.xdg_open_exit_code) << by_xdg_open.standard_error;
    if (c.xdg_open_hands_over) {
      EXPECT_TRUE(wait_for_log_line(folders.log(), "a second copy handed over a link"));
    } else {
      EXPECT_NE(by_xdg_open.standard_error.find("Permission denied"), std::string::npos) << by_xdg_open.standard_error;
      const Opened by_gio = open_link_without_a_desktop(environment, {"gio", "open"}, link);
      EXPECT_EQ(by_gio.exit_code, 0) << by_gio.standard_error;
      EXPECT_TRUE(wait_for_log_line(folders.log(), "a second copy handed over a link"));
      // Only gio's copy handed over: xdg-open started none.
      EXPECT_EQ(count_of(read_text(folders.log()), "a second copy handed over"), 1u);
    }
    // A handler that failed to find the running launcher would have started a run of its own and
    // logged this line again.
    EXPECT_EQ(count_of(read_text(folders.log()), "started, version"), 1u);
    EXPECT_TRUE(first.running());
  }
}

// Chromium hands an unknown scheme to the desktop portal, which offers only
// the applications registered for it. The portal runs on a session bus of
// this test's own and starts the link's handler with that bus's environment,
// the launcher's.
TEST(LinkScheme, a_link_opened_through_the_desktop_portal_reaches_the_running_launcher) {
  REQUIRE_DISPLAY();
  for (const char* program : {"/usr/bin/dbus-daemon", "/usr/libexec/xdg-desktop-portal", "/usr/bin/gdbus"}) {
    if (!std::filesystem::exists(program)) {
      GTEST_SKIP() << "needs " << program << " (Debian packages dbus, xdg-desktop-portal, libglib2.0-bin)";
    }
  }
  LauncherFolders folders;
  const std::filesystem::path bus_socket = folders.root() / "bus";
  const std::string bus = "unix:path=" + bus_socket.string();
  // The bus, the launcher and the caller all get the same bus address, which keeps the call away
  // from the session bus of the desktop the test may run on.
  const auto environment = with(folders.environment(), {{"TARROW_LAUNCHER_DEBUG_PORT", port_text(free_loopback_port())},
                                                        {"DBUS_SESSION_BUS_ADDRESS", bus}});
  // With --nofork the daemon stays the process that was started here; had it gone to the
  // background, this object would no longer hold it.
  LauncherProcess daemon("/usr/bin/dbus-daemon", environment,
                         {"--session", "--nofork", "--nopidfile", "--address=" + bus});
  // The socket's file appears when the daemon has taken its address. A launcher or a call started
  // earlier would find no bus there.
  ASSERT_TRUE(eventually([&] { return std::filesystem::exists(bus_socket); }, std::chrono::seconds(10)))
      << daemon.standard_error();
  LauncherProcess first(kLauncher, with(environment, {{"TARROW_LAUNCHER_HEADLESS", "0"}}));
  ASSERT_TRUE(wait_for_log_line(folders.log(), "registered the link scheme for this user"));
  ASSERT_TRUE(wait_for_log_line(folders.log(), "page open to scripts"));

  LauncherProcess portal_call("/usr/bin/gdbus", environment,
                              {"call", "--session", "--dest", "org.freedesktop.portal.Desktop", "--object-path",
                               "/org/freedesktop/portal/desktop", "--method", "org.freedesktop.portal.OpenURI.OpenURI",
                               "", "greywick-tarrow://signin?state=s&code=c", "{}"});
  // Skips rather than fails, as a portal that can't run says nothing about the launcher; a call
  // that never ends is treated alike. Exit code 0 only means that the portal took the call, and
  // the log line below shows that the link arrived.
  if (portal_call.wait_for_exit() != 0) {
    GTEST_SKIP() << "the desktop portal can't run on the test's bus: " << portal_call.standard_error();
  }
  EXPECT_TRUE(wait_for_log_line(folders.log(), "a second copy handed over a link"));
  EXPECT_EQ(count_of(read_text(folders.log()), "started, version"), 1u);
  EXPECT_TRUE(first.running());
}

TEST(LinkScheme, an_unreadable_user_mime_list_is_reported_and_the_start_goes_on) {
  REQUIRE_DISPLAY();
  LauncherFolders folders;
  // A folder where the file should be makes the read fail for every user, even for root, whom file
  // permissions wouldn't stop.
  std::filesystem::create_directories(folders.xdg_config() / "mimeapps.list");
  // This also checks that the start goes on: it expects the page line and an answered hand-over.
  const std::string log = log_of_one_run(folders);
  EXPECT_NE(log.find("couldn't register the link scheme"), std::string::npos) << log;
  // The failure comes before the desktop entry is written, so no half of a registration is left
  // behind.
  EXPECT_FALSE(std::filesystem::exists(folders.xdg_data() / "applications"));
}

TEST(LinkScheme, a_headless_launcher_neither_registers_nor_logs_it) {
  REQUIRE_DISPLAY();
  LauncherFolders folders;
  const int port = free_loopback_port();
  LauncherProcess launcher(kLauncher, with(folders.environment(), {{"TARROW_LAUNCHER_DEBUG_PORT", port_text(port)}}));
  ASSERT_TRUE(wait_for_log_line(folders.log(), "page open to scripts"));
  LauncherProcess second(kLauncher, with(folders.environment(), {{"TARROW_LAUNCHER_DEBUG_PORT", port_text(port)}}));
  EXPECT_EQ(second.wait_for_exit(), 0);
  // Only now does a missing line mean something: checked right after the page line, the log could
  // just be too young to hold it.
  ASSERT_TRUE(wait_for_log_line(folders.log(), "a second copy handed over"));
  // These two words are in the success, the already registered and the failure message, so one
  // search rules out all three.
  EXPECT_EQ(read_text(folders.log()).find("link scheme"), std::string::npos);
  EXPECT_TRUE(std::filesystem::is_empty(folders.xdg_data()));
}

TEST(SecondCopy, hands_its_arguments_to_the_running_copy_and_ends_with_exit_code_0) {
  REQUIRE_DISPLAY();
  LauncherFolders folders;
  const int port = free_loopback_port();
  const auto environment = with(folders.environment(), {{"TARROW_LAUNCHER_DEBUG_PORT", port_text(port)}});
  LauncherProcess first(kLauncher, environment);
  ASSERT_TRUE(wait_for_log_line(folders.log(), "page open to scripts"));

  struct Case {
    std::string name;
    std::vector<std::string> arguments;
    std::string line;
  };
  // A link is known by its scheme with the colon, in either letter case and at any place among the
  // arguments. Everything else, or nothing, asks for the window.
  const std::vector<Case> cases{
      {"a sign-in link", {"greywick-tarrow://signin?state=s&code=c"}, "a second copy handed over a link"},
      {"a link in upper case after another argument",
       {"--x", "GREYWICK-TARROW:anything"},
       "a second copy handed over a link"},
      {"no argument", {}, "a second copy handed over: show the window"},
      {"the scheme without its colon", {"greywick-tarrow"}, "a second copy handed over: show the window"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The copy in front stays the same for all cases and two cases share each line, so the count
    // is taken anew: the first link case waits for it to go from 0 to 1, the second from 1 to 2.
    // The line break makes the message match up to its end.
    const std::size_t before = count_of(read_text(folders.log()), c.line + "\n");
    LauncherProcess second(kLauncher, environment, c.arguments);
    EXPECT_EQ(second.wait_for_exit(), 0);
    EXPECT_TRUE(eventually([&] { return count_of(read_text(folders.log()), c.line + "\n") == before + 1; }));
  }
  // No second copy rotated the log or started a run of its own.
  const std::string log = read_text(folders.log());
  EXPECT_EQ(count_of(log, "started, version"), 1u);
  EXPECT_FALSE(std::filesystem::exists(folders.log().string() + ".prev"));
  EXPECT_TRUE(first.running());
}

TEST(SecondCopy, brings_the_window_forward_with_its_startup_id) {
  REQUIRE_DISPLAY();
  // REQUIRE_DISPLAY is also content with Wayland alone, where there is no X11 property to read.
  if (std::getenv("DISPLAY") == nullptr) GTEST_SKIP() << "reads the window's X11 properties";
  LauncherFolders folders;
  // Tokens of the test's own desktop must not reach either copy.
  const auto environment = with(folders.environment(), {{"TARROW_LAUNCHER_DEBUG_PORT", port_text(free_loopback_port())},
                                                        {"TARROW_LAUNCHER_HEADLESS", "0"},
                                                        {"XDG_ACTIVATION_TOKEN", ""},
                                                        {"DESKTOP_STARTUP_ID", ""}});
  LauncherProcess first(kLauncher, environment);
  ASSERT_TRUE(wait_for_log_line(folders.log(), "page open to scripts"));
  // The window is shown once it carries its class.
  ASSERT_TRUE(eventually([&] { return window_text_property(first.pid(), "WM_CLASS").has_value(); }));
  // Shows that the window starts without an id, so the one found at the end can only have come
  // with the hand-over.
  EXPECT_EQ(window_text_property(first.pid(), "_NET_STARTUP_ID"), std::nullopt);

  // The id is set for this copy alone; the first copy can learn it only from what the second
  // sends.
  LauncherProcess second(kLauncher, with(environment, {{"DESKTOP_STARTUP_ID", "tarrow-test-1_TIME1234"}}));
  EXPECT_EQ(second.wait_for_exit(), 0);
  EXPECT_TRUE(wait_for_log_line(folders.log(), "a second copy handed over: show the window"));
  // Polled, since the log line doesn't promise that the window already carries the property.
  EXPECT_TRUE(eventually([&] {
    return window_text_property(first.pid(), "_NET_STARTUP_ID") == std::optional<std::string>("tarrow-test-1_TIME1234");
  }));
}

TEST(SecondCopy, a_launcher_with_a_debug_port_does_not_hand_over_to_one_without) {
  REQUIRE_DISPLAY();
  LauncherFolders folders;
  LauncherProcess ordinary(kLauncher, folders.environment());
  // The page line names a debug port, which this copy hasn't got, so the wait is for a line about
  // the link scheme, whatever it says.
  ASSERT_TRUE(wait_for_log_line(folders.log(), "link scheme"));

  const std::filesystem::path scripted_log = folders.root() / "scripted.log";
  // A log of its own keeps the two copies' lines apart. The other folders stay shared, so it is
  // the debug port that has to keep the copies from meeting.
  auto environment = with(folders.environment(), {{"TARROW_LAUNCHER_DEBUG_PORT", port_text(free_loopback_port())},
                                                  {"TARROW_LAUNCHER_LOG", scripted_log.string()}});
  LauncherProcess scripted(kLauncher, environment);
  EXPECT_TRUE(wait_for_log_line(scripted_log, "page open to scripts"));
  // Both still run: a copy that had handed over would have ended.
  EXPECT_TRUE(scripted.running());
  EXPECT_TRUE(ordinary.running());
  EXPECT_EQ(read_text(folders.log()).find("second copy"), std::string::npos);
}

// Holds one launcher and one WebDriver session for a test. start() has to come before invoke() or
// a use of driver_, and REQUIRE_DISPLAY before start(), which doesn't check for a display itself.
class Page : public ::testing::Test {
 protected:
  void start(const ProcessEnvironment& extra) {
    port_ = free_loopback_port();
    // `extra` is laid on last, so a test's settings win over the folders' and over the port chosen
    // here.
    launcher_ = std::make_unique<LauncherProcess>(
        kLauncher, with(with(folders_.environment(), {{"TARROW_LAUNCHER_DEBUG_PORT", port_text(port_)}}), extra));
    // The driver connects to the debug port, so it may be made only after the launcher has said
    // that the port is open.
    ASSERT_TRUE(wait_for_log_line(folders_.log(), "page open to scripts on debug port " + port_text(port_)));
    driver_ = std::make_unique<WebDriver>(port_);
    ASSERT_TRUE(driver_->open_session());
    ASSERT_TRUE(driver_->wait_for_bridge());
  }

  // The answer is a pair, "ok" with the result or "error" with a message. The result is JSON text
  // inside a string: a command with nothing to say gives ["ok", "null"], with "null" as a text.
  nlohmann::json invoke(const std::string& command, const nlohmann::json& args = nlohmann::json::object()) {
    return driver_->invoke(command, args);
  }

  // Keeps a picture of the real window for a person to look at.
  void save_screenshot(const std::string& name) {
    const auto png = driver_->get("/screenshot");
    // A missing picture is no failure; the test's own checks don't depend on it.
    if (!png || !png->is_string()) return;
    std::filesystem::create_directories(TARROW_SCREENSHOT_DIR);
    std::ofstream(std::filesystem::path(TARROW_SCREENSHOT_DIR) / name, std::ios::binary)
        << decode_base64(png->get<std::string>());
  }

  static std::string decode_base64(const std::string& text) {
    static const std::string alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    unsigned buffer = 0;
    int bits = 0;
    // Collects six bits for each character and gives out a byte whenever eight are there. In
    // "TWFu", T is 19 and W is 22, so the buffer holds 19 * 64 + 22 = 1238 in 12 bits; shifted
    // right by the 4 left over this is 77, "M". The whole gives "Man".
    for (char c : text) {
      const auto at = alphabet.find(c);
      // Passes over the "=" at the end and any line break; bits left over at the end are dropped.
      if (at == std::string::npos) continue;
      buffer = (buffer << 6) | static_cast<unsigned>(at);
      bits += 6;
      if (bits >= 8) {
        bits -= 8;
        // The mask cuts off bits of earlier bytes, which stay in the buffer and are pushed out at
        // its top as it shifts.
        out += static_cast<char>((buffer >> bits) & 0xFF);
      }
    }
    return out;
  }

  // Destroyed in reverse order: the session ends while the launcher can still answer, and the
  // folders go last, after the process that writes to them.
  LauncherFolders folders_;
  int port_ = 0;
  std::unique_ptr<LauncherProcess> launcher_;
  std::unique_ptr<WebDriver> driver_;
};

TEST_F(Page, the_window_shows_the_embedded_page_at_its_size_under_the_policy) {
  REQUIRE_DISPLAY();
  start({{"TARROW_LAUNCHER_HEADLESS", "0"}});
  EXPECT_EQ(driver_->get("/url").value_or(""), "tarrow://localhost/index.html");
  // The page sets its title once the first window-frame view arrives.
  EXPECT_TRUE(eventually([&] {
    // A script that fails gives null, which never equals the array, so it only leads to another
    // try.
    return driver_->execute("return [innerWidth, innerHeight, document.title]").value_or(nullptr) ==
           nlohmann::json::array({1060, 640, "Tarrow Launcher"});
  }));
  save_screenshot("window.png");

  // The policy header is in force: inline script and connections are refused,
  // and the policy names the page script's hash.
  const auto policy = driver_->execute_async(
      "const done = arguments[arguments.length - 1];"
      "document.addEventListener('securitypolicyviolation', (e) => {"
      "  if (e.violatedDirective.startsWith('script-src'))"
      "    fetch('/index.html').then(() => done([e.originalPolicy, window.inlineRan === true, 'fetched']),"
      "                               () => done([e.originalPolicy, window.inlineRan === true, 'refused']));"
      "}, { once: true });"
      "const s = document.createElement('script'); s.textContent = 'window.inlineRan = true';"
      "document.head.appendChild(s);");
  // The script adds an inline script and waits for the violation this raises, then tries a fetch,
  // and answers with the policy, whether the inline script ran, and how the fetch went. Without a
  // violation it never answers, and the test stops here.
  ASSERT_TRUE(policy.has_value());
  // A SHA-256 digest of 32 bytes is 43 base64 characters and one "=". The hash is matched by its
  // shape, since it changes with the page's script; all the rest is matched in full, so a
  // directive added, dropped or moved fails.
  const std::regex expected(
      "default-src 'none'; script-src 'self' 'sha256-[A-Za-z0-9+/]{43}='; style-src 'self'; img-src 'self'; "
      "font-src 'self'; connect-src 'none'; object-src 'none'; base-uri 'none'; form-action 'none'; "
      "frame-ancestors 'none'");
  EXPECT_TRUE(std::regex_match((*policy)[0].get<std::string>(), expected)) << *policy;
  EXPECT_EQ((*policy)[1], false);
  // The page asks for its own address here, so it is connect-src 'none' that refuses and not a
  // rule about foreign hosts.
  EXPECT_EQ((*policy)[2], "refused");
}

TEST_F(Page, the_shell_command_answers_the_frame_view_without_an_update_notice) {
  REQUIRE_DISPLAY();
  start({});
  // The view is compared as text, so the order of its keys counts too. The version comes from the
  // build settings and needs no change here with a new release.
  EXPECT_EQ(invoke("shell"),
            nlohmann::json::array({"ok",
                                   "{\"title\":\"Tarrow Launcher\",\"wordmark\":\"TARROW\",\"minimise\":\"Minimise\","
                                   "\"close\":\"Close\",\"maker\":\"Greywick\",\"version\":\"Tarrow Launcher v" +
                                       std::string(build::kLauncherVersion) + "\",\"update\":null}"}));
}

// The sanitizers once ended a launcher some 10 s after start, inside WebKit's
// script engine: a launcher left idle with its window shown stays up and answers.
constexpr auto kIdleSpell = std::chrono::seconds(15);

TEST_F(Page, an_idle_launcher_with_its_window_shown_stays_up_and_answers) {
  REQUIRE_DISPLAY();
  start({{"TARROW_LAUNCHER_HEADLESS", "0"}});
  const auto until = std::chrono::steady_clock::now() + kIdleSpell;
  // Leaves the loop as soon as the launcher has ended, so that a crash is reported without waiting
  // out the spell.
  while (std::chrono::steady_clock::now() < until && launcher_->running()) {
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
  }
  // Sanitizers write their report to standard error, so it is shown with the failure.
  ASSERT_TRUE(launcher_->running()) << launcher_->standard_error();
  // A process can be alive and yet hang; an answer shows that the page, the bridge and the handler
  // still work.
  EXPECT_EQ(invoke("shell")[0], "ok");
}

TEST_F(Page, calls_outside_the_resolved_list_or_without_the_bridge_reach_no_handler) {
  REQUIRE_DISPLAY();
  start({});
  // The last three names are near misses of granted commands: letter case, an added character and
  // a trailing space each make another name, so names are compared whole.
  for (const std::string command : {"plugin:window|close", "plugin:event|emit", "plugin:updater|check",
                                    "plugin:app|exit", "Quit", "quit_", "shell "}) {
    SCOPED_TRACE(command);
    EXPECT_EQ(invoke(command), nlohmann::json::array({"error", "command " + command + " not allowed"}));
  }
  // `quit` itself is granted; sent past the bridge, without its key, it is
  // refused before its handler could log and end the run.
  const auto forged = driver_->execute_async(
      "const done = arguments[arguments.length - 1];"
      "window.webkit.messageHandlers.launcher.postMessage({ key: 'guess', command: 'quit', args: {} })"
      "  .then((reply) => done(String(reply)), (error) => done('rejected ' + error));");
  // The reply arrives as a fulfilled promise with an error in its text; a rejected one would begin
  // with "rejected ".
  EXPECT_EQ(forged.value_or(""), "{\"error\":\"command quit not allowed\"}");
  // The other side of the rule: these two commands are granted, so the first gets as far as the
  // check of its argument and the second is answered.
  EXPECT_EQ(invoke("open_folder"),
            nlohmann::json::array({"error", "command open_folder needs the argument \"server\" as text"}));
  EXPECT_EQ(invoke("play_view"),
            nlohmann::json::array({"ok", R"({"revision":0,"view":{"running":0,"runningText":null,"problem":null}})"}));
  EXPECT_TRUE(launcher_->running());
  // The quit handler leaves a log line with this word, as the close button's test shows, so its
  // absence means that the handler wasn't reached.
  EXPECT_EQ(read_text(folders_.log()).find("quit"), std::string::npos);
}

TEST_F(Page, a_foreign_page_is_never_loaded_into_the_window) {
  REQUIRE_DISPLAY();
  start({});
  LoopbackServer foreign;
  int requests = 0;
  // Were this page loaded, its script would try to end the launcher, which gives a second sign
  // besides the count of requests.
  foreign.routes().Get("/", [&](const httplib::Request&, httplib::Response& response) {
    ++requests;
    response.set_content("<script>window.__LAUNCHER__.invoke('quit')</script>", "text/html");
  });
  foreign.start();
  driver_->execute("window.location.href = arguments[0]; return true", nlohmann::json::array({foreign.url("/")}));
  // A page call after the refused navigation proves the page stayed ours.
  EXPECT_EQ(invoke("shell")[0], "ok");
  EXPECT_EQ(driver_->get("/url").value_or(""), "tarrow://localhost/index.html");
  // Refused before any connection was made, and not merely taken back after loading.
  EXPECT_EQ(requests, 0);
  EXPECT_TRUE(launcher_->running());
}

TEST_F(Page, open_folder_in_a_headless_launcher_records_the_client_folder) {
  REQUIRE_DISPLAY();
  const auto opened = folders_.root() / "opened-pages.txt";
  start({{"TARROW_LAUNCHER_OPENED_PAGES", opened.string()}});
  EXPECT_EQ(invoke("open_folder", {{"server", "alpha-2"}}), nlohmann::json::array({"ok", "null"}));
  // "Alpha" with its capital is answered like a good name but leaves no line in the file, which
  // the exact comparison below proves.
  EXPECT_EQ(invoke("open_folder", {{"server", "Alpha"}}), nlohmann::json::array({"ok", "null"}));
  EXPECT_EQ(invoke("minimise"), nlohmann::json::array({"ok", "null"}));
  // The file holds the path of the folder and a line break, once for each folder opened; the
  // minimise call adds nothing either.
  EXPECT_EQ(read_text(opened), (folders_.data() / "servers" / "alpha-2").string() + "\n");
  EXPECT_EQ(read_text(folders_.log()).find("install: "), std::string::npos);
}

TEST_F(Page, open_folder_in_a_headless_launcher_without_an_opened_pages_file_only_logs) {
  REQUIRE_DISPLAY();
  start({});
  EXPECT_EQ(invoke("open_folder", {{"server", "alpha-2"}}), nlohmann::json::array({"ok", "null"}));
  // With no file named to record into, the attempt shows in the log alone, and the page still gets
  // "ok".
  EXPECT_TRUE(wait_for_log_line(folders_.log(), "install: the client folder didn't open"));
  // Asking for a client folder doesn't create it.
  EXPECT_FALSE(std::filesystem::exists(folders_.data() / "servers"));
}

TEST_F(Page, pressing_the_close_button_quits_with_exit_code_0) {
  REQUIRE_DISPLAY();
  start({{"TARROW_LAUNCHER_HEADLESS", "0"}});
  std::optional<std::string> close;
  // The button may not be drawn yet when the session opens, so the search is repeated; `close`
  // keeps the element's id, which the script below receives as its argument.
  ASSERT_TRUE(eventually([&] { return (close = driver_->find("[aria-label='Close']")).has_value(); }));
  // WebKit's element rectangles leave out the page's CSS zoom, so a WebDriver
  // pointer click would land beside the button; the element's own click()
  // goes through the same handler a user's press does.
  driver_->execute("arguments[0].click()", nlohmann::json::array({{{"element-6066-11e4-a52e-4f735466cecf", *close}}}));
  // The script's own result isn't looked at, since the launcher may end before it can answer.
  EXPECT_EQ(launcher_->wait_for_exit(), 0);
  // Read after the exit, when the log is complete. The searched text ends with the line break, so
  // the word has to close its line.
  EXPECT_NE(read_text(folders_.log()).find("s quit\n"), std::string::npos);
}

}  // namespace
}  // namespace tarrow
