#include "app/shell/updater_service.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <fmt/format.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <system_error>
#include <utility>
#include <vector>

#include "app/platform/posix_process_spawner.hpp"
#include "app/shell/process_end.hpp"
#include "core/shell/files.hpp"
#include "core/update/update_signature.hpp"

namespace tarrow {
namespace {

constexpr std::string_view kPackageFolderPattern = "tarrow-launcher-update-XXXXXX";
// A fixed name: the offered version comes from the update host and is not
// fit to be a path.
constexpr std::string_view kPackageName = "tarrow-launcher-update.run";
constexpr std::string_view kPassiveArgument = "--passive";
constexpr mode_t kPrivateMode = 0700;

std::string system_error_text(int code) { return std::generic_category().message(code); }

// The check the update task made, made again on the bytes about to run.
std::expected<void, std::string> check_package(const PendingUpdate& update) {
  auto checked = check_update_signature(update.key, update.signature, update.bytes, update.version);
  if (!checked) {
    return std::unexpected(
        fmt::format("the package failed its signature check: {}", update_signature_error_text(checked.error())));
  }
  return {};
}

// The user's runtime folder can hold the package when it is an absolute path
// to a real folder of this user's that no one else may enter, on a file
// system that lets programs run.
bool runtime_folder_usable(const std::filesystem::path& folder) {
  struct stat info {};
  struct statvfs file_system {};
  return folder.is_absolute() && ::lstat(folder.c_str(), &info) == 0 && S_ISDIR(info.st_mode) &&
         info.st_uid == ::getuid() && (info.st_mode & 0077) == 0 && ::statvfs(folder.c_str(), &file_system) == 0 &&
         (file_system.f_flag & ST_NOEXEC) == 0;
}

std::filesystem::path package_base_folder(const UpdaterService::InstallHooks& hooks) {
  if (const char* runtime = std::getenv("XDG_RUNTIME_DIR"); runtime != nullptr && runtime_folder_usable(runtime)) {
    return runtime;
  }
  std::filesystem::path data = hooks.data_folder ? hooks.data_folder() : std::filesystem::path();
  std::error_code ignored;
  if (!data.empty()) std::filesystem::create_directories(data, ignored);
  return data;
}

// The package's own folder and file, removed again unless the package started.
class PrivatePackage {
 public:
  PrivatePackage() = default;
  PrivatePackage(const PrivatePackage&) = delete;
  PrivatePackage& operator=(const PrivatePackage&) = delete;
  ~PrivatePackage() {
    if (kept_) return;
    if (!file_.empty()) ::unlink(file_.c_str());
    if (!folder_.empty()) ::rmdir(folder_.c_str());
  }

  // A new folder of mode 0700 under `base` (mkdtemp never takes an existing
  // entry, a link included) holding a new file of mode 0700 with `bytes`.
  std::expected<void, std::string> write(const std::filesystem::path& base, std::string_view bytes) {
    std::string pattern = (base / kPackageFolderPattern).string();
    if (::mkdtemp(pattern.data()) == nullptr) {
      return std::unexpected(fmt::format("couldn't make the package's folder: {}", system_error_text(errno)));
    }
    folder_ = pattern;
    const UniqueFd folder(::open(folder_.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    // The umask may have taken bits from the folder's mode; it gets exactly 0700.
    if (!folder.is_open() || ::fchmod(folder.get(), kPrivateMode) != 0) {
      return std::unexpected(fmt::format("couldn't make the package's folder: {}", system_error_text(errno)));
    }
    const std::string name(kPackageName);
    UniqueFd file(
        ::openat(folder.get(), name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, kPrivateMode));
    if (!file.is_open()) {
      return std::unexpected(fmt::format("couldn't write the package: {}", system_error_text(errno)));
    }
    file_ = folder_ / name;
    if (::fchmod(file.get(), kPrivateMode) != 0) {
      return std::unexpected(fmt::format("couldn't write the package: {}", system_error_text(errno)));
    }
    if (auto written = write_all(file, bytes); !written) {
      return std::unexpected(fmt::format("couldn't write the package: {}", system_error_text(written.error().code)));
    }
    // Closed before it starts: a file still open for writing cannot be run.
    if (auto closed = file.close(); !closed) {
      return std::unexpected(fmt::format("couldn't write the package: {}", system_error_text(closed.error())));
    }
    return {};
  }

  [[nodiscard]] const std::filesystem::path& file() const { return file_; }
  // The started package runs from here; it is its to remove.
  void keep() { kept_ = true; }

 private:
  std::filesystem::path folder_;
  std::filesystem::path file_;
  bool kept_ = false;
};

}  // namespace

std::expected<void, std::string> UpdaterService::install_update_package(const PendingUpdate& update) {
  if (auto checked = check_package(update); !checked) return std::unexpected(checked.error());
  PrivatePackage package;
  if (auto written = package.write(package_base_folder(hooks_), update.bytes); !written) {
    return std::unexpected(written.error());
  }
  SpawnRequest request;
  request.program = package.file();
  request.arguments = {std::string(kPassiveArgument)};
  request.detachment = SpawnDetachment::detached;
  PosixProcessSpawner spawner;
  auto started = spawner.spawn(request);
  if (!started) return std::unexpected(std::string("couldn't start the package"));
  package.keep();
  // The clean-up comes once the package runs: a package that didn't start
  // leaves the launcher running with its log and single-instance claim.
  if (hooks_.clean_up) hooks_.clean_up();
  end_launcher_process(0);
}

}  // namespace tarrow
