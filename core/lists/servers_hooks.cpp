#include "lists/servers_hooks.hpp"

namespace tarrow {

// The server lists are not built yet: a publish changes nothing there.
void start_servers_refresh(Launcher&) {}
void forget_server_lists_and_publish(Launcher&) {}

}  // namespace tarrow
