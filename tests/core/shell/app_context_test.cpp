#include "core/shell/app_context.hpp"

#include <gtest/gtest.h>

namespace tarrow {
namespace {

TEST(AppContext, resolves_exactly_twenty_commands_in_byte_order_for_the_main_window) {
  const AppContext context = build_app_context({}, {});
  std::vector<std::string> commands;
  for (const CommandGrant& grant : context.resolved_commands) {
    commands.push_back(grant.command);
    EXPECT_EQ(grant.window_pattern, "main");
  }
  EXPECT_EQ(commands, (std::vector<std::string>{"cancel_sign_in",
                                                "installs_view",
                                                "minimise",
                                                "open_folder",
                                                "open_sign_in_page_again",
                                                "play",
                                                "play_view",
                                                "plugin:event|listen",
                                                "plugin:event|unlisten",
                                                "plugin:window|internal_toggle_maximize",
                                                "plugin:window|start_dragging",
                                                "quit",
                                                "refresh_servers",
                                                "repair",
                                                "retry_sign_in",
                                                "servers_view",
                                                "shell",
                                                "sign_in",
                                                "sign_in_view",
                                                "sign_out"}));
}

TEST(AppContext, grants_calls_only_from_the_own_page_in_the_main_window) {
  const AppContext context = build_app_context({}, {});
  struct Case {
    std::string name;
    std::string command;
    std::string label;
    CallOrigin origin;
    bool granted;
  };
  const std::vector<Case> cases{
      {"own command", "play", "main", CallOrigin::own_page, true},
      {"event listen", "plugin:event|listen", "main", CallOrigin::own_page, true},
      {"another window", "play", "other", CallOrigin::own_page, false},
      {"a label that only starts alike", "play", "main2", CallOrigin::own_page, false},
      {"another origin", "shell", "main", CallOrigin::other, false},
      {"event emit", "plugin:event|emit", "main", CallOrigin::own_page, false},
      {"updater check", "plugin:updater|check", "main", CallOrigin::own_page, false},
      {"window close", "plugin:window|close", "main", CallOrigin::own_page, false},
      {"letter case differs", "Play", "main", CallOrigin::own_page, false},
      {"one character more", "plays", "main", CallOrigin::own_page, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(is_command_granted(context, c.command, c.label, c.origin), c.granted);
  }
}

TEST(AppContext, own_manifest_holds_an_allow_and_a_deny_permission_per_command) {
  const AppContext context = build_app_context({}, {});
  ASSERT_FALSE(context.manifests.empty());
  const PermissionManifest& own = context.manifests.front();
  EXPECT_EQ(own.name, "__app-acl__");
  EXPECT_EQ(own.permissions.size(), 32u);
  EXPECT_TRUE(own.default_set.empty());
  EXPECT_EQ(permission_name("open_sign_in_page_again", true), "allow-open-sign-in-page-again");
  EXPECT_EQ(permission_name("play_view", false), "deny-play-view");
}

TEST(AppContext, identity_and_updater_configuration_are_built_in) {
  AppContext context = build_app_context({}, {});
  EXPECT_EQ(context.identifier, "com.greywick.tarrow.launcher");
  EXPECT_EQ(context.package.package_name, "tarrow-launcher");
  EXPECT_EQ(context.version.patch, 437u);
  const auto& updater = context.plugin_config["updater"];
  EXPECT_EQ(updater["requireSignedVersion"], true);
  EXPECT_EQ(updater["windows"]["installMode"], "passive");
  EXPECT_EQ(updater["pubkey"].get<std::string>().size(), 152u);
  EXPECT_FALSE(updater.contains("dangerousInsecureTransportProtocol"));
  allow_insecure_update_transport(context);
  EXPECT_EQ(context.plugin_config["updater"]["dangerousInsecureTransportProtocol"], true);

  context.plugin_config["updater"] = nullptr;
  allow_insecure_update_transport(context);
  EXPECT_EQ(context.plugin_config["updater"], nlohmann::json({{"dangerousInsecureTransportProtocol", true}}));
}

TEST(Glob, matches_stars_and_single_characters) {
  EXPECT_TRUE(glob_matches("main", "main"));
  EXPECT_FALSE(glob_matches("main", "mai"));
  EXPECT_TRUE(glob_matches("ma*", "main"));
  EXPECT_TRUE(glob_matches("*", ""));
  EXPECT_TRUE(glob_matches("m?in", "main"));
  EXPECT_FALSE(glob_matches("m?in", "mn"));
}

}  // namespace
}  // namespace tarrow
