#include "core/update/updater_settings.hpp"

#include <gtest/gtest.h>

#include "build_settings.hpp"
#include "core/shell/app_context.hpp"

namespace tarrow {
namespace {

TEST(UpdaterSettings, ordinary_launcher_uses_the_built_in_manifest_and_both_keys) {
  Settings settings;
  auto updater = updater_settings(settings);
  ASSERT_TRUE(updater);
  EXPECT_EQ(updater->endpoint, build::kReleaseManifestUrl);
  EXPECT_TRUE(updater->endpoint.ends_with("/launcher/latest.json"));
  EXPECT_EQ(updater->keys, update_public_keys());
  EXPECT_EQ(updater->keys.size(), 2u);
  EXPECT_TRUE(std::holds_alternative<NotScripted>(updater->scripted));
}

TEST(UpdaterSettings, debug_port_without_update_address_does_no_self_update) {
  Settings settings;
  settings.debug_port = 9222;
  settings.installs = "/tmp/installs";
  EXPECT_FALSE(updater_settings(settings));
}

TEST(UpdaterSettings, test_update_address_takes_its_key_and_installs_file) {
  struct Case {
    std::string name;
    std::optional<std::string> key;
    std::optional<std::filesystem::path> installs;
    std::size_t key_count;
    bool with_installs_file;
  };
  const Case cases[] = {
      {"built-in keys, no installs file", std::nullopt, std::nullopt, 2, false},
      {"one test key", "RWQkey", std::nullopt, 1, false},
      {"installs file", std::nullopt, "/tmp/i", 2, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Settings settings;
    settings.debug_port = 9222;
    settings.update_url = "http://127.0.0.1:5000/latest.json";
    settings.update_key = c.key;
    settings.installs = c.installs;
    auto updater = updater_settings(settings);
    ASSERT_TRUE(updater);
    EXPECT_EQ(updater->endpoint, "http://127.0.0.1:5000/latest.json");
    ASSERT_EQ(updater->keys.size(), c.key_count);
    if (c.key) {
      EXPECT_EQ(updater->keys.front(), *c.key);
    }
    if (c.with_installs_file) {
      ASSERT_TRUE(std::holds_alternative<ScriptedWithInstallsFile>(updater->scripted));
      EXPECT_EQ(std::get<ScriptedWithInstallsFile>(updater->scripted).path, *c.installs);
    } else {
      EXPECT_TRUE(std::holds_alternative<Scripted>(updater->scripted));
    }
  }
}

TEST(UpdaterSettings, built_in_keys_are_minisign_public_key_files_in_base64) {
  for (const std::string& key : update_public_keys()) {
    EXPECT_EQ(key.size(), 152u);
  }
}

// Plain HTTP reaches the update client only through the context change that
// a test update address makes.
TEST(UpdaterSettings, the_update_client_allows_plain_http_only_with_the_insecure_transport_member) {
  AppContext context = build_app_context({}, {});
  const UpdaterConfig built_in = read_updater_config(context.plugin_config.at(std::string(kUpdaterPluginKey)));
  EXPECT_EQ(built_in.pubkey, build::kUpdateKey1);
  EXPECT_FALSE(built_in.insecure_transport);

  allow_insecure_update_transport(context);
  const UpdaterConfig test_address = read_updater_config(context.plugin_config.at(std::string(kUpdaterPluginKey)));
  EXPECT_TRUE(test_address.insecure_transport);
  EXPECT_EQ(test_address.pubkey, build::kUpdateKey1);
}

}  // namespace
}  // namespace tarrow
