#include "app/platform/link_scheme.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <map>
#include <sstream>

#include "support/temp_folder.hpp"

namespace tarrow {
namespace {

void write_text(const std::filesystem::path& path, std::string_view text) {
  std::filesystem::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << text;
}

using Variables = std::map<std::string, std::string, std::less<>>;

// Every XDG folder and PATH inside `root`, with `changes` over them.
LinkSchemePlaces places_under(const std::filesystem::path& root, const Variables& changes = {}) {
  Variables variables{
      {"HOME", (root / "home").string()},
      {"XDG_DATA_HOME", (root / "data").string()},
      {"XDG_CONFIG_HOME", (root / "config").string()},
      {"XDG_DATA_DIRS", (root / "share1").string() + ":" + (root / "share2").string()},
      {"XDG_CONFIG_DIRS", (root / "xdg").string()},
      {"PATH", (root / "bin").string()},
  };
  for (const auto& [name, value] : changes) variables[name] = value;
  return *link_scheme_places([&](std::string_view name) -> std::optional<std::string> {
    const auto found = variables.find(name);
    if (found == variables.end()) return std::nullopt;
    return found->second;
  });
}

// A user's XDG folders and a program file to register.
class LinkSchemeTest : public ::testing::Test {
 protected:
  LinkSchemeTest() {
    places_ = places_under(home_.path());
    program_ = home_.path() / "bin dir" / "tarrow \"launcher\"";
    write_text(program_, "#!/bin/sh\n");
  }

  LinkSchemeOutcome ensure() { return ensure_link_scheme(places_, program_, icon_); }
  // Our entry as the scheme's handler, registered in full.
  void write_entry(std::string_view exec) {
    write_text(places_.desktop_entry, "[Desktop Entry]\nType=Application\nExec=" + std::string(exec) + "\n");
    write_text(places_.mimeapps_list, std::string(kOurDefault) + "\n" + std::string(kOurAssociation));
    write_text(mime_cache(), kOurCacheLine);
  }
  [[nodiscard]] std::filesystem::path mime_cache() const {
    return places_.desktop_entry.parent_path() / "mimeinfo.cache";
  }

  static constexpr std::string_view kOurDefault =
      "[Default Applications]\nx-scheme-handler/greywick-tarrow=com.greywick.tarrow.launcher.desktop;\n";
  static constexpr std::string_view kOurAssociation =
      "[Added Associations]\nx-scheme-handler/greywick-tarrow=com.greywick.tarrow.launcher.desktop;\n";
  static constexpr std::string_view kOurCacheLine =
      "[MIME Cache]\nx-scheme-handler/greywick-tarrow=com.greywick.tarrow.launcher.desktop;\n";

