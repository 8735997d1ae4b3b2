#include "lists/servers_hooks.hpp"

#include "lists/servers_state.hpp"
#include "lists/servers_view.hpp"
#include "shell/app_handle.hpp"
#include "shell/launcher.hpp"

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
