#include "app/setup/second_instance.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app/shell/window.hpp"
#include "core/shell/runtime.hpp"
#include "support/recording_app.hpp"
#include "support/temp_folder.hpp"

namespace tarrow {
namespace {

TEST(SecondInstanceLink, is_the_first_argument_after_the_program_path_with_the_prefix_in_any_case) {
  struct Case {
    std::string name;
    std::vector<std::string> arguments;
    std::optional<std::string> link;
  };
  const std::vector<Case> cases{
      {"only the program path", {"/opt/tarrow-launcher"}, std::nullopt},
      {"no arguments at all", {}, std::nullopt},
      {"a sign-in link", {"/p", "greywick-tarrow://signin?code=c"}, "greywick-tarrow://signin?code=c"},
      {"the prefix in mixed case, kept as it came", {"/p", "GreyWick-TARROW:x"}, "GreyWick-TARROW:x"},
      {"exactly the prefix", {"/p", "greywick-tarrow:"}, "greywick-tarrow:"},
      {"after an argument that is no link", {"/p", "--x", "greywick-tarrow:y"}, "greywick-tarrow:y"},
      {"two links: the first wins", {"/p", "greywick-tarrow:1", "greywick-tarrow:2"}, "greywick-tarrow:1"},
      {"the scheme without its colon", {"/p", "greywick-tarrow"}, std::nullopt},
      {"a shorter argument", {"/p", "grey"}, std::nullopt},
      {"a program path with the prefix", {"greywick-tarrow:/bin/x"}, std::nullopt},
      {"only the letters ignore case", {"/p", "greywick_tarrow:x"}, std::nullopt},
      {"a look-alike colon", {"/p", "greywick-tarrow;x"}, std::nullopt},
      {"the prefix later in the argument", {"/p", "x greywick-tarrow:y"}, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(find_link(c.arguments), c.link);
  }
}

// The shell's window as a hand-over meets it: every call, in order.
class RecordingWindow final : public Window {
 public:
  [[nodiscard]] std::string_view label() const override { return "main"; }
  void minimise() override { calls.emplace_back("minimise"); }
  void unminimise() override { calls.emplace_back("unminimise"); }
  void show() override { calls.emplace_back("show"); }
  void set_focus(std::string_view activation_token) override {
    calls.push_back("set_focus(" + std::string(activation_token) + ")");
  }
  void start_dragging() override { calls.emplace_back("start_dragging"); }
  void toggle_maximise() override { calls.emplace_back("toggle_maximise"); }

  std::vector<std::string> calls;
};

TEST(SecondInstanceWindow, comes_forward_with_the_second_copys_activation_token_unless_headless) {
  struct Case {
    std::string name;
    bool headless;
    bool registered;
    std::string token;
    std::vector<std::string> calls;
  };
  const std::vector<Case> cases{
      {"an X11 startup id",
       false,
       true,
       "launcher-1_TIME1234",
       {"unminimise", "show", "set_focus(launcher-1_TIME1234)"}},
      {"no token", false, true, "", {"unminimise", "show", "set_focus()"}},
      {"headless", true, true, "t", {}},
      {"before the setup step", false, false, "t", {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempFolder folder;
    Runtime runtime{1, 1};
    RecordingApp app(runtime);
    Settings settings;
    settings.log_path = folder.path() / "launcher.log";
    settings.headless = c.headless;
    app.register_launcher(settings);
    if (!c.registered) app.hide_launcher();
    RecordingWindow window;
    std::vector<std::string> looked_up;
    const WindowLookup find_window = [&](std::string_view label) {
      looked_up.emplace_back(label);
      return &window;
    };

    on_second_instance(app, find_window, Handover{{"/opt/tarrow-launcher"}, "/", c.token});
    EXPECT_EQ(window.calls, c.calls);
    EXPECT_EQ(looked_up, c.calls.empty() ? std::vector<std::string>{} : std::vector<std::string>{"main"});
  }
}

}  // namespace
}  // namespace tarrow
