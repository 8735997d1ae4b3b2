#pragma once

#include <asio/awaitable.hpp>
#include <string_view>

#include "core/install/install_job.hpp"

namespace tarrow {

class AppHandle;

inline constexpr std::string_view kPlayNotOpenLine = "play: asked to play a server that isn't open on the list";
inline constexpr std::string_view kPlayServerChangedLine = "play: the server changed while its build came down";
inline constexpr std::string_view kPlayNoClientProgramLine = "play: no client program in the server's folder";
inline constexpr std::string_view kPlayStartFailedLine = "play: the client couldn't be started";
inline constexpr std::string_view kPlayStartedLine = "play: started a client";

// The body of the play page command: starts the play task when the server
// is open on the list with a usable digest and has an install context;
// otherwise only logs.
void play_command(AppHandle& app, std::string_view server);

// The play task: the install, then the client started against the server
// as the list names it now, then a pending self-update's chance.
asio::awaitable<void> play(AppHandle& app, InstallContext context);

}  // namespace tarrow
