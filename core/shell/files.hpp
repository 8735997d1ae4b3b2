#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <span>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

// The launcher's one door to the file system. The declarations are portable;
// each platform has its own source (files_posix.cpp here), picked by the build.
namespace tarrow {

enum class FileErrorKind {
  not_found,
  permission_denied,
  already_exists,
  not_empty,
  not_a_folder,
  is_a_folder,
  no_space,
  // Something other than a regular file: a pipe, a device, a folder.
  not_a_regular_file,
  // Larger than the reader's limit.
  too_large,
  other,
};

struct FileError {
  FileErrorKind kind = FileErrorKind::other;
  // The system's own error number, for a log line.
  int code = 0;
  std::filesystem::path path;

  [[nodiscard]] std::error_code error_code() const { return {code, std::generic_category()}; }
};

template <typename T>
using FileResult = std::expected<T, FileError>;

// Owns one open descriptor and closes it once.
class UniqueFd {
 public:
  UniqueFd() = default;
  explicit UniqueFd(int fd) : fd_(fd) {}
  UniqueFd(UniqueFd&& other) noexcept : fd_(other.release()) {}
  UniqueFd& operator=(UniqueFd&& other) noexcept;
  UniqueFd(const UniqueFd&) = delete;
  UniqueFd& operator=(const UniqueFd&) = delete;
  ~UniqueFd() { reset(); }

  [[nodiscard]] int get() const { return fd_; }
  [[nodiscard]] bool is_open() const { return fd_ >= 0; }
  [[nodiscard]] int release();
  void reset(int fd = -1);
  // Closes now and says whether the close itself failed, which for a file
  // just written can be the first sign that the data did not reach the disk.
  [[nodiscard]] std::expected<void, int> close();

 private:
  int fd_ = -1;
};

enum class OpenForWriting {
  // Creates the file or empties it.
  truncate,
  // Creates the file or keeps it; every write goes to its end.
  append,
  // Creates the file or empties it; every write goes to its end, so a log
  // shared with another writer keeps both writers' lines.
  truncate_then_append,
};

[[nodiscard]] FileResult<UniqueFd> open_for_reading(const std::filesystem::path& path);
// A new file gets mode 0644.
[[nodiscard]] FileResult<UniqueFd> open_for_writing(const std::filesystem::path& path, OpenForWriting mode);

// Writes every byte, retrying interrupted and short writes.
[[nodiscard]] FileResult<void> write_all(const UniqueFd& fd, std::string_view bytes);
// write_all for a pipe whose reader may have gone: that is an error with
// the code EPIPE, never a SIGPIPE that would end the process.
[[nodiscard]] FileResult<void> write_to_pipe(const UniqueFd& fd, std::string_view bytes);
// Reads what the file has next, up to the buffer's size, retrying an
// interrupted read; 0 at the end of the file.
[[nodiscard]] FileResult<std::size_t> read_some(const UniqueFd& fd, std::span<char> buffer,
                                                const std::filesystem::path& path);
[[nodiscard]] FileResult<std::string> read_whole_file(const std::filesystem::path& path);
// Reads a regular file of at most `max_bytes`. Opens without blocking, so a
// pipe or a device put at `path` can neither stall nor flood the caller.
[[nodiscard]] FileResult<std::string> read_regular_file(const std::filesystem::path& path, std::uint64_t max_bytes);

// Appends `line` and a newline in one write, so the lines of two writers do
// not interleave.
[[nodiscard]] FileResult<void> append_line(const std::filesystem::path& path, std::string_view line);

// Flushes a folder's entries to disk, so that a rename into it lasts through
// a power cut.
[[nodiscard]] FileResult<void> sync_folder(const std::filesystem::path& folder);

enum class FolderSync {
  // The target's folder is synced after the rename.
  after_rename,
  // The caller syncs the folder once after a run of writes (sync_folder).
  by_caller,
};

// Writes `contents` to a temporary file beside `target`, flushes it to disk
// and renames it over the target, so a reader never sees half a file and a
// failed write leaves the old file as it was. The temporary's name is
// `target`, ".", the process id, ".", a counter and `temporary_suffix`, made
// with O_EXCL, so two writers of one target never share a temporary. Before
// writing, the temporaries of `target` with that suffix whose writer process
// no longer runs are removed: a killed writer leaves its temporary behind.
// A failed folder sync is an error, though the new file is in place.
[[nodiscard]] FileResult<void> write_file_replacing(const std::filesystem::path& target, std::string_view contents,
                                                    std::string_view temporary_suffix = ".tmp",
                                                    FolderSync folder_sync = FolderSync::after_rename);

// Copies through a temporary beside `target` and renames it over the target;
// the copy keeps the source's permission bits. The temporary is made with a
// unique name and O_EXCL, so neither a link nor another file of that name
// beside the target is written through or lost.
[[nodiscard]] FileResult<void> copy_file_replacing(const std::filesystem::path& source,
                                                   const std::filesystem::path& target);
// Renames within one file system; an existing file at `target` is replaced.
[[nodiscard]] FileResult<void> rename_replacing(const std::filesystem::path& from, const std::filesystem::path& to);
// Removes a folder only when it is empty (FileErrorKind::not_empty otherwise).
[[nodiscard]] FileResult<void> remove_empty_folder(const std::filesystem::path& folder);
// Removes a file, or a symbolic link itself, never what a link leads to.
[[nodiscard]] FileResult<void> remove_file(const std::filesystem::path& path);
// Makes one folder (mode 0755 before the umask); already_exists when there is
// any entry of that name, a link included.
[[nodiscard]] FileResult<void> create_folder(const std::filesystem::path& folder);
// Sets the permission bits of a regular file without following a link at
// `path`; the last-write time stays as it was.
[[nodiscard]] FileResult<void> set_file_mode(const std::filesystem::path& path, std::uint32_t mode);

enum class EntryKind { file, folder, symbolic_link, other };

struct FolderEntry {
  std::string name;
  // A symbolic link is reported as itself, never as what it points to.
  EntryKind kind = EntryKind::other;

