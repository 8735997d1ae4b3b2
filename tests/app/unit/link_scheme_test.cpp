#include "app/platform/link_scheme.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "support/temp_folder.hpp"

namespace tarrow {
namespace {

void write_text(const std::filesystem::path& path, std::string_view text) {
  std::filesystem::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << text;
}

// A user's XDG folders and a program file to register.
class LinkSchemeTest : public ::testing::Test {
 protected:
  LinkSchemeTest() {
    places_ = *link_scheme_places([this](std::string_view name) -> std::optional<std::string> {
      if (name == "XDG_DATA_HOME") return (home_.path() / "data").string();
      if (name == "XDG_CONFIG_HOME") return (home_.path() / "config").string();
      return std::nullopt;
    });
    program_ = home_.path() / "bin dir" / "tarrow \"launcher\"";
    write_text(program_, "#!/bin/sh\n");
  }

  LinkSchemeOutcome ensure() { return ensure_link_scheme(places_, program_, icon_); }
  void write_entry(std::string_view exec) {
    write_text(places_.desktop_entry, "[Desktop Entry]\nType=Application\nExec=" + std::string(exec) + "\n");
    write_text(places_.mimeapps_list,
               "[Default Applications]\nx-scheme-handler/greywick-tarrow=com.greywick.tarrow.launcher.desktop;\n");
  }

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
            "[Added Associations]\ntext/plain=editor.desktop;\n\n[Default Applications]\n"
            "x-scheme-handler/greywick-tarrow=com.greywick.tarrow.launcher.desktop;\ntext/html=browser.desktop;\n");
}

TEST_F(LinkSchemeTest, an_exec_line_naming_no_existing_file_is_written_anew) {
  struct Case {
    std::string name;
    std::string exec;
    LinkSchemeOutcome expected;
  };
  const std::vector<Case> cases{
      {"a deleted program", "\"/nowhere/tarrow\" %u", LinkSchemeOutcome::registered_now},
      {"white space only", "   ", LinkSchemeOutcome::registered_now},
      {"an empty quoted argument", "\"\" %u", LinkSchemeOutcome::registered_now},
      {"another existing program", "/bin/sh %u", LinkSchemeOutcome::already_registered},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    write_entry(c.exec);
    EXPECT_EQ(ensure(), c.expected);
    if (c.expected == LinkSchemeOutcome::registered_now) {
      EXPECT_EQ(ensure(), LinkSchemeOutcome::already_registered);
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
