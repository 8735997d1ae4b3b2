#include "core/install/placing.hpp"

#include <map>
#include <system_error>
#include <unordered_set>
#include <utility>

namespace tarrow {
namespace {

constexpr std::uint32_t kProgramMode = 0755;
constexpr std::uint32_t kFileMode = 0644;

std::string ascii_lowered(std::string_view text) {
  std::string lowered(text);
  for (char& c : lowered) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return lowered;
}

std::unexpected<FileError> refused(FileErrorKind kind, std::errc code, const std::filesystem::path& path) {
  return std::unexpected(FileError{kind, static_cast<int>(code), path});
}

// Whether the client folder is there. It may be a link to a folder elsewhere
// (moved to another disk and linked back): that link is followed, here only,
// and everything placing deletes or writes lies below it.
FileResult<bool> client_folder_exists(const std::filesystem::path& folder) {
  const auto metadata = followed_file_metadata(folder);
  if (!metadata) {
    if (metadata.error().kind == FileErrorKind::not_found) return false;
    return std::unexpected(metadata.error());
  }
  if (metadata->kind != EntryKind::folder)
    return refused(FileErrorKind::not_a_folder, std::errc::not_a_directory, folder);
  return true;
}

// A folder below the client folder made now, or one already there as a real
// folder: a link in its place is refused, never followed.
FileResult<void> ensure_real_folder(const std::filesystem::path& folder) {
  auto created = create_folder(folder);
  if (created || created.error().kind != FileErrorKind::already_exists) return created;
  const auto metadata = file_metadata(folder);
  if (!metadata) return std::unexpected(metadata.error());
  if (metadata->kind != EntryKind::folder)
    return refused(FileErrorKind::not_a_folder, std::errc::not_a_directory, folder);
  return {};
}

FileResult<void> create_client_folder(const std::filesystem::path& folder) {
  // Above the client folder links are the user's business (a data folder on
  // another disk).
  std::error_code error;
  std::filesystem::create_directories(folder.parent_path(), error);
  if (error) return std::unexpected(FileError{FileErrorKind::other, error.value(), folder.parent_path()});
  auto created = create_folder(folder);
  if (created || created.error().kind != FileErrorKind::already_exists) return created;
  // A link that leads nowhere is there, yet no folder: refused as well.
  auto exists = client_folder_exists(folder);
  if (!exists) return std::unexpected(exists.error());
  if (!*exists) return refused(FileErrorKind::not_a_folder, std::errc::not_a_directory, folder);
  return {};
}

// Makes the folders between the client folder and a target one segment at a
// time, and refuses a segment that is a link or a file, so no write can be
// led out of the client folder.
FileResult<void> create_parent_folders_beneath(const std::filesystem::path& client_folder, std::string_view path) {
  std::filesystem::path folder = client_folder;
  for (auto slash = path.find('/'); slash != std::string_view::npos; slash = path.find('/')) {
    folder /= std::string(path.substr(0, slash));
    path.remove_prefix(slash + 1);
    if (auto made = ensure_real_folder(folder); !made) return made;
  }
  return {};
}

FileResult<void> delete_record(const std::filesystem::path& record) {
  auto removed = remove_file(record);
  if (!removed && removed.error().kind != FileErrorKind::not_found) return removed;
  return {};
}

// A listed file left where it is must not lie behind an entry the sweep
// deletes (a link to a folder): deleting it would take the file away and
// nothing would put it back. Refused before anything is deleted.
FileResult<void> keeps_every_file_left_in_place(const std::filesystem::path& client_folder,
                                                const std::vector<std::string>& unlisted, std::span<const File> files,
                                                const std::set<std::string, std::less<>>& to_place) {
  std::unordered_set<std::string_view> kept_folders;
  for (const File& file : files) {
    if (to_place.contains(file.path)) continue;
    const std::string_view path = file.path;
    for (auto slash = path.find('/'); slash != std::string_view::npos; slash = path.find('/', slash + 1)) {
      kept_folders.insert(path.substr(0, slash));
    }
  }
  for (const std::string& entry : unlisted) {
    if (kept_folders.contains(entry))
      return refused(FileErrorKind::not_a_folder, std::errc::not_a_directory, client_folder / entry);
  }
  return {};
}

FileResult<void> delete_entries(const std::filesystem::path& client_folder, const std::vector<std::string>& entries) {
  for (const std::string& entry : entries) {
    if (auto removed = remove_file(client_folder / entry); !removed) return removed;
  }
  return {};
}

std::map<std::string_view, std::size_t> placings_per_digest(std::span<const File> files,
                                                            const std::set<std::string, std::less<>>& to_place) {
  std::map<std::string_view, std::size_t> counts;
  for (const File& file : files) {
    if (to_place.contains(file.path)) ++counts[file.sha256];
  }
  return counts;
}

// Every path of a shared digest but the last gets a copy; the last takes
// the staged file itself, so nothing is copied more often than needed.
FileResult<void> place_files(const ServerFolder& paths, std::span<const File> files,
                             const std::set<std::string, std::less<>>& to_place) {
  auto remaining = placings_per_digest(files, to_place);
  for (const File& file : files) {
    if (!to_place.contains(file.path)) continue;
    const std::filesystem::path source = paths.staging / file.sha256;
    const std::filesystem::path target = paths.folder / file.path;
    if (auto made = create_parent_folders_beneath(paths.folder, file.path); !made) return made;
    const bool last = --remaining[file.sha256] == 0;
    auto placed = last ? rename_replacing(source, target) : copy_file_replacing(source, target);
    if (!placed) return placed;
    // Before stamping: a mode change leaves the last-write time alone, but
    // the record must describe the file as it will stay.
    const std::uint32_t mode = file.path == kClientProgramName ? kProgramMode : kFileMode;
    if (auto moded = set_file_mode(target, mode); !moded) return moded;
  }
  return {};
}

}  // namespace

FileResult<Record> place_build_in_folder(const ServerFolder& paths, std::string_view manifest_digest,
                                         std::string_view build, std::span<const File> files,
                                         const std::set<std::string, std::less<>>& paths_to_place) {
  // From here on the folder counts as not installed until the new record is in.
  if (auto deleted = delete_record(paths.record); !deleted) return std::unexpected(deleted.error());
  if (auto created = create_client_folder(paths.folder); !created) return std::unexpected(created.error());
  auto unlisted = sweep_unlisted_files(paths.folder, files);
  if (!unlisted) return std::unexpected(unlisted.error());
  if (auto kept = keeps_every_file_left_in_place(paths.folder, *unlisted, files, paths_to_place); !kept) {
    return std::unexpected(kept.error());
  }
  if (auto deleted = delete_entries(paths.folder, *unlisted); !deleted) return std::unexpected(deleted.error());
  if (auto removed = remove_empty_folders(paths.folder); !removed) return std::unexpected(removed.error());
  if (auto placed = place_files(paths, files, paths_to_place); !placed) return std::unexpected(placed.error());

  auto stamps = stamp_files(paths.folder, files);
  if (!stamps) return refused(FileErrorKind::other, std::errc::io_error, stamps.error());
  Record record{std::string(manifest_digest), std::string(build), 0, std::move(*stamps)};
  for (const File& file : files) record.size += file.size;

  // The record vouches for the placed content, so that content must reach
  // the disk first; one flush of the file system beats a sync per file.
  if (auto synced = sync_file_system(paths.folder); !synced) return std::unexpected(synced.error());
  if (auto written = write_file_replacing(paths.record, installed_record_json(record), ".part"); !written) {
    return std::unexpected(written.error());
  }
  // Leftover staged files are reused or cleared by a later install.
  std::error_code ignored;
  std::filesystem::remove_all(paths.staging, ignored);
  return record;
}

FileResult<std::vector<std::string>> sweep_unlisted_files(const std::filesystem::path& client_folder,
                                                          std::span<const File> files) {
  std::unordered_set<std::string> listed;
  listed.reserve(files.size());
  for (const File& file : files) listed.insert(ascii_lowered(file.path));

  auto exists = client_folder_exists(client_folder);
  if (!exists) return std::unexpected(exists.error());
  std::vector<std::string> unlisted;
  if (!*exists) return unlisted;

  std::vector<std::pair<std::filesystem::path, std::string>> stack{{client_folder, std::string()}};
  while (!stack.empty()) {
    auto [folder, prefix] = std::move(stack.back());
    stack.pop_back();
    auto entries = list_folder(folder);
    if (!entries) {
      if (entries.error().kind == FileErrorKind::not_found) continue;
      return std::unexpected(entries.error());
    }
    for (FolderEntry& entry : *entries) {
      // The name's own bytes, not a repaired form of them: the sweep's result
      // is what placing deletes, and a name that isn't UTF-8 is never listed.
      std::string relative = prefix + entry.name;
      if (entry.kind == EntryKind::folder) {
        stack.emplace_back(folder / entry.name, relative + "/");
      } else if (!listed.contains(ascii_lowered(relative))) {
        unlisted.push_back(std::move(relative));
      }
    }
  }
  return unlisted;
}

FileResult<void> remove_empty_folders(const std::filesystem::path& folder) {
  auto entries = list_folder(folder);
  if (!entries) return std::unexpected(entries.error());
  for (const FolderEntry& entry : *entries) {
    // Links to folders are entries like files: neither followed nor removed.
    if (entry.kind != EntryKind::folder) continue;
    const std::filesystem::path inner = folder / entry.name;
    if (auto emptied = remove_empty_folders(inner); !emptied) return emptied;
    auto left = list_folder(inner);
    if (!left) return std::unexpected(left.error());
    if (!left->empty()) continue;
    if (auto removed = remove_empty_folder(inner); !removed) return removed;
  }
  return {};
}

}  // namespace tarrow
