#include "app/run_app.hpp"

#include <fmt/format.h>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "app/commands/invoke_handler.hpp"
#include "app/lists/servers_wiring.hpp"
#include "app/page_assets_generated.hpp"
#include "app/platform/posix_process_spawner.hpp"
#include "app/platform/single_instance.hpp"
#include "app/platform/web_renderer.hpp"
#include "app/setup/second_instance.hpp"
#include "app/setup/setup_app.hpp"
#include "app/shell/application.hpp"
#include "app/shell/process_end.hpp"
#include "core/shell/app_context.hpp"
#include "core/shell/settings.hpp"
#include "core/update/updater_settings.hpp"

namespace tarrow {
namespace {

constexpr std::size_t kContextStackBytes = std::size_t{8} * 1024 * 1024;

void write_error_line(std::string_view text) { std::fputs(fmt::format("tarrow-launcher: {}\n", text).c_str(), stderr); }

// Builds the context on a thread with an 8 MiB stack, as a deep build may need
// more than the main thread's default. Nullopt when the build failed.
std::optional<AppContext> build_context_on_big_stack() {
  struct Job {
    std::optional<AppContext> context;
    bool failed = false;
  } job;
  auto thread = start_posix_thread(ThreadOptions{"tarrow-context", kContextStackBytes}, [&job] {
    try {
      job.context = build_app_context(generated::page_asset_table(), generated::window_icon_png());
    } catch (...) {
      job.failed = true;
    }
  });
  if (!thread) {
    std::fputs("unable to create thread with 8MiB stack\n", stderr);
    std::abort();
  }
  (*thread)->join();
  if (job.failed) return std::nullopt;
  return std::move(job.context);
}

SingleInstanceMessage this_copy(int argc, char** argv) {
  SingleInstanceMessage message;
  message.arguments.assign(argv, argv + argc);
  std::error_code ignored;
  message.working_folder = std::filesystem::current_path(ignored).string();
  // Read before GTK starts: it clears DESKTOP_STARTUP_ID when it opens the display.
  message.activation_token = activation_token(process_environment());
  return message;
}

// A later copy hands over and ends here with exit code 0; the first copy gets
// the service that listens for later ones.
std::expected<std::unique_ptr<SingleInstance>, std::string> claim_single_instance(ShellApp& app,
                                                                                  const std::string& identifier,
                                                                                  int argc, char** argv) {
  const auto folder = single_instance_folder();
  if (!folder) return std::unexpected(std::string(describe(folder.error())));
  auto claim = SingleInstance::claim(
      *folder, identifier, this_copy(argc, argv),
      [&app](SingleInstanceMessage message) {
        app.hand_over(Handover{std::move(message.arguments), std::move(message.working_folder),
                               std::move(message.activation_token)});
      },
      kHandoverWait);
  if (!claim) return std::unexpected(std::string(describe(claim.error())));
  if (std::holds_alternative<SingleInstance::HandedOver>(*claim)) end_launcher_process(0);
  return std::move(std::get<std::unique_ptr<SingleInstance>>(*claim));
}

}  // namespace

int run_app(int argc, char** argv) {
  auto settings = read_settings();
  if (!settings) {
    write_error_line(settings.error());
    return 2;
  }
  auto context = build_context_on_big_stack();
  if (!context) {
    write_error_line("the generated application context panicked during its creation");
    return 101;
  }
  if (settings->debug_port) context->identifier = debug_run_identifier(*settings->debug_port);
  const std::string identifier = context->identifier;
  auto updater = updater_settings(*settings);
  if (updater && settings->debug_port) allow_insecure_update_transport(*context);

  ShellApp app(std::move(*context), ShellApp::Options{settings->debug_port});
  auto single_instance = claim_single_instance(app, identifier, argc, argv);
  if (!single_instance) {
    write_error_line(single_instance.error());
    return 1;
  }
  app.set_second_instance_handler([](ShellApp& shell, Handover handover) {
    on_second_instance(
        shell, [&shell](std::string_view label) { return shell.window(label); }, std::move(handover));
  });
  app.set_invoke_handler(invoke_handler);
  app.set_window_event_handler([](ShellApp& shell, Window&, WindowEvent event) { refresh_when_focused(shell, event); });
  app.set_setup([capture = SetupCapture{std::move(*settings), identifier, std::move(updater)}](ShellApp& shell) {
    return setup_app(shell, capture);
  });
  choose_web_renderer();
  if (auto built = app.build(); !built) {
    write_error_line(built.error());
    return 1;
  }
  // The clean-up also runs when an update's package has started and ends
  // the process from another thread; this frame outlives both.
  app.set_clean_up([&single_instance] { single_instance->reset(); });
  const int code = app.run();
  app.clean_up();
  end_launcher_process(code);
}

}  // namespace tarrow
