#include "app/platform/web_renderer.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "support/temp_folder.hpp"

namespace tarrow {
namespace {

constexpr const char* kRendererVariable = "WEBKIT_DISABLE_DMABUF_RENDERER";

struct Device {
  std::string name;
  bool openable;
};

void make_devices(const std::filesystem::path& folder, const std::vector<Device>& devices) {
  std::filesystem::create_directories(folder);
  for (const auto& device : devices) {
    std::ofstream(folder / device.name).put('\0');
    if (!device.openable) ::chmod((folder / device.name).c_str(), 0);
  }
}

TEST(WebRenderer, only_an_openable_render_node_counts_as_a_gpu) {
  struct Case {
    const char* name;
    std::vector<Device> devices;
    bool gpu;
  };
  const bool root = ::geteuid() == 0;  // root opens a file of mode 0 all the same
  const Case cases[] = {
      {"no device folder", {}, false},
      {"a card node alone is no render node", {{"card0", true}}, false},
      {"an openable render node", {{"card0", true}, {"renderD128", true}}, true},
      {"a render node this user may not open", {{"renderD128", false}}, root},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempFolder temp;
    if (!c.devices.empty()) make_devices(temp.path() / "dri", c.devices);
    EXPECT_EQ(has_gpu_render_node(temp.path() / "dri"), c.gpu);
  }
}

TEST(WebRenderer, without_a_gpu_the_shared_memory_renderer_is_chosen_unless_the_user_chose) {
  struct Case {
    const char* name;
    bool gpu;
    std::optional<std::string> preset;
    std::optional<std::string> expected;
  };
  const Case cases[] = {
      {"no gpu: the shared-memory renderer", false, std::nullopt, "1"},
      {"no gpu, the user's choice stays", false, "0", "0"},
      {"a gpu: WebKit chooses", true, std::nullopt, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempFolder temp;
    make_devices(temp.path() / "dri", c.gpu ? std::vector<Device>{{"renderD128", true}} : std::vector<Device>{});
    if (c.preset) {
      ::setenv(kRendererVariable, c.preset->c_str(), 1);
    } else {
      ::unsetenv(kRendererVariable);
    }
    choose_web_renderer(temp.path() / "dri");
    const char* value = std::getenv(kRendererVariable);
    EXPECT_EQ(value == nullptr ? std::nullopt : std::optional<std::string>(value), c.expected);
  }
  ::unsetenv(kRendererVariable);
}

}  // namespace
}  // namespace tarrow
