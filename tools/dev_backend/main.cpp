// The development backend: loopback stand-ins for the outside services, for
// tools/run-dev.sh. Prints each service's address and runs until stopped.
// With --state-folder it keeps its keys, refresh tokens and list sequences
// there, so a launcher's stored login and list key stay good across runs.
// With --offer-update its update host offers a release newer than this build.
// With --store-rate the download store's bodies and the update package go out
// at that many bytes a second, so a demo install shows its progress.
#include <signal.h>

#include <fmt/format.h>
#include <charconv>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "api_server.hpp"
#include "backend_state.hpp"
#include "demo_builds.hpp"
#include "download_store.hpp"
#include "identity_server.hpp"
#include "update_host.hpp"

namespace {

using tarrow::dev::BackendState;

struct Options {
  int identity_port = 0;
  int api_port = 0;
  int store_port = 0;
  std::string address_file;
  std::string state_folder;
  bool offer_update = false;
  std::uint64_t store_rate = 0;
};

bool read_rate(std::string_view text, std::uint64_t& rate) {
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), rate);
  return error == std::errc{} && end == text.data() + text.size();
}

bool read_options(int argc, char** argv, Options& options) {
  for (int i = 1; i < argc; ++i) {
    const std::string_view argument = argv[i];
    if (argument == "--identity-port" && i + 1 < argc) {
      options.identity_port = std::atoi(argv[++i]);
    } else if (argument == "--api-port" && i + 1 < argc) {
      options.api_port = std::atoi(argv[++i]);
    } else if (argument == "--store-port" && i + 1 < argc) {
      options.store_port = std::atoi(argv[++i]);
    } else if (argument == "--address-file" && i + 1 < argc) {
      options.address_file = argv[++i];
    } else if (argument == "--state-folder" && i + 1 < argc) {
      options.state_folder = argv[++i];
    } else if (argument == "--store-rate" && i + 1 < argc) {
      if (!read_rate(argv[++i], options.store_rate)) return false;
    } else if (argument == "--offer-update") {
      options.offer_update = true;
    } else {
      return false;
    }
  }
  return true;
}

void say(std::string_view message) { std::fputs(fmt::format("tarrow-dev-backend: {}\n", message).c_str(), stderr); }

// Writes the state each time the sign-in domain's part changes. Each write
// takes the domain's state as it is then, under one lock, so the last write
// always holds the latest state.
class StateKeeper {
 public:
  StateKeeper(std::filesystem::path file, BackendState state) : file_(std::move(file)), state_(std::move(state)) {}

  void watch(const tarrow::dev::IdentityServer& identity) { identity_ = &identity; }

  bool write() {
    std::lock_guard lock(mutex_);
    if (identity_ != nullptr) state_.identity = identity_->state();
    auto written = tarrow::dev::write_backend_state(file_, state_);
    if (!written) say(fmt::format("couldn't write the state to {}: {}", file_.string(), written.error().detail));
    return written.has_value();
  }

 private:
  std::filesystem::path file_;
  const tarrow::dev::IdentityServer* identity_ = nullptr;
  std::mutex mutex_;
  BackendState state_;
};

// The state kept in `folder`, a fresh one when there is none yet; nullopt,
// with the reason said, when the folder or its file can't be used. A damaged
// file stops the backend rather than being replaced: starting fresh would
// silently sign out every launcher that used this backend and change the
// list key, which is what keeping the state is for.
std::optional<BackendState> load_state(const std::filesystem::path& folder) {
  std::error_code error;
  std::filesystem::create_directories(folder, error);
  // The refresh tokens and the list's private key are secrets.
  if (!error) std::filesystem::permissions(folder, std::filesystem::perms::owner_all, error);
  if (error) {
    say(fmt::format("couldn't make the state folder {}: {}", folder.string(), error.message()));
    return std::nullopt;
  }
  const std::filesystem::path file = folder / tarrow::dev::kStateFileName;
  auto kept = tarrow::dev::read_backend_state(file);
  if (!kept) {
    const bool damaged = kept.error().kind == tarrow::dev::StateFailure::damaged;
    say(fmt::format("the state in {} is {} ({}); remove it to start with a fresh state", file.string(),
                    damaged ? "damaged" : "unreadable", kept.error().detail));
    return std::nullopt;
  }
  if (*kept) {
    say(fmt::format("state from {}: {} refresh tokens", file.string(), (*kept)->identity.refresh_tokens.size()));
    return std::move(**kept);
  }
  say(fmt::format("no state in {} yet: starting with a fresh one", file.string()));
  BackendState fresh;
  fresh.list_private_key = tarrow::dev::ListSigner().private_key();
  return fresh;
}

