#include "core/shell/settings.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace tarrow {
namespace {

using Variables = std::map<std::string, std::string>;

Environment environment_of(Variables variables) {
  return [variables = std::move(variables)](std::string_view name) -> std::optional<std::string> {
    auto it = variables.find(std::string(name));
    if (it == variables.end()) return std::nullopt;
    return it->second;
  };
}

std::string error_of(const Variables& variables) {
  auto settings = read_settings(environment_of(variables));
  return settings ? std::string("(no error)") : settings.error();
}

TEST(Settings, where_the_log_and_the_data_folder_go) {
  struct Case {
    std::string name;
    Variables variables;
    std::string log_path;
    std::string data_folder;
    std::string error;
  };
  // A client runs inside its own folder, where a relative data folder would
  // name another place.
  const std::string working = std::filesystem::current_path().string();
  const std::vector<Case> cases{
      {"under the local data folder",
       {{"LOCALAPPDATA", "/home/u/local"}},
       "/home/u/local/Greywick/Tarrow/launcher.log",
       "/home/u/local/Greywick/Tarrow",
       ""},
      {"XDG_DATA_HOME before HOME",
       {{"XDG_DATA_HOME", "/x"}, {"HOME", "/h"}},
       "/x/Greywick/Tarrow/launcher.log",
       "/x/Greywick/Tarrow",
       ""},
      {"HOME alone",
       {{"HOME", "/h"}},
       "/h/.local/share/Greywick/Tarrow/launcher.log",
       "/h/.local/share/Greywick/Tarrow",
       ""},
      {"no local data folder at all", {}, "", "", "LOCALAPPDATA is not set"},
      {"an empty LOCALAPPDATA counts as unset",
       {{"LOCALAPPDATA", ""}, {"XDG_DATA_HOME", "/x"}},
       "/x/Greywick/Tarrow/launcher.log",
       "/x/Greywick/Tarrow",
       ""},
      {"a relative XDG_DATA_HOME is ignored",
       {{"XDG_DATA_HOME", "data"}, {"HOME", "/h"}},
       "/h/.local/share/Greywick/Tarrow/launcher.log",
       "/h/.local/share/Greywick/Tarrow",
       ""},
      {"an empty LOCALAPPDATA alone is no local data folder",
       {{"LOCALAPPDATA", ""}},
       "",
       "",
       "LOCALAPPDATA is not set"},
      {"the log stays when the data folder moves",
       {{"LOCALAPPDATA", "/l"}, {"TARROW_LAUNCHER_DATA", "/d"}},
       "/l/Greywick/Tarrow/launcher.log",
       "/d",
       ""},
      {"log and data together need no local data folder",
       {{"TARROW_LAUNCHER_LOG", "/a.log"}, {"TARROW_LAUNCHER_DATA", "/d"}},
       "/a.log",
       "/d",
       ""},
      {"a relative data folder is fixed against the working folder",
       {{"LOCALAPPDATA", "/l"}, {"TARROW_LAUNCHER_DATA", "rel/data"}},
       "/l/Greywick/Tarrow/launcher.log",
       working + "/rel/data",
       ""},
      {"an empty data folder is the working folder",
       {{"LOCALAPPDATA", "/l"}, {"TARROW_LAUNCHER_DATA", ""}},
       "/l/Greywick/Tarrow/launcher.log",
       working + "/",
       ""},
      {"a relative default data folder is fixed too",
       {{"HOME", "h"}},
       "h/.local/share/Greywick/Tarrow/launcher.log",
       working + "/h/.local/share/Greywick/Tarrow",
       ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto settings = read_settings(environment_of(c.variables));
    if (!c.error.empty()) {
      ASSERT_FALSE(settings);
      EXPECT_EQ(settings.error(), c.error);
      continue;
    }
    ASSERT_TRUE(settings) << settings.error();
    EXPECT_EQ(settings->log_path, c.log_path);
    EXPECT_EQ(settings->data_folder, c.data_folder);
  }
}

TEST(Settings, defaults_have_no_debug_port_and_no_overrides) {
  auto settings = read_settings(environment_of({{"LOCALAPPDATA", "/home/u/local"}}));
  ASSERT_TRUE(settings);
  EXPECT_FALSE(settings->debug_port);
  EXPECT_FALSE(settings->headless);
  EXPECT_FALSE(settings->identity_url || settings->api_url || settings->update_url || settings->list_key);
}

TEST(Settings, debug_port_texts) {
  struct Case {
    std::string text;
    std::optional<std::uint16_t> port;
  };
  const Case cases[] = {
      {"8080", 8080},
      {"+8080", 8080},
      {"08080", 8080},
      {"65535", 65535},
      {"1", 1},
      {"0", std::nullopt},
      {"65536", std::nullopt},
      {"-1", std::nullopt},
      {" 8080", std::nullopt},
      {"8080 ", std::nullopt},
      {"+", std::nullopt},
      {"-", std::nullopt},
      {"0x1F90", std::nullopt},
      {"", std::nullopt},
      {"++80", std::nullopt},
      {"99999999999999999999", std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    auto settings = read_settings(environment_of({{"LOCALAPPDATA", "/l"}, {"TARROW_LAUNCHER_DEBUG_PORT", c.text}}));
    if (c.port) {
      ASSERT_TRUE(settings);
      EXPECT_EQ(settings->debug_port, c.port);
    } else {
      ASSERT_FALSE(settings);
      EXPECT_EQ(settings.error(), "TARROW_LAUNCHER_DEBUG_PORT is " + c.text + ", not a port");
    }
  }
}

TEST(Settings, headless_is_on_with_a_debug_port_unless_exactly_zero) {
  struct Case {
    std::optional<std::string> port;
    std::optional<std::string> headless;
    bool expected;
  };
  const Case cases[] = {
      {"9222", std::nullopt, true},
      {"9222", "", true},
      {"9222", "00", true},
      {"9222", "false", true},
      {"9222", "0", false},
      {std::nullopt, "1", false},
      {std::nullopt, std::nullopt, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.headless.value_or("(unset)"));
    Variables variables{{"LOCALAPPDATA", "/l"}};
    if (c.port) variables["TARROW_LAUNCHER_DEBUG_PORT"] = *c.port;
    if (c.headless) variables["TARROW_LAUNCHER_HEADLESS"] = *c.headless;
    auto settings = read_settings(environment_of(variables));
    ASSERT_TRUE(settings);
    EXPECT_EQ(settings->headless, c.expected);
  }
}

TEST(Settings, address_override_forms) {
  struct Case {
    std::string value;
    std::optional<std::string> accepted;
  };
  const Case cases[] = {
      {"http://127.0.0.1:8443/", "http://127.0.0.1:8443"},
      {"http://localhost:3000/base/", "http://localhost:3000/base"},
      {"http://localhost:8080/api//", "http://localhost:8080/api"},
      {"http://127.0.0.1:+80", "http://127.0.0.1:+80"},
      {"https://127.0.0.1:8443", std::nullopt},
      {"http://localhost", std::nullopt},
      {"http://localhost:", std::nullopt},
      {"http://localhost:0", std::nullopt},
      {"http://localhost:70000", std::nullopt},
      {"http://localhost:80?x=1", std::nullopt},
      {"http://[::1]:80", std::nullopt},
      {"http://LOCALHOST:80", std::nullopt},
      {"HTTP://127.0.0.1:80", std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.value);
    auto result = loopback_url_override(environment_of({{"TARROW_LAUNCHER_IDENTITY_URL", c.value}}),
                                        "TARROW_LAUNCHER_IDENTITY_URL", 9222);
    if (c.accepted) {
      ASSERT_TRUE(result);
      EXPECT_EQ(std::get<std::string>(*result), *c.accepted);
    } else {
      ASSERT_FALSE(result);
      EXPECT_EQ(result.error(), "TARROW_LAUNCHER_IDENTITY_URL is " + c.value + ", not http://127.0.0.1:<port>");
    }
  }
}

TEST(Settings, override_unset_is_absent_even_without_a_debug_port) {
  auto result = loopback_url_override(environment_of({}), "TARROW_LAUNCHER_API_URL", std::nullopt);
  ASSERT_TRUE(result);
  EXPECT_TRUE(std::holds_alternative<OverrideUnset>(*result));
}

TEST(Settings, unmet_needs_and_first_error_wins) {
  struct Case {
    std::string name;
    Variables variables;
    std::string error;
  };
  const Variables base{{"LOCALAPPDATA", "/l"}};
  auto with = [&](Variables extra) {
    Variables all = base;
    all.insert(extra.begin(), extra.end());
    return all;
  };
  const Case cases[] = {
      {"identity without port", with({{"TARROW_LAUNCHER_IDENTITY_URL", "http://127.0.0.1:1"}}),
       "TARROW_LAUNCHER_IDENTITY_URL needs TARROW_LAUNCHER_DEBUG_PORT"},
      {"api without data",
       with({{"TARROW_LAUNCHER_DEBUG_PORT", "9"}, {"TARROW_LAUNCHER_API_URL", "http://127.0.0.1:1"}}),
       "TARROW_LAUNCHER_API_URL needs TARROW_LAUNCHER_DATA"},
      {"list key without api", with({{"TARROW_LAUNCHER_LIST_KEY", "anything"}}),
       "TARROW_LAUNCHER_LIST_KEY needs TARROW_LAUNCHER_API_URL"},
      {"update key without update", with({{"TARROW_LAUNCHER_UPDATE_KEY", "k"}}),
       "TARROW_LAUNCHER_UPDATE_KEY needs TARROW_LAUNCHER_UPDATE_URL"},
      {"installs without port", with({{"TARROW_LAUNCHER_INSTALLS", "/i"}}),
       "TARROW_LAUNCHER_INSTALLS needs TARROW_LAUNCHER_DEBUG_PORT"},
      {"bad port before bad api", with({{"TARROW_LAUNCHER_DEBUG_PORT", "x"}, {"TARROW_LAUNCHER_API_URL", "bad"}}),
       "TARROW_LAUNCHER_DEBUG_PORT is x, not a port"},
      {"identity checked before api",
       with({{"TARROW_LAUNCHER_DEBUG_PORT", "9"},
             {"TARROW_LAUNCHER_IDENTITY_URL", "bad"},
             {"TARROW_LAUNCHER_API_URL", "bad"}}),
       "TARROW_LAUNCHER_IDENTITY_URL is bad, not http://127.0.0.1:<port>"},
      {"data default needs local data after the list key",
       {{"TARROW_LAUNCHER_LOG", "/a"}, {"TARROW_LAUNCHER_LIST_KEY", "k"}},
       "TARROW_LAUNCHER_LIST_KEY needs TARROW_LAUNCHER_API_URL"},
      {"data default needs local data", {{"TARROW_LAUNCHER_LOG", "/a"}}, "LOCALAPPDATA is not set"},
      {"update url without port", with({{"TARROW_LAUNCHER_UPDATE_URL", "http://127.0.0.1:5"}}),
       "TARROW_LAUNCHER_UPDATE_URL needs TARROW_LAUNCHER_DEBUG_PORT"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(error_of(c.variables), c.error);
  }
}

TEST(Settings, accepted_overrides_and_test_files) {
  auto settings = read_settings(environment_of({
      {"LOCALAPPDATA", "/l"},
      {"TARROW_LAUNCHER_DEBUG_PORT", "9222"},
      {"TARROW_LAUNCHER_DATA", "/d"},
      {"TARROW_LAUNCHER_API_URL", "http://127.0.0.1:7000/"},
      {"TARROW_LAUNCHER_LIST_KEY", "  key  "},
      {"TARROW_LAUNCHER_UPDATE_URL", "http://localhost:7001/latest.json"},
      {"TARROW_LAUNCHER_INSTALLS", "/i"},
      {"TARROW_LAUNCHER_OPENED_PAGES", "/o"},
  }));
  ASSERT_TRUE(settings);
  EXPECT_EQ(settings->api_url, "http://127.0.0.1:7000");
  EXPECT_EQ(settings->list_key, "  key  ");
  EXPECT_EQ(settings->update_url, "http://localhost:7001/latest.json");
  EXPECT_EQ(settings->installs, std::filesystem::path("/i"));
  EXPECT_EQ(settings->opened_pages, std::filesystem::path("/o"));
}

TEST(Settings, opened_pages_is_accepted_without_a_debug_port) {
  auto settings = read_settings(environment_of({{"LOCALAPPDATA", "/l"}, {"TARROW_LAUNCHER_OPENED_PAGES", "/o"}}));
  ASSERT_TRUE(settings);
  EXPECT_FALSE(settings->headless);
}

// The reader behind read_settings() at start: the process's own variables.
TEST(Settings, the_process_environment_gives_a_set_variable_and_nothing_for_an_unset_one) {
  constexpr const char* kName = "TARROW_SETTINGS_TEST_VARIABLE";
  struct Case {
    std::string name;
    std::optional<std::string> value;
  };
  const std::vector<Case> cases = {
      {"set", "some value"},
      {"set to the empty text", ""},
      {"unset", std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.value) {
      ASSERT_EQ(::setenv(kName, c.value->c_str(), 1), 0);
    } else {
      ASSERT_EQ(::unsetenv(kName), 0);
    }
    EXPECT_EQ(process_environment()(kName), c.value);
  }
  ASSERT_EQ(::unsetenv(kName), 0);
}

TEST(Settings, invalid_bytes_show_as_replacement_characters_in_errors) {
  EXPECT_EQ(error_of({{"LOCALAPPDATA", "/l"}, {"TARROW_LAUNCHER_DEBUG_PORT", "80\xff"}}),
            "TARROW_LAUNCHER_DEBUG_PORT is 80\xEF\xBF\xBD, not a port");
}

}  // namespace
}  // namespace tarrow
