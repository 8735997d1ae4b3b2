#include "core/shell/files.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <charconv>
#include <cstdint>
#include <limits>
#include <memory>
#include <optional>
#include <string_view>
#include <utility>

#include <fmt/format.h>

namespace tarrow {
namespace {

FileErrorKind kind_of_errno(int code) {
  switch (code) {
    case ENOENT: return FileErrorKind::not_found;
    case EACCES:
    case EPERM: return FileErrorKind::permission_denied;
    case EEXIST: return FileErrorKind::already_exists;
    case ENOTEMPTY: return FileErrorKind::not_empty;
    case ENOTDIR: return FileErrorKind::not_a_folder;
    case EISDIR: return FileErrorKind::is_a_folder;
    case ENOSPC:
    case EDQUOT: return FileErrorKind::no_space;
    default: return FileErrorKind::other;
  }
}

FileError error_from(int code, const std::filesystem::path& path) {
  // A call that failed without setting errno still failed.
  if (code == 0) code = EIO;
  return FileError{kind_of_errno(code), code, path};
}

// The failure the last call left in errno.
std::unexpected<FileError> failed(const std::filesystem::path& path) {
  return std::unexpected(error_from(errno, path));
}

FileResult<UniqueFd> open_file(const std::filesystem::path& path, int flags, mode_t mode = 0644) {
  int fd = -1;
  do {
    fd = ::open(path.c_str(), flags | O_CLOEXEC, mode);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) return failed(path);
  return UniqueFd(fd);
}

EntryKind kind_of_mode(mode_t mode) {
  if (S_ISREG(mode)) return EntryKind::file;
  if (S_ISDIR(mode)) return EntryKind::folder;
  if (S_ISLNK(mode)) return EntryKind::symbolic_link;
  return EntryKind::other;
}

// Unlinks a temporary unless it was handed over by a rename.
class TemporaryFile {
 public:
  explicit TemporaryFile(std::filesystem::path path) : path_(std::move(path)) {}
  TemporaryFile(const TemporaryFile&) = delete;
  TemporaryFile& operator=(const TemporaryFile&) = delete;
  ~TemporaryFile() {
    if (!path_.empty()) ::unlink(path_.c_str());
  }
  [[nodiscard]] const std::filesystem::path& path() const { return path_; }
  FileResult<void> rename_over(const std::filesystem::path& target) {
    auto renamed = rename_replacing(path_, target);
    if (renamed) path_.clear();
    return renamed;
  }

