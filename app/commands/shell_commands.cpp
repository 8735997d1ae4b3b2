#include "app/commands/shell_commands.hpp"

#include <fmt/format.h>
#include <mutex>

#include "app/commands/invoke_handler.hpp"
#include "app/platform/uri_opener.hpp"
#include "app/shell/application.hpp"
#include "core/install/server_folder.hpp"
#include "core/shell/launcher.hpp"
#include "core/shell/opened_pages.hpp"
#include "core/update/self_update.hpp"
#include "core/update/shell_view.hpp"

namespace tarrow {
namespace {

constexpr std::string_view kFolderDidNotOpen = "install: the client folder didn't open";

// Takes the downloaded update out for installing on close, in an ordinary
// launcher only; the update lock is released before anything else happens.
std::optional<PendingUpdate> take_update_to_install_on_close(SelfUpdate& self_update) {
  if (!self_update.endpoint || !std::holds_alternative<NotScripted>(self_update.scripted)) return std::nullopt;
  std::lock_guard lock(self_update.update_lock);
  return std::exchange(self_update.locked.pending, std::nullopt);
}

}  // namespace

CommandReply shell_command(const CommandCall& call) {
  auto self_update = self_update_state(call);
  if (!self_update) return std::unexpected(self_update.error());
  return shell_view_to_json(current_shell_view(**self_update));
}

CommandReply minimise_command(const CommandCall& call) {
  if (call.window == nullptr) return command_error(CommandErrorKind::no_window, "the calling web view has no window");
  auto launcher = launcher_state(call);
  if (!launcher) return std::unexpected(launcher.error());
  if (!(*launcher)->settings.headless) call.window->minimise();
  return null_reply();
}

CommandReply quit_command(const CommandCall& call) {
  auto launcher = launcher_state(call);
  if (!launcher) return std::unexpected(launcher.error());
  write_log_line(**launcher, "quit");
  if (SelfUpdate* self_update = call.app.self_update()) {
    if (auto update = take_update_to_install_on_close(*self_update)) {
      write_log_line(**launcher, fmt::format("installing update {} on close", update->version));
      if (auto installed = call.app.updater().install_update_package(*update); !installed) {
        write_log_line(**launcher, fmt::format("couldn't install update: {}", installed.error()));
      }
    }
  }
  call.app.exit(0);
  return null_reply();
}

CommandReply open_folder_command(const CommandCall& call) {
  auto server = server_argument(call);
  if (!server) return std::unexpected(server.error());
  auto launcher = launcher_state(call);
  if (!launcher) return std::unexpected(launcher.error());
  const Settings& settings = (*launcher)->settings;
  const auto paths = server_folder(settings.data_folder, *server);
  if (!paths) return null_reply();
  const bool opened = open_or_record_page(settings, paths->folder.string(),
                                          [&] { return open_folder_in_file_manager(paths->folder).has_value(); });
  if (!opened) write_log_line(**launcher, kFolderDidNotOpen);
  return null_reply();
}

}  // namespace tarrow
