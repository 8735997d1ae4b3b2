#include "core/lists/servers_hooks.hpp"

#include "core/lists/servers_state.hpp"
#include "core/lists/servers_view.hpp"
#include "core/shell/app_handle.hpp"
#include "core/shell/launcher.hpp"

namespace tarrow {

void start_servers_refresh(Launcher& launcher) {
  std::shared_ptr<ServersState> state = launcher.servers;
  if (!state) return;
  const std::uint64_t generation = state->generation();
  state->app().runtime().spawn(refresh_servers(state, generation));
}

void forget_server_lists_and_publish(Launcher& launcher) {
  if (!launcher.servers) return;
  ServersState& state = *launcher.servers;
  auto data = state.lock_data();
  forget_server_lists(*data);
  publish_servers(state, std::move(data));
}

}  // namespace tarrow