  bool operator==(const FolderEntry&) const = default;
};

// The entries of a folder without "." and "..", sorted by name.
[[nodiscard]] FileResult<std::vector<FolderEntry>> list_folder(const std::filesystem::path& folder);

using FileTime = std::chrono::time_point<std::chrono::system_clock, std::chrono::nanoseconds>;

struct FileMetadata {
  EntryKind kind = EntryKind::other;
  std::uint64_t size = 0;
  // To the nanosecond, as the file system keeps it.
  FileTime modified{};
};

// Of the entry itself: a symbolic link is not followed.
[[nodiscard]] FileResult<FileMetadata> file_metadata(const std::filesystem::path& path);
// Of what the path leads to: symbolic links are followed, so the kind is never
// symbolic_link. A time too far from 1970 for FileTime is an error, not a
// wrapped value.
[[nodiscard]] FileResult<FileMetadata> followed_file_metadata(const std::filesystem::path& path);

// Creates or empties a regular file of our own at `path`, and never writes
// through a link or waits on a pipe: the open follows no link and does not
// block, and any other entry of that name (a link, a pipe, a socket, a second
// name of another file) is removed and the file created anew. A folder of
// that name stays and is an error.
[[nodiscard]] FileResult<UniqueFd> open_own_file_for_writing(const std::filesystem::path& path);
// Opens a regular file for reading without following a link at `path` and
// without waiting on a pipe; anything else is not_a_regular_file.
[[nodiscard]] FileResult<UniqueFd> open_regular_file_for_reading(const std::filesystem::path& path);
// Writes everything cached for the file system that holds `path` to disk:
// one flush for many files, where a sync per file would wait on each.
[[nodiscard]] FileResult<void> sync_file_system(const std::filesystem::path& path);

}  // namespace tarrow