  TempFolder home_;
  LinkSchemePlaces places_;
  std::filesystem::path program_;
  std::array<unsigned char, 4> icon_{0x89, 'P', 'N', 'G'};
};

TEST_F(LinkSchemeTest, writes_a_missing_registration_and_then_finds_it) {
  EXPECT_EQ(ensure(), LinkSchemeOutcome::registered_now);
  EXPECT_EQ(read_text(places_.icon), std::string("\x89PNG"));
  EXPECT_EQ(ensure(), LinkSchemeOutcome::already_registered);
}

TEST_F(LinkSchemeTest, keeps_everything_else_in_the_users_mime_list) {
  write_text(places_.mimeapps_list,
             "[Added Associations]\ntext/plain=editor.desktop;\n\n[Default Applications]\n"
             "x-scheme-handler/greywick-tarrow=gone.desktop;\ntext/html=browser.desktop;\n");
  EXPECT_EQ(ensure(), LinkSchemeOutcome::registered_now);
  EXPECT_EQ(read_text(places_.mimeapps_list),
            "[Added Associations]\ntext/plain=editor.desktop;\n"
            "x-scheme-handler/greywick-tarrow=com.greywick.tarrow.launcher.desktop;\n\n[Default Applications]\n"
            "x-scheme-handler/greywick-tarrow=com.greywick.tarrow.launcher.desktop;\ntext/html=browser.desktop;\n");
}

// The desktop portal offers only entries that the applications folder's
// mimeinfo.cache and the added associations list for the type.
TEST_F(LinkSchemeTest, a_registration_lists_our_entry_for_the_scheme_beside_the_others) {
  struct Case {
    std::string name;
    std::optional<std::string> cache_before;
    std::optional<std::string> mimeapps_before;
    std::string cache_after;
    std::string mimeapps_after;
  };
  const std::string ours = "com.greywick.tarrow.launcher.desktop;";
  const std::vector<Case> cases{
      {"nothing yet", std::nullopt, std::nullopt, std::string(kOurCacheLine),
       std::string(kOurDefault) + "\n" + std::string(kOurAssociation)},
      {"other types and handlers are kept",
       "[MIME Cache]\ntext/plain=editor.desktop;\nx-scheme-handler/greywick-tarrow=other.desktop;\n# note\n",
       "[Added Associations]\nx-scheme-handler/greywick-tarrow=other.desktop\ntext/plain=editor.desktop;\n",
       "[MIME Cache]\ntext/plain=editor.desktop;\nx-scheme-handler/greywick-tarrow=other.desktop;" + ours +
           "\n# note\n",
       "[Added Associations]\nx-scheme-handler/greywick-tarrow=" + ours +
           "other.desktop;\ntext/plain=editor.desktop;\n\n" + std::string(kOurDefault)},
      {"a cache with another group only", "[Other]\na=b\n", std::nullopt,
       "[Other]\na=b\n\n" + std::string(kOurCacheLine), std::string(kOurDefault) + "\n" + std::string(kOurAssociation)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::filesystem::remove(mime_cache());
    std::filesystem::remove(places_.mimeapps_list);
    if (c.cache_before) write_text(mime_cache(), *c.cache_before);
    if (c.mimeapps_before) write_text(places_.mimeapps_list, *c.mimeapps_before);
    EXPECT_EQ(ensure(), LinkSchemeOutcome::registered_now);
    EXPECT_EQ(read_text(mime_cache()), c.cache_after);
    EXPECT_EQ(read_text(places_.mimeapps_list), c.mimeapps_after);
    EXPECT_EQ(ensure(), LinkSchemeOutcome::already_registered);
  }
}

// Earlier launchers wrote the default alone: a valid registration that the
// portal does not offer. It gets the cache line and the association, and
// its entry stays as it was.
TEST_F(LinkSchemeTest, our_earlier_default_only_registration_is_completed) {
  struct Case {
    std::string name;
    bool cache_line;
    bool association;
  };
  const std::vector<Case> cases{
      {"neither", false, false},
      {"no cache line", false, true},
      {"no added association", true, false},
  };
  const std::string entry = "[Desktop Entry]\nType=Application\nExec=/bin/sh %u\n";
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::filesystem::remove(mime_cache());
    write_text(places_.desktop_entry, entry);
    write_text(places_.mimeapps_list,
               std::string(kOurDefault) + (c.association ? "\n" + std::string(kOurAssociation) : ""));
    if (c.cache_line) write_text(mime_cache(), kOurCacheLine);
    EXPECT_EQ(ensure(), LinkSchemeOutcome::registered_now);
    EXPECT_EQ(read_text(mime_cache()), kOurCacheLine);
    EXPECT_NE(read_text(places_.mimeapps_list).find(kOurAssociation), std::string::npos);
    EXPECT_EQ(read_text(places_.desktop_entry), entry);
    EXPECT_EQ(ensure(), LinkSchemeOutcome::already_registered);
  }
}

TEST(LinkSchemeCache, another_programs_registration_is_left_as_it_is) {
  TempFolder root;
  const LinkSchemePlaces places = places_under(root.path());
  write_text(root.path() / "config" / "mimeapps.list",
             "[Default Applications]\nx-scheme-handler/greywick-tarrow=h.desktop;\n");
  write_text(root.path() / "data" / "applications" / "h.desktop", "[Desktop Entry]\nExec=/bin/sh %u\n");
  EXPECT_EQ(ensure_link_scheme(places, "/bin/sh", {}), LinkSchemeOutcome::already_registered);
  EXPECT_FALSE(std::filesystem::exists(root.path() / "data" / "applications" / "mimeinfo.cache"));
  EXPECT_EQ(read_text(root.path() / "config" / "mimeapps.list"),
            "[Default Applications]\nx-scheme-handler/greywick-tarrow=h.desktop;\n");
}

// update-desktop-database where it is installed; a tool that fails or hangs
// leaves the line to the launcher and does not hold the start up.
TEST(LinkSchemeCache, the_folders_cache_is_refreshed_by_the_desktop_tool_or_written_here) {
  struct Case {
    std::string name;
    std::optional<std::string> tool;  // our own update-desktop-database script; none: the system's
    bool by_the_tool;                 // the cache also lists the folder's other entries
  };
  const std::vector<Case> cases{
      {"the installed tool", std::nullopt, true},
      {"a tool that fails", "#!/bin/sh\nexit 1\n", false},
      {"a tool that hangs", "#!/bin/sh\nexec sleep 60\n", false},
      {"a tool that writes nothing of ours", "#!/bin/sh\necho '[MIME Cache]' > \"$2/mimeinfo.cache\"\n", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempFolder root;
    const auto system_tool = std::filesystem::path("/usr/bin/update-desktop-database");
    if (!c.tool && !std::filesystem::exists(system_tool)) {
      ADD_FAILURE() << "needs update-desktop-database (Debian package desktop-file-utils)";
      continue;
    }
    const auto tools = root.path() / "tools";
    if (c.tool) {
      write_text(tools / "update-desktop-database", *c.tool);
      std::filesystem::permissions(tools / "update-desktop-database", std::filesystem::perms::owner_all);
    } else {
      std::filesystem::create_directories(tools);
      std::filesystem::create_symlink(system_tool, tools / "update-desktop-database");
    }
    LinkSchemePlaces places = places_under(root.path(), {{"PATH", tools.string()}});
    places.mime_cache_refresh_bound = std::chrono::milliseconds(300);
    const auto applications = root.path() / "data" / "applications";
    write_text(applications / "editor.desktop",
               "[Desktop Entry]\nType=Application\nName=Editor\nExec=/bin/true %f\nMimeType=text/x-tarrow-note;\n");
    EXPECT_EQ(ensure_link_scheme(places, "/bin/sh", {}), LinkSchemeOutcome::registered_now);
    const std::string cache = read_text(applications / "mimeinfo.cache");
    EXPECT_NE(cache.find("x-scheme-handler/greywick-tarrow=com.greywick.tarrow.launcher.desktop;"), std::string::npos)
        << cache;
    EXPECT_EQ(cache.find("text/x-tarrow-note=editor.desktop;") != std::string::npos, c.by_the_tool) << cache;
  }
}

// The Exec line of the desktop entry as the file holds it.
std::string exec_line_of(const std::filesystem::path& entry) {
  const std::string text = read_text(entry);
  const auto start = text.find("\nExec=");
  if (start == std::string::npos) return {};
  const auto end = text.find('\n', start + 1);
  return text.substr(start + 6, end - start - 6);
}

TEST_F(LinkSchemeTest, an_exec_line_the_desktop_cannot_start_is_written_anew) {
  const std::filesystem::path plain = home_.path() / "bin" / "tarrow-launcher";
  const std::filesystem::path backslash = home_.path() / "bin" / "back\\slash";
  for (const auto& program : {plain, backslash}) write_text(program, "#!/bin/sh\n");
  // The fixture's program: a folder with a space, a name with double quotes.
  const std::string quoted = "\"" + home_.path().string() + R"(/bin dir/tarrow \\"launcher\\"" %u)";
  struct Case {
    std::string name;
    std::optional<std::string> exec;  // our entry before the start; none: no registration
    std::filesystem::path program;    // the running launcher
    LinkSchemeOutcome expected;
    std::string exec_after;  // as the file holds it, key-file escapes and all
  };
  const std::vector<Case> cases{
      {"a deleted program", "\"/nowhere/tarrow\" %u", program_, LinkSchemeOutcome::registered_now, quoted},
      {"white space only", "   ", program_, LinkSchemeOutcome::registered_now, quoted},
      {"an empty quoted argument", "\"\" %u", program_, LinkSchemeOutcome::registered_now, quoted},
      {"another existing program", "/bin/sh %u", program_, LinkSchemeOutcome::already_registered, "/bin/sh %u"},
      {"a plain path is written bare", std::nullopt, plain, LinkSchemeOutcome::registered_now, plain.string() + " %u"},
      {"a path with a space is quoted", std::nullopt, program_, LinkSchemeOutcome::registered_now, quoted},
      {"a backslash is escaped for the Exec line and for the file", std::nullopt, backslash,
       LinkSchemeOutcome::registered_now, "\"" + home_.path().string() + R"(/bin/back\\\\slash" %u)"},
      {"our earlier quoted entry for a plain path", "\"" + plain.string() + "\" %u", plain,
       LinkSchemeOutcome::registered_now, plain.string() + " %u"},
      {"our earlier quoted entry for a path that needs the quotes", quoted, program_,
       LinkSchemeOutcome::already_registered, quoted},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::filesystem::remove(places_.desktop_entry);
    std::filesystem::remove(places_.mimeapps_list);
    if (c.exec) write_entry(*c.exec);
    EXPECT_EQ(ensure_link_scheme(places_, c.program, icon_), c.expected);
    EXPECT_EQ(exec_line_of(places_.desktop_entry), c.exec_after);
    EXPECT_EQ(ensure_link_scheme(places_, c.program, icon_), LinkSchemeOutcome::already_registered);
  }
}

std::string entry_text(std::string_view exec) {
  return "[Desktop Entry]\nType=Application\nExec=" + std::string(exec) + "\n";
}
std::string list_text(std::string_view handlers) {
  return "[Default Applications]\nx-scheme-handler/greywick-tarrow=" + std::string(handlers) + "\n";
}

// The current folder for one scope: a bare name must not be found there.
class InFolder {
 public:
  explicit InFolder(const std::filesystem::path& folder) : before_(std::filesystem::current_path()) {
    std::filesystem::current_path(folder);
  }
  ~InFolder() { std::filesystem::current_path(before_); }
  InFolder(const InFolder&) = delete;
  InFolder& operator=(const InFolder&) = delete;

