#pragma once

#include <cstdint>

namespace tarrow {

// Why installing, updating, checking or repairing a server's client failed.
// The number is what the failed install-progress entry carries; each kind has
// one log line and one problem text.
enum class InstallFailure : std::uint8_t {
  // No usable sign-in, the list answer not accepted, or no download grant for the group.
  NoPermission = 0,
  // The store or the launcher API gave no answer, broke off, or answered an unexpected status.
  Unreachable = 1,
  // The manifest's path, address, size or SHA-256 isn't what the signed list says.
  ManifestDigest = 2,
  // The manifest document is damaged.
  ManifestDamaged = 3,
  // The build needs a newer launcher contract.
  NewerContract = 4,
  // The store refused the manifest or a file twice, after the one re-resolution.
  FileRefused = 5,
  // A download was too large, undecodable, or its content isn't the manifest's.
  FileMismatch = 6,
  // The staging folder, a file or the client folder couldn't be written or moved.
  WriteFailed = 7,
};

}  // namespace tarrow
