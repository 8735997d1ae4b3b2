#include "app/shell/page_gate.hpp"

#include <gtest/gtest.h>

#include <fmt/format.h>

#include "app/shell/event_hub.hpp"

namespace tarrow {
namespace {

constexpr std::string_view kOrigin = "tarrow://localhost";
constexpr std::string_view kKey = "0123456789abcdef0123456789abcdef";

TEST(PageGate, admits_a_call_only_with_the_key_from_the_own_page_in_the_main_window) {
  const AppContext context = build_app_context({}, {});
  struct Case {
    std::string name;
    std::string label;
    std::string document;
    std::string message;
    bool admitted;
  };
  const std::string good_key = std::string(kKey);
  const auto message = [&](std::string key, std::string command) {
    return nlohmann::json{{"key", key}, {"command", command}, {"args", {{"server", "a"}}}}.dump();
  };
  const std::vector<Case> cases{
      {"the page calling play", "main", "tarrow://localhost/index.html", message(good_key, "play"), true},
      {"the page root", "main", "tarrow://localhost", message(good_key, "shell"), true},
      {"another window", "second", "tarrow://localhost/index.html", message(good_key, "play"), false},
      {"a remote page", "main", "http://127.0.0.1:8080/index.html", message(good_key, "play"), false},
      {"a host that only starts alike", "main", "tarrow://localhost.evil/x", message(good_key, "play"), false},
      {"another scheme's origin", "main", "tarrowx://localhost/", message(good_key, "play"), false},
      {"a wrong key", "main", "tarrow://localhost/index.html", message("f" + good_key.substr(1), "play"), false},
      {"no key", "main", "tarrow://localhost/index.html", R"({"command":"play"})", false},
      {"a command off the list", "main", "tarrow://localhost/index.html", message(good_key, "plugin:event|emit"),
       false},
      {"not an object", "main", "tarrow://localhost/index.html", "[1,2]", false},
      {"not JSON", "main", "tarrow://localhost/index.html", "{", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto call = admit_page_call(context, kKey, kOrigin, CallSource{c.label, c.document}, c.message);
    EXPECT_EQ(call.has_value(), c.admitted);
    if (!call) {
      EXPECT_EQ(call.error().kind, CommandErrorKind::not_allowed);
    }
  }
}

TEST(PageGate, arguments_that_are_no_object_become_an_empty_object) {
  const AppContext context = build_app_context({}, {});
  const auto call = admit_page_call(context, kKey, kOrigin, {"main", "tarrow://localhost/"},
                                    nlohmann::json{{"key", kKey}, {"command", "quit"}, {"args", 5}}.dump());
  ASSERT_TRUE(call.has_value());
  EXPECT_EQ(call->args, nlohmann::json::object());
}

TEST(EventHub, delivers_to_each_listener_of_the_event_in_its_window_only) {
  EventHub hub;
  const auto first = hub.listen("main", "shell", 7);
  hub.listen("main", "signin", 8);
  hub.listen("other", "shell", 9);
  const std::string script = hub.delivery_script("main", "shell", R"({"a":1})");
  EXPECT_NE(script.find(fmt::format("b.runCallback(7,{{event:\"shell\",id:{},payload:p}})", first)), std::string::npos)
      << script;
  EXPECT_EQ(script.find("runCallback(8"), std::string::npos);
  EXPECT_EQ(script.find("runCallback(9"), std::string::npos);

  hub.unlisten("main", "shell", first);
  EXPECT_EQ(hub.delivery_script("main", "shell", "{}"), "");
  hub.forget_window("main");
  EXPECT_EQ(hub.delivery_script("main", "signin", "{}"), "");
  EXPECT_NE(hub.delivery_script("other", "shell", "{}"), "");
}

TEST(EventHub, a_payload_reaches_the_page_as_text_and_never_as_code) {
  EventHub hub;
  hub.listen("main", "shell", 1);
  const std::string payload = "\"});alert(1);//</script>\u2028\\";
  const std::string script = hub.delivery_script("main", "shell", payload);
  EXPECT_NE(script.find("JSON.parse(\"\\\"});alert(1);//\\u003c/script\\u003e\\u2028\\\\\")"), std::string::npos)
      << script;
}

TEST(EventHub, event_names_are_letters_digits_and_four_marks) {
  EXPECT_TRUE(is_valid_event_name("shell"));
  EXPECT_TRUE(is_valid_event_name("a-b/c:d_e9"));
  EXPECT_FALSE(is_valid_event_name(""));
  EXPECT_FALSE(is_valid_event_name("a b"));
  EXPECT_FALSE(is_valid_event_name("x\"y"));
}

}  // namespace
}  // namespace tarrow
