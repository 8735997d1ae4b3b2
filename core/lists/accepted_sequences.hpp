#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>

namespace tarrow {

inline constexpr std::string_view kAcceptedSequencesFile = "server-lists.json";
// Far above any real file; a larger one is not read at all.
inline constexpr std::uint64_t kAcceptedSequencesMaxBytes = std::uint64_t{4} << 20;

// The highest list sequence accepted for each server, kept on disk so an
// older list is never taken back after a restart.
struct AcceptedSequences {
  std::filesystem::path path;
  // Ordered by the names' bytes, the order the file is written in.
  std::map<std::string, std::uint64_t> sequences;
  // The file was there but unusable: it is kept beside, not overwritten, so
  // the other servers' sequences in it are not lost for good.
  bool set_aside_before_writing = false;
  // Renames in the file's folder not yet synced to disk.
  bool folder_unsynced = false;
};

struct AcceptedSequencesRead {
  AcceptedSequences store;
  // A line for the log when the file was there but unusable.
  std::optional<std::string> warning;
};

// Never fails: any problem gives an empty store, and only a missing file
// goes without a warning.
[[nodiscard]] AcceptedSequencesRead read_accepted_sequences(std::filesystem::path path);

// The file's text: two-space indented, names in byte order, no final line break.
[[nodiscard]] std::string accepted_sequences_text(const std::map<std::string, std::uint64_t>& sequences);

// Before the first write after an unusable read, moves a regular file at the
// store's path to "<name>.damaged" (replacing an older one), once, and gives
// the line for the log; a pipe, folder or device is left where it is.
[[nodiscard]] std::optional<std::string> set_aside_unreadable_file(AcceptedSequences& store);

// Raises the server's sequence in memory first, then writes the whole map.
// The caller holds the store's lock. A failed write keeps the new value in
// memory; the next successful write stores it.
[[nodiscard]] std::expected<void, std::error_code> record_accepted_sequence(AcceptedSequences& store,
                                                                            const std::string& server,
                                                                            std::uint64_t sequence);

// Makes the writes since the last sync last through a power cut. Each write
// has its data on disk before its rename; the renames need their folder
// synced, once after all the writes of an answer rather than once per write,
// which would make a large answer slow. Nothing is done when nothing was
// written. The caller holds the store's lock.
[[nodiscard]] std::expected<void, std::error_code> sync_accepted_sequences(AcceptedSequences& store);

}  // namespace tarrow
