#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "core/play/play_state.hpp"

namespace tarrow {

class AppHandle;

// How many game clients run and why the last start failed, with the
// running-games table's revision.
struct PlayView {
  std::uint64_t revision = 0;
  std::uint64_t running = 0;
  std::optional<std::string> running_text;
  std::optional<std::string> problem;
  bool operator==(const PlayView&) const = default;
};

// Called with the play lock held.
[[nodiscard]] PlayView build_play_view(const RunningGames& games);
// Takes the play lock, builds, releases.
[[nodiscard]] PlayView play_view_snapshot(PlayState& play);
[[nodiscard]] std::string play_view_to_json(const PlayView& view);
// Sends "play", then gives a pending self-update its chance.
void publish_play(AppHandle& app, const PlayView& view);

}  // namespace tarrow
