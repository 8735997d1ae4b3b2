#include "app/setup/startup_tasks.hpp"

#include <cstdio>
#include <cstdlib>

#include "app/update/update_wiring.hpp"
#include "core/lists/servers_state.hpp"
#include "core/shell/app_handle.hpp"
#include "core/shell/runtime.hpp"
#include "core/signin/tokens.hpp"
#include "core/update/self_update.hpp"

namespace tarrow {

void spawn_startup_task(AppHandle& app, const std::shared_ptr<SignInSession>& session) {
  app.runtime().spawn(recheck_sign_in(session));
}

void spawn_server_refresh_timer(AppHandle& app) { app.runtime().spawn(server_refresh_timer(&app)); }

void spawn_update_check(AppHandle& app) {
  const SelfUpdate* self_update = app.self_update();
  if (self_update == nullptr) {
    // The setup step registers the state first; anything else is a bug.
    std::fputs("the update state was used before it was managed\n", stderr);
    std::abort();
  }
  if (!self_update->endpoint) return;
  app.runtime().spawn(update_check(app));
}

}  // namespace tarrow
