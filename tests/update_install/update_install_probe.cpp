// Plays a launcher that installs a pending update: the real shell, its
// updater service and the update's idle test, without a window.
// Usage: update_install_probe FOLDER VERSION. FOLDER holds "package",
// "signature" and "key"; the probe logs to FOLDER/launcher.log and keeps its
// data in FOLDER/data. A started package ends the probe with exit code 0;
// when installing fails it writes the update status to FOLDER/status and
// ends with exit code 3.
#include <fcntl.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>

#include "app/shell/application.hpp"
#include "core/shell/launcher.hpp"
#include "core/update/install_pending.hpp"
#include "core/update/self_update.hpp"

namespace {

constexpr int kLauncherRanOn = 3;
// A descriptor the launcher holds open across exec; the package must not get it.
constexpr int kLeakyDescriptor = 42;

std::string read_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

}  // namespace

int main(int argc, char** argv) {
  using namespace tarrow;
  if (argc != 3) return 2;
  const std::filesystem::path folder = argv[1];

  const int leaky = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY);
  if (leaky < 0 || ::dup2(leaky, kLeakyDescriptor) < 0) return 2;

  Settings settings;
  settings.log_path = folder / "launcher.log";
  settings.data_folder = folder / "data";
  auto launcher = std::unique_ptr<Launcher>(
      new Launcher{settings, nullptr, nullptr, nullptr, nullptr, LockedLogger(Logger::open(settings.log_path))});
  auto self_update = std::make_unique<SelfUpdate>();
  self_update->endpoint = "https://updates.example/launcher/latest.json";
  self_update->scripted = NotScripted{};
  self_update->locked.pending = PendingUpdate{.version = argv[2],
                                              .bytes = read_file(folder / "package"),
                                              .signature = read_file(folder / "signature"),
                                              .key = read_file(folder / "key"),
                                              .raw_json = "{}"};
  SelfUpdate* state = self_update.get();

  AppContext context;
  context.plugin_config = nlohmann::json::object();
  ShellApp app(std::move(context), ShellApp::Options{});
  app.set_clean_up([folder] { std::ofstream(folder / "cleaned-up") << "yes\n"; });
  app.manage(std::move(launcher));
  app.manage(std::move(self_update));

  install_pending_update(app);

  std::ofstream(folder / "status") << static_cast<int>(state->locked.status) << "\n";
  return kLauncherRanOn;
}
