#include "app/setup/second_instance.hpp"

#include "app/shell/window.hpp"
#include "core/shell/app_context.hpp"
#include "core/shell/app_handle.hpp"
#include "core/shell/launcher.hpp"
#include "core/shell/runtime.hpp"
#include "core/signin/browser_sign_in.hpp"

namespace tarrow {
namespace {

char ascii_lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

bool is_link(std::string_view argument) {
  if (argument.size() < kLinkPrefix.size()) return false;
  for (std::size_t i = 0; i < kLinkPrefix.size(); ++i) {
    if (ascii_lower(argument[i]) != kLinkPrefix[i]) return false;
  }
  return true;
}

}  // namespace

std::optional<std::string> find_link(std::span<const std::string> arguments) {
  for (std::size_t i = 1; i < arguments.size(); ++i) {
    if (is_link(arguments[i])) return arguments[i];
  }
  return std::nullopt;
}

void on_second_instance(AppHandle& app, const WindowLookup& find_window, Handover handover) {
  Launcher* launcher = app.launcher();
  if (launcher == nullptr) return;
  if (auto link = find_link(handover.arguments)) {
    write_log_line(*launcher, "a second copy handed over a link");
    app.runtime().spawn(complete_browser_sign_in(launcher->sign_in, std::move(*link)));
  } else {
    write_log_line(*launcher, "a second copy handed over: show the window");
  }
  if (launcher->settings.headless) return;
  if (Window* window = find_window(kMainWindowLabel)) {
    window->unminimise();
    window->show();
    window->set_focus(handover.activation_token);
  }
}

}  // namespace tarrow
