#pragma once

namespace tarrow {

struct Launcher;

// What each sign-in publish does to the server lists: a signed-in view starts
// a refresh, a signed-out one empties the lists and publishes the servers view.
void start_servers_refresh(Launcher& launcher);
void forget_server_lists_and_publish(Launcher& launcher);

}  // namespace tarrow
