#pragma once

#include <cstdint>

namespace tarrow {

// The self-update's status as the footer shows it; the values are the
// status codes, `none` (no notice) included.
enum class UpdateStatus : std::uint8_t {
  up_to_date = 0,
  checking = 1,
  // The detail is the percentage downloaded.
  downloading = 2,
  // The detail says what the restart waits for, see UpdateReadyReason.
  ready = 3,
  installing = 4,
  check_failed = 5,
  download_failed = 6,
  install_failed = 7,
  refused = 8,
  none = 255,
};

// The detail of UpdateStatus::ready; any other value reads as after_game.
enum class UpdateReadyReason : std::uint8_t {
  after_sign_in = 0,
  after_install = 1,
  after_game = 2,
};

}  // namespace tarrow