 private:
  std::filesystem::path path_;
};

// The data must be on disk before a rename makes it the only copy.
FileResult<void> sync_and_close(UniqueFd& fd, const std::filesystem::path& path) {
  if (::fsync(fd.get()) != 0) return failed(path);
  if (auto closed = fd.close(); !closed) return std::unexpected(error_from(closed.error(), path));
  return {};
}

FileResult<void> copy_contents(const UniqueFd& from, const std::filesystem::path& from_path, const UniqueFd& to,
                               const std::filesystem::path& to_path) {
  std::vector<char> buffer(std::size_t{1} << 16);
  for (;;) {
    const ssize_t count = ::read(from.get(), buffer.data(), buffer.size());
    if (count < 0 && errno == EINTR) continue;
    if (count < 0) return failed(from_path);
    if (count == 0) return {};
    auto written = write_all(to, std::string_view(buffer.data(), static_cast<std::size_t>(count)));
    if (!written) return std::unexpected(FileError{written.error().kind, written.error().code, to_path});
  }
}

FileResult<std::string> read_to_end(const UniqueFd& fd, const std::filesystem::path& path, std::uint64_t max_bytes) {
  std::string contents;
  char buffer[4096];
  for (;;) {
    const ssize_t count = ::read(fd.get(), buffer, sizeof buffer);
    if (count < 0 && errno == EINTR) continue;
    if (count < 0) return failed(path);
    if (count == 0) return contents;
    if (contents.size() + static_cast<std::size_t>(count) > max_bytes) {
      return std::unexpected(FileError{FileErrorKind::too_large, EFBIG, path});
    }
    contents.append(buffer, static_cast<std::size_t>(count));
  }
}

// A temporary name no other writer uses: another process has another id, and
// this one never hands out a counter value twice. O_EXCL catches a leftover
// of an earlier process that had the same id.
FileResult<std::pair<UniqueFd, std::filesystem::path>> create_unique_temporary(const std::filesystem::path& target,
                                                                               std::string_view suffix) {
  static std::atomic<std::uint64_t> counter{0};
  constexpr int kAttempts = 100;
  for (int attempt = 0;; ++attempt) {
    std::filesystem::path path = target;
    path += fmt::format(".{}.{}{}", ::getpid(), counter.fetch_add(1), suffix);
    auto fd = open_file(path, O_WRONLY | O_CREAT | O_EXCL);
    if (fd) return std::pair{std::move(*fd), std::move(path)};
    if (fd.error().kind != FileErrorKind::already_exists || attempt + 1 == kAttempts) {
      return std::unexpected(fd.error());
    }
  }
}

}  // namespace

UniqueFd& UniqueFd::operator=(UniqueFd&& other) noexcept {
  if (this != &other) reset(other.release());
  return *this;
}

int UniqueFd::release() { return std::exchange(fd_, -1); }

void UniqueFd::reset(int fd) {
  // Never retried on EINTR: Linux has closed the descriptor already.
  if (fd_ >= 0) ::close(fd_);
  fd_ = fd;
}

std::expected<void, int> UniqueFd::close() {
  if (fd_ < 0) return {};
  if (::close(release()) != 0 && errno != EINTR) return std::unexpected(errno);
  return {};
}

FileResult<UniqueFd> open_for_reading(const std::filesystem::path& path) { return open_file(path, O_RDONLY); }

FileResult<UniqueFd> open_for_writing(const std::filesystem::path& path, OpenForWriting mode) {
  switch (mode) {
    case OpenForWriting::truncate: return open_file(path, O_WRONLY | O_CREAT | O_TRUNC);
    case OpenForWriting::append: return open_file(path, O_WRONLY | O_CREAT | O_APPEND);
    case OpenForWriting::truncate_then_append: return open_file(path, O_WRONLY | O_CREAT | O_TRUNC | O_APPEND);
  }
  return std::unexpected(error_from(EINVAL, path));
}

FileResult<void> write_all(const UniqueFd& fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t written = ::write(fd.get(), bytes.data(), bytes.size());
    if (written < 0 && errno == EINTR) continue;
    if (written < 0) return std::unexpected(error_from(errno, {}));
    // No progress on a regular file means the disk is full.
    if (written == 0) return std::unexpected(error_from(ENOSPC, {}));
    bytes.remove_prefix(static_cast<std::size_t>(written));
  }
  return {};
}

// SIGPIPE goes to the thread that wrote, so blocking it there for the write
// and taking the one that write raised leaves every other thread as it was.
FileResult<void> write_to_pipe(const UniqueFd& fd, std::string_view bytes) {
  sigset_t pipe_signal;
  sigemptyset(&pipe_signal);
  sigaddset(&pipe_signal, SIGPIPE);
  sigset_t before;
  if (::pthread_sigmask(SIG_BLOCK, &pipe_signal, &before) != 0) return std::unexpected(error_from(EINVAL, {}));
  sigset_t pending;
  sigemptyset(&pending);
  const bool pending_before = ::sigpending(&pending) == 0 && sigismember(&pending, SIGPIPE) == 1;
  auto written = write_all(fd, bytes);
  if (!written && written.error().code == EPIPE && !pending_before) {
    const timespec no_wait{};
    while (::sigtimedwait(&pipe_signal, nullptr, &no_wait) < 0 && errno == EINTR) {
    }
  }
  ::pthread_sigmask(SIG_SETMASK, &before, nullptr);
  return written;
}

FileResult<std::size_t> read_some(const UniqueFd& fd, std::span<char> buffer, const std::filesystem::path& path) {
  for (;;) {
    const ssize_t count = ::read(fd.get(), buffer.data(), buffer.size());
    if (count < 0 && errno == EINTR) continue;
    if (count < 0) return failed(path);
    return static_cast<std::size_t>(count);
  }
}