void write_address_file(const std::string& path, const std::string& addresses) {
  // Renamed into place, so a script that polls for the file reads it whole.
  const std::string temporary = path + ".tmp";
  std::ofstream(temporary) << addresses;
  std::error_code error;
  std::filesystem::rename(temporary, path, error);
  if (error) say("couldn't write the address file");
}

}  // namespace

int main(int argc, char** argv) {
  Options options;
  if (!read_options(argc, argv, options)) {
    std::fputs(
        "usage: tarrow-dev-backend [--identity-port PORT] [--api-port PORT] [--store-port PORT] [--address-file PATH] "
        "[--state-folder PATH] [--offer-update] [--store-rate BYTES_PER_SECOND]\n",
        stderr);
    return 2;
  }
  sigset_t stop_signals;
  sigemptyset(&stop_signals);
  sigaddset(&stop_signals, SIGINT);
  sigaddset(&stop_signals, SIGTERM);
  // Blocked before any server thread starts, so only sigwait below sees them.
  pthread_sigmask(SIG_BLOCK, &stop_signals, nullptr);

  // Without a state folder every run is a new backend, as in the tests.
  std::optional<BackendState> state = BackendState{};
  state->list_private_key = tarrow::dev::ListSigner().private_key();
  if (!options.state_folder.empty()) state = load_state(options.state_folder);
  if (!state) return 1;
  auto signer = tarrow::dev::ListSigner::from_private_key(state->list_private_key);
  if (!signer) {
    say("the state's list key is not an Ed25519 key; remove the state to start with a fresh one");
    return 1;
  }
  if (!tarrow::dev::demo_client_program()) {
    say(fmt::format("couldn't read the demo builds' game client at {}; build the target tarrow-game-client",
                    tarrow::dev::demo_client_program_path()));
    return 1;
  }
  // The demo builds are made anew at each start, the same bytes each time
  // while the game client is the same build, so the digests on the kept
  // lists stay right; a list whose builds changed goes out one sequence up.
  std::vector<tarrow::dev::ListedServer> servers = tarrow::dev::demo_servers(state->list_sequences);
  tarrow::dev::DownloadStore store;
  store.set_rate(options.store_rate);
  tarrow::dev::publish_demo_builds(store, servers);
  tarrow::dev::settle_list_sequences(servers, *state);

  std::optional<StateKeeper> keeper;
  if (!options.state_folder.empty()) {
    keeper.emplace(std::filesystem::path(options.state_folder) / tarrow::dev::kStateFileName, *state);
  }
  tarrow::dev::IdentityServerOptions identity_options;
  identity_options.serve_landing_page = true;
  identity_options.state = state->identity;
  if (keeper) identity_options.state_changed = [&keeper] { keeper->write(); };
  tarrow::dev::IdentityServer identity(identity_options);
  if (keeper) {
    keeper->watch(identity);
    if (!keeper->write()) return 1;
  }
  if (!identity.start(options.identity_port)) {
    say("couldn't listen for the sign-in domain");
    return 1;
  }
  // The launcher API takes only access tokens that this sign-in domain issued.
  tarrow::dev::LauncherApiServer api(
      [&identity](std::string_view token) { return identity.account_of_access_token(token); }, std::move(*signer));
  if (!api.start(options.api_port)) {
    say("couldn't listen for the launcher API");
    return 1;
  }
  if (!store.start(options.store_port)) {
    say("couldn't listen for the download store");
    return 1;
  }
  api.set_answer(tarrow::dev::demo_answer(store, servers));
  tarrow::dev::DemoUpdateHost updates;
  if (!updates.start(options.offer_update, options.store_rate)) {
    say("couldn't listen for the update host");
    return 1;
  }
  const std::string addresses = fmt::format("identity={}\napi={}\nstore={}\nlist_key={}\n", identity.url(), api.url(),
                                            store.url(), api.list_key_text()) +
                                updates.address_lines();
  std::fputs(addresses.c_str(), stdout);
  std::fflush(stdout);
  if (!options.address_file.empty()) write_address_file(options.address_file, addresses);

  int received = 0;
  sigwait(&stop_signals, &received);
  updates.stop();
  store.stop();
  api.stop();
  identity.stop();
  return 0;
}
