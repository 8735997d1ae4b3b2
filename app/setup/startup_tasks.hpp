#pragma once

#include <memory>

namespace tarrow {

class AppHandle;
class SignInSession;

// Each starts at most one detached task on the shared run-time and drops its
// handle at once: nothing waits for the task or learns its result.
void spawn_startup_task(AppHandle& app, const std::shared_ptr<SignInSession>& session);
void spawn_server_refresh_timer(AppHandle& app);
// Starts nothing when the run does no self-update.
void spawn_update_check(AppHandle& app);

}  // namespace tarrow
