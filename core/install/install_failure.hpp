#pragma once

#include <cstdint>

namespace tarrow {

// Why installing, updating, checking or repairing a server's client failed.
// The values are the failure codes the page and the log show.
enum class InstallFailure : std::uint8_t {
  // The launcher API or the download server gave no answer.
  unreachable = 0,
  // The launcher API refused the sign-in or the download grant.
  refused = 1,
  // An answer or a manifest that could not be read.
  unexpected_answer = 2,
  // A manifest that failed its signature check.
  bad_signature = 3,
  // A downloaded file whose hash is not the manifest's.
  corrupt_file = 4,
  // Not enough free space under the data folder.
  disk_full = 5,
  // A file or folder under the data folder could not be written, renamed or removed.
  file_system = 6,
  // The user or a sign-out ended the install.
  cancelled = 7,
};

}  // namespace tarrow
