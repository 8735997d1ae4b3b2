#include "app/setup/setup_app.hpp"

#include <fmt/format.h>

#include "app/install/installs_wiring.hpp"
#include "app/lists/servers_wiring.hpp"
#include "app/platform/link_scheme.hpp"
#include "app/play/play_wiring.hpp"
#include "app/setup/startup_tasks.hpp"
#include "app/shell/application.hpp"
#include "app/signin/signin_wiring.hpp"
#include "build_settings.hpp"
#include "core/shell/launcher.hpp"
#include "core/shell/server_list_key.hpp"
#include "core/update/self_update.hpp"
#include "core/update/shell_view.hpp"

namespace tarrow {
namespace {

constexpr int kWindowWidth = 1060;
constexpr int kWindowHeight = 640;
constexpr int kWindowMinWidth = 860;
constexpr int kWindowMinHeight = 540;

std::expected<void, std::string> create_main_window(ShellApp& app, const Settings& settings, const Logger& log) {
  WebWindowOptions options;
  options.label = std::string(kMainWindowLabel);
  options.url = app.page_url("index.html");
  options.title = build_shell_view(UpdateStatus::none, 0).title;
  options.width = kWindowWidth;
  options.height = kWindowHeight;
  options.min_width = kWindowMinWidth;
  options.min_height = kWindowMinHeight;
  options.decorations = false;
  options.visible = !settings.headless;
  options.controlled_by_automation = settings.debug_port.has_value();
  options.developer_extras = settings.debug_port.has_value();
  auto window = app.create_window(std::move(options));
  if (!window) return std::unexpected(window.error());
  if (settings.debug_port) log.write_line(fmt::format("page open to scripts on debug port {}", *settings.debug_port));
  return {};
}

std::unique_ptr<SelfUpdate> self_update_state(const std::optional<UpdaterSettings>& updater,
                                              const nlohmann::json& service_configuration) {
  auto self_update = std::make_unique<SelfUpdate>();
  self_update->service = read_updater_config(service_configuration);
  if (updater) {
    self_update->endpoint = updater->endpoint;
    self_update->keys = updater->keys;
    self_update->scripted = updater->scripted;
  }
  return self_update;
}

}  // namespace

std::expected<void, std::string> setup_app(ShellApp& app, const SetupCapture& capture) {
  const Settings& settings = capture.settings;
  Logger log = Logger::open(settings.log_path);

  if (auto window = create_main_window(app, settings, log); !window) return std::unexpected(window.error());
  if (!settings.headless) register_link_scheme(log, app.context().window_icon_png);

  const SetupContext setup{app, settings, capture.identifier, log};
  auto sign_in = make_sign_in_session(setup);
  if (!sign_in) return std::unexpected(sign_in.error());

  const auto list_key = decode_server_list_key(settings.list_key.value_or(std::string(build::kListKey)));
  if (!list_key) return std::unexpected(std::string(kServerListKeyErrorText));

  auto servers = make_servers_state(setup, *list_key, *sign_in);
  if (!servers) return std::unexpected(servers.error());
  auto play = make_play_state(setup, *sign_in);
  if (!play) return std::unexpected(play.error());
  auto installs = make_installs_state(setup, *servers, *sign_in);
  if (!installs) return std::unexpected(installs.error());

  std::unique_ptr<Launcher> launcher(
      new Launcher{settings, *sign_in, *servers, *play, *installs, LockedLogger(std::move(log))});
  const std::shared_ptr<SignInSession> session = launcher->sign_in;
  app.manage(std::move(launcher));
  spawn_startup_task(app, session);
  spawn_server_refresh_timer(app);
  app.manage(self_update_state(capture.updater, app.updater().configuration()));
  spawn_update_check(app);
  return {};
}

}  // namespace tarrow