FileResult<std::string> read_whole_file(const std::filesystem::path& path) {
  auto fd = open_for_reading(path);
  if (!fd) return std::unexpected(fd.error());
  return read_to_end(*fd, path, std::numeric_limits<std::uint64_t>::max());
}

FileResult<std::string> read_regular_file(const std::filesystem::path& path, std::uint64_t max_bytes) {
  auto fd = open_file(path, O_RDONLY | O_NONBLOCK);
  if (!fd) return std::unexpected(fd.error());
  struct stat info {};
  if (::fstat(fd->get(), &info) != 0) return failed(path);
  if (!S_ISREG(info.st_mode)) return std::unexpected(FileError{FileErrorKind::not_a_regular_file, EINVAL, path});
  if (static_cast<std::uint64_t>(info.st_size) > max_bytes) {
    return std::unexpected(FileError{FileErrorKind::too_large, EFBIG, path});
  }
  // The file may grow between fstat and read: the reader keeps the limit too.
  return read_to_end(*fd, path, max_bytes);
}

FileResult<void> append_line(const std::filesystem::path& path, std::string_view line) {
  auto fd = open_for_writing(path, OpenForWriting::append);
  if (!fd) return std::unexpected(fd.error());
  std::string text(line);
  text += '\n';
  if (auto written = write_all(*fd, text); !written) return std::unexpected(error_from(written.error().code, path));
  if (auto closed = fd->close(); !closed) return std::unexpected(error_from(closed.error(), path));
  return {};
}

