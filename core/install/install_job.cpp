#include "core/install/install_job.hpp"

#include <fmt/format.h>

#include <map>
#include <set>
#include <type_traits>
#include <unordered_set>
#include <vector>

#include "core/install/build_downloads.hpp"
#include "core/install/file_digest.hpp"
#include "core/install/install_source.hpp"
#include "core/install/installed_record.hpp"
#include "core/install/installs_state.hpp"
#include "core/install/manifest.hpp"
#include "core/install/placing.hpp"
#include "core/lists/servers_state.hpp"
#include "core/lists/servers_view.hpp"
#include "core/play/play_state.hpp"
#include "core/shell/app_handle.hpp"
#include "core/shell/codec.hpp"
#include "core/shell/files.hpp"
#include "core/shell/launcher.hpp"
#include "core/shell/runtime.hpp"
#include "core/shell/url.hpp"
#include "core/update/install_pending.hpp"

namespace tarrow {
namespace {

using Failure = std::unexpected<InstallFailure>;
using PathSet = std::set<std::string, std::less<>>;

constexpr std::string_view kModeWords[] = {"installing", "updating", "checking"};

InstallMode install_mode(const std::optional<Record>& record, const Build& build) {
  if (!record) return InstallMode::Install;
  return record->manifest_sha256 == build.manifest_sha256 ? InstallMode::Check : InstallMode::Update;
}

bool is_refusal(long status) { return status == 403 || status == 404; }
bool is_success(long status) { return status >= 200 && status <= 299; }

// One manifest request: the document, a refusal, or a failure kind.
struct ManifestAnswer {
  std::string body;
  bool refused = false;
};

asio::awaitable<std::expected<ManifestAnswer, InstallFailure>> request_manifest(HttpClient& store,
                                                                                const std::string& address,
                                                                                const std::string& cookies) {
  long status = 0;
  std::optional<std::uint64_t> stated;
  bool too_large = false;
  std::string body;
  HttpStream stream{
      .on_head =
          [&](const HttpResponse& head) {
            status = head.status;
            stated = head.stated_length();
            if (!is_success(status)) return false;
            too_large = stated && *stated > kManifestSizeCap;
            return !too_large;
          },
      .on_chunk =
          [&](std::string_view chunk) {
            too_large = body.size() + chunk.size() > kManifestSizeCap;
            if (too_large) return false;
            body.append(chunk);
            return true;
          },
  };
  HttpRequest request{.method = "GET", .url = address, .headers = {{"Cookie", cookies}}, .body = {}};
  const HttpResult result = co_await store.send_streamed(std::move(request), std::move(stream));
  if (too_large) co_return Failure(InstallFailure::ManifestDigest);
  if (status != 0 && is_refusal(status)) co_return ManifestAnswer{.body = {}, .refused = true};
  if (status != 0 && !is_success(status)) co_return Failure(InstallFailure::Unreachable);
  if (!result) co_return Failure(InstallFailure::Unreachable);
  if (stated && *stated != body.size()) co_return Failure(InstallFailure::Unreachable);
  co_return ManifestAnswer{.body = std::move(body), .refused = false};
}

// The manifest document, checked against the signed list before anything reads it.
asio::awaitable<std::expected<std::string, InstallFailure>> fetch_manifest(InstallsState& installs,
                                                                           InstallSourceCache& source,
                                                                           const InstallContext& context) {
  bool re_resolved = false;
  for (;;) {
    const SourceGrant taken = co_await install_source(source);
    if (!taken.grant) co_return Failure(static_cast<InstallFailure>(taken.status));
    const std::string prefix = fmt::format("clients/{}/", taken.grant->group);
    if (!context.build.manifest.starts_with(prefix)) co_return Failure(InstallFailure::ManifestDigest);
    const auto address = resolve_url_reference(
        taken.grant->base, std::string_view(context.build.manifest).substr(prefix.size()), CURLU_NON_SUPPORT_SCHEME);
    if (!address) co_return Failure(InstallFailure::ManifestDigest);
    auto answer = co_await request_manifest(*installs.store, *address, taken.grant->cookies);
    if (!answer) co_return Failure(answer.error());
    if (answer->refused) {
      if (re_resolved) co_return Failure(InstallFailure::FileRefused);
      re_resolved = true;
      const std::uint8_t status = co_await install_source_status(source, taken.generation);
      if (status != kGrantHeld) co_return Failure(static_cast<InstallFailure>(status));
      continue;
    }
    if (hex_digest_text(sha256(answer->body)) != context.build.manifest_sha256) {
      co_return Failure(InstallFailure::ManifestDigest);
    }
    co_return std::move(answer->body);
  }
}

std::expected<Manifest, InstallFailure> read_manifest(std::string_view document, std::uint64_t build) {
  auto manifest = read_manifest_value(document, build);
  if (manifest) return std::move(*manifest);
  return Failure(manifest.error() == ManifestError::newer_contract ? InstallFailure::NewerContract
                                                                   : InstallFailure::ManifestDamaged);
}

// The build's manifest. The document, up to 4 MiB, lives only in this
// frame, so it is gone before the survey and the downloads begin.
asio::awaitable<std::expected<Manifest, InstallFailure>> fetched_manifest(InstallsState& installs,
                                                                          InstallSourceCache& source,
                                                                          const InstallContext& context) {
  auto document = co_await fetch_manifest(installs, source, context);
  if (!document) co_return Failure(document.error());
  co_return read_manifest(*document, context.build.number);
}

// A job on the blocking pool that ends by an exception counts as a failed
// write, like any other error of its work.
template <class Work>
auto ending_as_file_error(Work work) {
  return [work = std::move(work)]() noexcept -> std::invoke_result_t<Work&> {
    try {
      return work();
    } catch (...) {
      return std::unexpected(FileError{});
    }
  };
}

// Only a regular file counts as staged. Any other entry of the name goes: a
// link would be hashed through and moved into the client folder as a link,
// a pipe would stall the hash, and a folder would block the staged name.
bool staged_file_exists(const std::filesystem::path& path) {
  const auto metadata = file_metadata(path);
  if (!metadata) return false;
  if (metadata->kind == EntryKind::file) return true;
  std::error_code ignored;
  std::filesystem::remove_all(path, ignored);
  return false;
}

// The first file of each distinct digest, and whether its staged file was there.
struct DigestEntry {
  const File* file = nullptr;
  bool staged = false;
};
using DigestMap = std::map<std::string, DigestEntry, std::less<>>;

// What the survey found: files present with the listed size, and the digests.
struct Survey {
  std::vector<const File*> present;
  DigestMap digests;
};

// Whether every folder on the way from the client folder to `path` is a real
// folder. Placing sweeps a link to a folder away as an entry of its own, so
// nothing behind one can count as already in place. `real` keeps the folders
// found real so far, so each is looked at once.
bool reached_through_real_folders(const std::filesystem::path& client_folder, std::string_view path,
                                  std::unordered_set<std::string>& real) {
  for (auto slash = path.find('/'); slash != std::string_view::npos; slash = path.find('/', slash + 1)) {
    const std::string folder(path.substr(0, slash));
    if (real.contains(folder)) continue;
    const auto metadata = file_metadata(client_folder / folder);
    if (!metadata || metadata->kind != EntryKind::folder) return false;
    real.insert(folder);
  }
  return true;
}

Survey survey_folders(const Manifest& manifest, const ServerFolder& paths) {
  Survey survey;
  std::unordered_set<std::string> real_folders;
  for (const File& file : manifest.files) {
    if (!reached_through_real_folders(paths.folder, file.path, real_folders)) continue;
    std::error_code error;
    const auto size = std::filesystem::file_size(paths.folder / file.path, error);
    if (!error && size == file.size) survey.present.push_back(&file);
  }
  for (const File& file : manifest.files) {
    if (survey.digests.contains(file.sha256)) continue;
    survey.digests.emplace(file.sha256, DigestEntry{&file, staged_file_exists(paths.staging / file.sha256)});
  }
  return survey;
}

std::uint64_t checking_total(const Survey& survey) {
  std::uint64_t total = 0;
  for (const File* file : survey.present) total += file->size;
  for (const auto& [digest, entry] : survey.digests) {
    if (entry.staged) total += entry.file->size;
  }
  return total;
}

ChunkCounter progress_of(InstallsState& installs, const std::string& server) {
  return [&installs, server](std::uint64_t bytes) { installs.progress.add_install_progress(server, bytes); };
}

// The paths whose file in the client folder is not proven correct by its digest.
asio::awaitable<PathSet> paths_to_place(Runtime& runtime, InstallsState& installs, const InstallContext& context,
                                        const Manifest& manifest, const Survey& survey) {
  PathSet verified;
  for (const File* file : survey.present) {
    if (co_await file_matches_digest(runtime, context.paths.folder / file->path, file->sha256,
                                     progress_of(installs, context.server))) {
      verified.insert(file->path);
    }
  }
  PathSet to_place;
  for (const File& file : manifest.files) {
    if (!verified.contains(file.path)) to_place.insert(file.path);
  }
  co_return to_place;
}

// With every file correct, the install may be over already.
asio::awaitable<std::expected<bool, InstallFailure>> folder_already_current(Runtime& runtime,
                                                                            const InstallContext& context,
                                                                            const Manifest& manifest) {
  const auto& paths = context.paths;
  auto unlisted = co_await runtime.run_blocking(
      ending_as_file_error([&] { return sweep_unlisted_files(paths.folder, manifest.files); }));
  if (!unlisted) co_return Failure(InstallFailure::WriteFailed);
  if (!unlisted->empty()) co_return false;
  const auto record = read_installed_record(paths.record);
  if (!record || !installed_record_matches(*record, paths.folder, context.build.manifest_sha256)) co_return false;
  std::error_code ignored;
  std::filesystem::remove_all(paths.staging, ignored);
  co_return true;
}

// Which contents must be fetched; staged ones count once their digest holds.
asio::awaitable<std::vector<FetchItem>> fetch_list(Runtime& runtime, InstallsState& installs,
                                                   const InstallContext& context, const Manifest& manifest,
                                                   const Survey& survey, const PathSet& to_place) {
  std::set<std::string_view> needed;
  for (const File& file : manifest.files) {
    if (to_place.contains(file.path)) needed.insert(file.sha256);
  }
  std::vector<FetchItem> items;
  for (const auto& [digest, entry] : survey.digests) {
    if (!needed.contains(digest)) {
      installs.progress.add_install_progress(context.server, entry.staged ? entry.file->size : 0);
      continue;
    }
    if (entry.staged && co_await file_matches_digest(runtime, context.paths.staging / digest, digest,
                                                     progress_of(installs, context.server))) {
      continue;
    }
    items.push_back(FetchItem{.digest = digest, .size = entry.file->size});
  }
  co_return items;
}

std::uint64_t fetch_total(const std::vector<FetchItem>& items) {
  std::uint64_t total = 0;
  for (const auto& item : items) total += item.size;
  return total;
}

// A game of the server running from the folder holds the placing back.
asio::awaitable<void> wait_for_games_to_close(InstallsState& installs, PlayState* play, const std::string& server) {
  if (play == nullptr) co_return;
  for (;;) {
    {
      auto games = play->lock_play_state();
      if (!games->games.contains(server)) co_return;
    }
    installs.progress.set_install_state(server, WaitingForGamePhase{});
    asio::steady_timer timer(co_await asio::this_coro::executor, installs.game_check_interval);
    co_await timer.async_wait(asio::use_awaitable);
  }
}

void publish_servers_now(Launcher& launcher) {
  if (!launcher.servers) return;
  publish_servers(*launcher.servers, launcher.servers->lock_data());
}

}  // namespace

std::optional<InstallContext> server_install_context(Launcher& launcher, std::string_view server, bool repair) {
  if (!launcher.servers) return std::nullopt;
  auto entry = launcher.servers->find_server(server);
  if (!entry || !entry->running) return std::nullopt;
  auto paths = server_folder(launcher.settings.data_folder, server);
  if (!paths) return std::nullopt;
  return InstallContext{.server = std::string(server),
                        .group = entry->group,
                        .build = *entry->running,
                        .paths = std::move(*paths),
                        .repair = repair};
}

std::string_view install_failure_log_line(InstallFailure kind) {
  switch (kind) {
    case InstallFailure::NoPermission: return "install: no download permission for the server's group";
    case InstallFailure::Unreachable: return "install: couldn't reach the store or the launcher API";
    case InstallFailure::ManifestDigest: return "install: the manifest's digest isn't the signed list's";
    case InstallFailure::ManifestDamaged: return "install: the manifest is damaged";
    case InstallFailure::NewerContract: return "install: the build needs a newer launcher contract";
    case InstallFailure::FileRefused: return "install: the store refused a file the manifest names";
    case InstallFailure::FileMismatch: return "install: a fetched file didn't match the manifest";
    case InstallFailure::WriteFailed: return "install: couldn't write the client folder";
  }
  return "install: couldn't write the client folder";
}

asio::awaitable<std::expected<void, InstallFailure>> run_install(Runtime& runtime,
                                                                 std::shared_ptr<InstallsState> installs,
                                                                 std::shared_ptr<PlayState> play,
                                                                 const InstallContext& context) {
  InstallSourceCache source(installs, context.group);
  auto manifest = co_await fetched_manifest(*installs, source, context);
  if (!manifest) co_return Failure(manifest.error());

  const ServerFolder& paths = context.paths;
  std::error_code created_error;
  std::filesystem::create_directories(paths.staging, created_error);
  if (created_error) co_return Failure(InstallFailure::WriteFailed);
  const Survey survey = survey_folders(*manifest, paths);
  installs->progress.set_install_state(context.server, CheckingPhase{.done = 0, .total = checking_total(survey)});
  const PathSet to_place = co_await paths_to_place(runtime, *installs, context, *manifest, survey);
  if (to_place.empty()) {
    auto current = co_await folder_already_current(runtime, context, *manifest);
    if (!current) co_return Failure(current.error());
    if (*current) co_return std::expected<void, InstallFailure>{};
  }

  auto items = co_await fetch_list(runtime, *installs, context, *manifest, survey, to_place);
  installs->progress.set_install_state(
      context.server, DownloadingPhase{.done = 0, .total = fetch_total(items), .since = InstallClock::now()});
  auto downloaded =
      co_await download_build_files(runtime, *installs, source, paths.staging, context.server, std::move(items));
  if (!downloaded) co_return Failure(downloaded.error());

  co_await wait_for_games_to_close(*installs, play.get(), context.server);
  installs->progress.set_install_state(context.server, PlacingPhase{});
  auto placed = co_await runtime.run_blocking(ending_as_file_error([&] {
    return place_build_in_folder(paths, context.build.manifest_sha256, manifest->build, manifest->files, to_place);
  }));
  if (!placed) co_return Failure(InstallFailure::WriteFailed);
  co_return std::expected<void, InstallFailure>{};
}

asio::awaitable<InstallOutcome> install_build(AppHandle& app, InstallContext context) {
  Launcher& launcher = *app.launcher();
  const std::shared_ptr<InstallsState> installs = launcher.installs;
  const auto record = read_installed_record(context.paths.record);
  const InstallMode mode = install_mode(record, context.build);
  std::function<bool()> quick_check;
  if (!context.repair && record) {
    quick_check = [&] {
      return installed_record_matches(*record, context.paths.folder, context.build.manifest_sha256);
    };
  }
  const InstallClaim claim = installs->progress.begin_install(context.server, context.build.number, mode, quick_check);
  InstallOutcome outcome = InstallOutcome::Busy;
  if (claim == InstallClaim::already_correct) outcome = InstallOutcome::Ready;
  if (claim == InstallClaim::claimed) {
    write_log_line(launcher, fmt::format("install: {} to build {} for {}", kModeWords[static_cast<int>(mode)],
                                         context.build.number, context.server));
    const auto result = co_await run_install(app.runtime(), installs, launcher.play, context);
    if (result) {
      write_log_line(launcher, fmt::format("install: {} holds build {}", context.server, context.build.number));
      installs->progress.finish_install(context.server);
      outcome = InstallOutcome::Ready;
    } else {
      write_log_line(launcher, install_failure_log_line(result.error()));
      installs->progress.fail_install(context.server, result.error());
      outcome = InstallOutcome::Failed;
    }
  }
  publish_servers_now(launcher);
  co_return outcome;
}

asio::awaitable<void> install_task(AppHandle& app, InstallContext context) {
  (void)co_await install_build(app, std::move(context));
  install_pending_update(app);
}

}  // namespace tarrow