 private:
  std::filesystem::path before_;
};

TEST(LinkSchemeLookup, finds_the_default_handler_where_the_desktop_does) {
  struct Case {
    std::string name;
    std::vector<std::pair<std::string, std::string>> files;  // below the root
    Variables changes;
    LinkSchemeOutcome expected;
  };
  const std::string valid = entry_text("/bin/sh %u");
  const std::string deleted = entry_text("/nowhere/tarrow %u");
  const std::vector<Case> cases{
      {"entry only in a system data folder",
       {{"config/mimeapps.list", list_text("h.desktop;")}, {"share2/applications/h.desktop", valid}},
       {},
       LinkSchemeOutcome::already_registered},
      {"a user entry hides a system one of the same name",
       {{"config/mimeapps.list", list_text("h.desktop;")},
        {"data/applications/h.desktop", deleted},
        {"share1/applications/h.desktop", valid}},
       {},
       LinkSchemeOutcome::registered_now},
      {"mime list only in a config folder",
       {{"xdg/mimeapps.list", list_text("h.desktop;")}, {"data/applications/h.desktop", valid}},
       {},
       LinkSchemeOutcome::already_registered},
      {"mime list only in a data folder's applications",
       {{"share2/applications/mimeapps.list", list_text("h.desktop;")}, {"share1/applications/h.desktop", valid}},
       {},
       LinkSchemeOutcome::already_registered},
      {"the first installed handler of the lists wins",
       {{"config/mimeapps.list", list_text("gone.desktop;")},
        {"xdg/mimeapps.list", list_text("gone.desktop;h.desktop;")},
        {"data/applications/h.desktop", valid}},
       {},
       LinkSchemeOutcome::already_registered},
      {"a dash in the id stands for a subfolder",
       {{"config/mimeapps.list", list_text("greywick-games-h.desktop;")},
        {"share1/applications/greywick/games-h.desktop", valid}},
       {},
       LinkSchemeOutcome::already_registered},
      {"an id does not climb out of its folder",
       {{"config/mimeapps.list", list_text("..-h.desktop;")}, {"share1/h.desktop", valid}},
       {},
       LinkSchemeOutcome::registered_now},
      {"a bare program name on PATH",
       {{"config/mimeapps.list", list_text("h.desktop;")}, {"data/applications/h.desktop", entry_text("run-me %u")}},
       {{"PATH", ".:/nowhere:{root}/bin"}},
       LinkSchemeOutcome::already_registered},
      {"a bare program name only in a relative PATH folder",
       {{"config/mimeapps.list", list_text("h.desktop;")}, {"data/applications/h.desktop", entry_text("here %u")}},
       {{"PATH", ".:{root}/bin"}},
       LinkSchemeOutcome::registered_now},
      {"a bare program name only in the current folder",
       {{"config/mimeapps.list", list_text("h.desktop;")}, {"data/applications/h.desktop", entry_text("here %u")}},
       {},
       LinkSchemeOutcome::registered_now},
      {"a bare program name on PATH that can't be run",
       {{"config/mimeapps.list", list_text("h.desktop;")}, {"data/applications/h.desktop", entry_text("plain %u")}},
       {},
       LinkSchemeOutcome::registered_now},
      {"another program's quoted entry for a plain path",
       {{"config/mimeapps.list", list_text("h.desktop;")},
        {"data/applications/h.desktop", entry_text("\"/bin/sh\" %u")}},
       {},
       LinkSchemeOutcome::already_registered},
      {"a relative XDG_DATA_HOME",
       {{"config/mimeapps.list", list_text("h.desktop;")}, {"data/applications/h.desktop", valid}},
       {{"XDG_DATA_HOME", "data"}},
       LinkSchemeOutcome::registered_now},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempFolder root;
    for (const auto& [path, text] : c.files) write_text(root.path() / path, text);
    write_text(root.path() / "bin" / "run-me", "#!/bin/sh\n");
    std::filesystem::permissions(root.path() / "bin" / "run-me", std::filesystem::perms::owner_exec,
                                 std::filesystem::perm_options::add);
    write_text(root.path() / "bin" / "plain", "#!/bin/sh\n");
    write_text(root.path() / "here", "#!/bin/sh\n");
    std::filesystem::permissions(root.path() / "here", std::filesystem::perms::owner_exec,
                                 std::filesystem::perm_options::add);
    Variables changes = c.changes;
    for (auto& [name, value] : changes) {
      if (const auto at = value.find("{root}"); at != std::string::npos) value.replace(at, 6, root.path().string());
    }
    const LinkSchemePlaces places = places_under(root.path(), changes);
    const InFolder in_root(root.path());
    EXPECT_EQ(ensure_link_scheme(places, "/bin/sh", {}), c.expected);
    if (c.expected == LinkSchemeOutcome::registered_now) {
      // Written to the user's folders only, where the next start finds it.
      const auto user_data = root.path() / (c.changes.contains("XDG_DATA_HOME") ? "home/.local/share" : "data");
      EXPECT_TRUE(std::filesystem::exists(user_data / "applications" / kDesktopEntryName));
      EXPECT_EQ(ensure_link_scheme(places, "/bin/sh", {}), LinkSchemeOutcome::already_registered);
    }
  }
}

TEST_F(LinkSchemeTest, an_unreadable_registration_is_a_failure_that_writes_nothing) {
  std::filesystem::create_directories(places_.mimeapps_list);
  EXPECT_EQ(ensure(), LinkSchemeOutcome::failed);
  EXPECT_FALSE(std::filesystem::exists(places_.desktop_entry));
}

TEST(LinkSchemeLog, each_outcome_has_its_line) {
  EXPECT_EQ(link_scheme_log_line(LinkSchemeOutcome::already_registered), "the link scheme is registered");
  EXPECT_EQ(link_scheme_log_line(LinkSchemeOutcome::registered_now), "registered the link scheme for this user");
  EXPECT_EQ(link_scheme_log_line(LinkSchemeOutcome::failed), "couldn't register the link scheme");
}

}  // namespace
}  // namespace tarrow