namespace {

std::filesystem::path folder_of(const std::filesystem::path& target) {
  return target.has_parent_path() ? target.parent_path() : std::filesystem::path(".");
}

// Digits only: from_chars takes no sign for an unsigned number.
std::optional<std::uint64_t> decimal_number(std::string_view text) {
  std::uint64_t value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

// The writer's process id when `name` is a temporary of `target_name` with
// `suffix`: the target's name, ".", a process id, ".", a counter, the suffix.
std::optional<pid_t> temporary_writer(std::string_view name, std::string_view target_name, std::string_view suffix) {
  if (name.size() <= target_name.size() + suffix.size() || !name.starts_with(target_name) || !name.ends_with(suffix)) {
    return std::nullopt;
  }
  std::string_view numbers = name.substr(target_name.size(), name.size() - target_name.size() - suffix.size());
  if (!numbers.starts_with('.')) return std::nullopt;
  numbers.remove_prefix(1);
  const auto dot = numbers.find('.');
  if (dot == std::string_view::npos) return std::nullopt;
  const auto pid = decimal_number(numbers.substr(0, dot));
  if (!pid || !decimal_number(numbers.substr(dot + 1))) return std::nullopt;
  // Only a positive id is a process of its own; kill() reads 0 and below as groups.
  if (*pid == 0 || *pid > static_cast<std::uint64_t>(std::numeric_limits<pid_t>::max())) return std::nullopt;
  return static_cast<pid_t>(*pid);
}

// Signal 0 only asks whether the process exists; EPERM says it does, under
// another user. This process exists, so the temporaries of its own writes in
// flight on other threads stay.
bool writer_is_running(pid_t pid) { return ::kill(pid, 0) == 0 || errno == EPERM; }

// Removes the temporaries a killed writer of `target` left. Best effort: a
// folder that can't be read or an entry that can't be removed stops nothing.
void remove_abandoned_temporaries(const std::filesystem::path& target, std::string_view suffix) {
  const std::filesystem::path folder = folder_of(target);
  auto fd = open_file(folder, O_RDONLY | O_DIRECTORY);
  if (!fd) return;
  const std::unique_ptr<DIR, int (*)(DIR*)> stream(::fdopendir(fd->get()), &::closedir);
  if (!stream) return;
  const int folder_fd = fd->release();
  const std::string target_name = target.filename().string();
  std::vector<std::string> abandoned;
  for (const dirent* entry = ::readdir(stream.get()); entry != nullptr; entry = ::readdir(stream.get())) {
    const auto writer = temporary_writer(entry->d_name, target_name, suffix);
    if (writer && !writer_is_running(*writer)) abandoned.emplace_back(entry->d_name);
  }
  // Without AT_REMOVEDIR a folder of such a name is never removed.
  for (const std::string& name : abandoned) ::unlinkat(folder_fd, name.c_str(), 0);
}

}  // namespace

FileResult<void> sync_folder(const std::filesystem::path& folder) {
  auto fd = open_file(folder, O_RDONLY | O_DIRECTORY);
  if (!fd) return std::unexpected(fd.error());
  if (::fsync(fd->get()) != 0) return failed(folder);
  if (auto closed = fd->close(); !closed) return std::unexpected(error_from(closed.error(), folder));
  return {};
}

FileResult<void> write_file_replacing(const std::filesystem::path& target, std::string_view contents,
                                      std::string_view temporary_suffix, FolderSync folder_sync) {
  remove_abandoned_temporaries(target, temporary_suffix);
  auto created = create_unique_temporary(target, temporary_suffix);
  if (!created) return std::unexpected(created.error());
  auto& fd = created->first;
  TemporaryFile temporary(std::move(created->second));
  if (auto written = write_all(fd, contents); !written) {
    return std::unexpected(error_from(written.error().code, temporary.path()));
  }
  if (auto synced = sync_and_close(fd, temporary.path()); !synced) return synced;
  if (auto renamed = temporary.rename_over(target); !renamed) return renamed;
  if (folder_sync == FolderSync::by_caller) return {};
  return sync_folder(folder_of(target));
}

FileResult<void> copy_file_replacing(const std::filesystem::path& source, const std::filesystem::path& target) {
  auto from = open_for_reading(source);
  if (!from) return std::unexpected(from.error());
  struct stat info {};
  if (::fstat(from->get(), &info) != 0) return failed(source);
  // A fixed temporary name would be opened through a link of that name, and
  // would empty a file of that name that happens to sit beside the target.
  auto created = create_unique_temporary(target, ".copying");
  if (!created) return std::unexpected(created.error());
  auto& to = created->first;
  TemporaryFile temporary(std::move(created->second));
  // The umask applied at creation must not narrow the copy's permissions.
  if (::fchmod(to.get(), info.st_mode & 07777) != 0) return failed(temporary.path());
  if (auto copied = copy_contents(*from, source, to, temporary.path()); !copied) return copied;
  if (auto synced = sync_and_close(to, temporary.path()); !synced) return synced;
  return temporary.rename_over(target);
}

FileResult<void> rename_replacing(const std::filesystem::path& from, const std::filesystem::path& to) {
  if (::rename(from.c_str(), to.c_str()) != 0) return failed(to);
  return {};
}

FileResult<void> remove_empty_folder(const std::filesystem::path& folder) {
  if (::rmdir(folder.c_str()) != 0) {
    // POSIX lets rmdir say EEXIST for a folder that is not empty.
    if (errno == EEXIST) errno = ENOTEMPTY;
    return failed(folder);
  }
  return {};
}

FileResult<void> remove_file(const std::filesystem::path& path) {
  if (::unlink(path.c_str()) != 0) return failed(path);
  return {};
}

FileResult<void> create_folder(const std::filesystem::path& folder) {
  if (::mkdir(folder.c_str(), 0755) != 0) return failed(folder);
  return {};
}

FileResult<void> set_file_mode(const std::filesystem::path& path, std::uint32_t mode) {
  auto fd = open_file(path, O_RDONLY | O_NOFOLLOW | O_NONBLOCK);
  if (!fd) return std::unexpected(fd.error());
  struct stat info {};
  if (::fstat(fd->get(), &info) != 0) return failed(path);
  if (!S_ISREG(info.st_mode)) return std::unexpected(FileError{FileErrorKind::not_a_regular_file, EINVAL, path});
  if (::fchmod(fd->get(), static_cast<mode_t>(mode)) != 0) return failed(path);
  return {};
}

FileResult<std::vector<FolderEntry>> list_folder(const std::filesystem::path& folder) {
  auto fd = open_file(folder, O_RDONLY | O_DIRECTORY);
  if (!fd) return std::unexpected(fd.error());
  const std::unique_ptr<DIR, int (*)(DIR*)> stream(::fdopendir(fd->get()), &::closedir);
  if (!stream) return failed(folder);
  // The stream owns the descriptor from here.
  const int folder_fd = fd->release();
  std::vector<FolderEntry> entries;
  for (;;) {
    errno = 0;
    const dirent* entry = ::readdir(stream.get());
    if (entry == nullptr) {
      if (errno != 0) return failed(folder);
      break;
    }
    const std::string_view name = entry->d_name;
    if (name == "." || name == "..") continue;
    // d_type is DT_UNKNOWN on some file systems: ask the entry itself.
    struct stat info {};
    if (::fstatat(folder_fd, entry->d_name, &info, AT_SYMLINK_NOFOLLOW) != 0) return failed(folder / name);
    entries.push_back(FolderEntry{std::string(name), kind_of_mode(info.st_mode)});
  }
  std::sort(entries.begin(), entries.end(), [](const auto& a, const auto& b) { return a.name < b.name; });
  return entries;
}

FileResult<FileMetadata> file_metadata(const std::filesystem::path& path) {
  struct stat info {};
  if (::lstat(path.c_str(), &info) != 0) return failed(path);
  const auto since_epoch = std::chrono::seconds(info.st_mtim.tv_sec) + std::chrono::nanoseconds(info.st_mtim.tv_nsec);
  return FileMetadata{kind_of_mode(info.st_mode), static_cast<std::uint64_t>(info.st_size), FileTime(since_epoch)};
}

FileResult<FileMetadata> followed_file_metadata(const std::filesystem::path& path) {
  struct stat info {};
  if (::stat(path.c_str(), &info) != 0) return failed(path);
  // Nanoseconds in 64 signed bits reach about 292 years either side of 1970.
  constexpr std::int64_t kSecondsLimit = std::numeric_limits<std::int64_t>::max() / 1'000'000'000 - 1;
  if (info.st_mtim.tv_sec > kSecondsLimit || info.st_mtim.tv_sec < -kSecondsLimit) {
    return std::unexpected(FileError{FileErrorKind::other, EOVERFLOW, path});
  }
  const auto since_epoch = std::chrono::seconds(info.st_mtim.tv_sec) + std::chrono::nanoseconds(info.st_mtim.tv_nsec);
  return FileMetadata{kind_of_mode(info.st_mode), static_cast<std::uint64_t>(info.st_size), FileTime(since_epoch)};
}

FileResult<UniqueFd> open_own_file_for_writing(const std::filesystem::path& path) {
  // O_NONBLOCK keeps a pipe without a reader from holding the open (it fails
  // with ENXIO instead); on a regular file it changes nothing.
  constexpr int kFlags = O_WRONLY | O_CREAT | O_NOFOLLOW | O_NONBLOCK;
  auto fd = open_file(path, kFlags);
  if (fd) {
    struct stat info {};
    if (::fstat(fd->get(), &info) != 0) return failed(path);
    if (S_ISREG(info.st_mode) && info.st_nlink <= 1) {
      if (::ftruncate(fd->get(), 0) != 0) return failed(path);
      return fd;
    }
    fd->reset();
  } else if (fd.error().code != ELOOP && fd.error().code != ENXIO) {
    return fd;
  }
  // unlink refuses a folder, so a folder of that name is left to be an error.
  if (::unlink(path.c_str()) != 0 && errno != ENOENT) return failed(path);
  return open_file(path, kFlags | O_EXCL);
}

FileResult<UniqueFd> open_regular_file_for_reading(const std::filesystem::path& path) {
  auto fd = open_file(path, O_RDONLY | O_NOFOLLOW | O_NONBLOCK);
  if (!fd) {
    if (fd.error().code == ELOOP) return std::unexpected(FileError{FileErrorKind::not_a_regular_file, ELOOP, path});
    return fd;
  }
  struct stat info {};
  if (::fstat(fd->get(), &info) != 0) return failed(path);
  if (!S_ISREG(info.st_mode)) return std::unexpected(FileError{FileErrorKind::not_a_regular_file, EINVAL, path});
  return fd;
}

FileResult<void> sync_file_system(const std::filesystem::path& path) {
  auto fd = open_file(path, O_RDONLY | O_NONBLOCK);
  if (!fd) return std::unexpected(fd.error());
  if (::syncfs(fd->get()) != 0) return failed(path);
  return {};
}

}  // namespace tarrow
