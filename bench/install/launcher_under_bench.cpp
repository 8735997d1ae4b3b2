#include "launcher_under_bench.hpp"

#include <asio/co_spawn.hpp>
#include <asio/use_future.hpp>

#include "core/install/installs_state.hpp"
#include "core/lists/fetch.hpp"
#include "core/lists/installed_summary.hpp"
#include "core/lists/servers_state.hpp"
#include "core/shell/http_client.hpp"
#include "core/signin/access_token.hpp"

namespace tarrow::bench {
namespace {

constexpr std::string_view kToken = "bench-access-token";
constexpr std::string_view kInstallsEvent = "installs";

// The sign-in session of a signed-in user whose token never runs out.
class FixedToken final : public AccessTokenSource {
 public:
  asio::awaitable<AccessTokenResult> access_token() override { co_return std::string(kToken); }
};

template <class T>
T run_on(Runtime& runtime, asio::awaitable<T> task) {
  return asio::co_spawn(runtime.executor(), std::move(task), asio::use_future).get();
}

}  // namespace

BenchApp::BenchApp(Runtime& runtime, Settings settings) : runtime_(runtime) {
  Logger log = Logger::open(settings.log_path);
  launcher_.reset(new Launcher{std::move(settings), nullptr, nullptr, nullptr, nullptr, LockedLogger(std::move(log))});
}

void BenchApp::emit(std::string_view event, std::string) {
  if (event != kInstallsEvent || !launcher_->installs) return;
  // Called after the progress table has let go of its lock.
  const auto entries = launcher_->installs->progress.entries();
  const auto entry = entries.find(LauncherUnderBench::kServer);
  if (entry == entries.end()) return;
  const std::lock_guard lock(mutex_);
  const std::size_t phase = entry->second.phase.index();
  if (last_phase_ == phase) return;
  last_phase_ = phase;
  marks_.push_back({phase, BenchClock::now()});
}

void BenchApp::clear_phase_marks() {
  const std::lock_guard lock(mutex_);
  last_phase_.reset();
  marks_.clear();
}

std::vector<PhaseMark> BenchApp::phase_marks() {
  const std::lock_guard lock(mutex_);
  return marks_;
}

LauncherUnderBench::LauncherUnderBench(std::filesystem::path data_folder)
    : data_folder_(std::move(data_folder)), runtime_(), api_([](std::string_view token) -> std::optional<std::string> {
        if (token == kToken) return std::string("bench@example.com");
        return std::nullopt;
      }) {
  if (!api_.start() || !store_.start()) throw std::runtime_error("the loopback services couldn't start");
  Settings settings;
  settings.data_folder = data_folder_;
  settings.log_path = data_folder_ / "launcher.log";
  app_ = std::make_unique<BenchApp>(runtime_, std::move(settings));
  ServersStateParts parts{
      .endpoint = {api_.url("/lists"), api_client().value()},
      .installed_record = no_installed_records(),
      .list_key = ListKey::from_text(api_.list_key_text()).value(),
      .accepted = read_accepted_sequences(data_folder_ / "server-lists.json").store,
      .access_tokens = std::make_shared<FixedToken>(),
      .signed_in = [] { return true; },
  };
  Launcher& launcher = app_->state();
  launcher.servers = std::make_shared<ServersState>(*app_, std::move(parts));
  // The store client the launcher builds when its API is a loopback one.
  launcher.installs.reset(new InstallsState{
      .store = api_client().value(), .servers = launcher.servers, .progress = InstallProgress([this](std::string json) {
                                                                    app_->emit(kInstallsEvent, std::move(json));
                                                                  })});
}

LauncherUnderBench::~LauncherUnderBench() {
  runtime_.stop();
  store_.stop();
  api_.stop();
}

bool LauncherUnderBench::list_build(const StoredBuild& build) {
  dev::ListedServer server;
  server.server = std::string(kServer);
  server.group = std::string(kGroup);
  server.sequence = ++sequence_;
  server.address = "play.example:7777";
  server.cert_sha256 = std::string(64, 'c');
  server.running = dev::ListBuild{build.number, build.manifest, build.manifest_sha256};
  server.published_at = 1767225600;
  api_.set_answer(dev::ApiAnswer{{dev::signed_list(server)}, {store_.grant(kGroup)}, {}});
  const auto servers = app_->state().servers;
  const FetchOutcome outcome = run_on(runtime_, fetch_server_list(servers, std::string(kToken), servers->generation()));
  return outcome == FetchOutcome::answered;
}

InstallOutcome LauncherUnderBench::install(bool repair) {
  auto context = server_install_context(app_->state(), kServer, repair);
  if (!context) return InstallOutcome::Failed;
  return run_on(runtime_, install_build(*app_, std::move(*context)));
}

std::filesystem::path LauncherUnderBench::client_folder() const { return data_folder_ / "servers" / kServer; }

void LauncherUnderBench::remove_installation() const {
  const std::filesystem::path servers = data_folder_ / "servers";
  std::filesystem::remove_all(servers / kServer);
  std::filesystem::remove_all(servers / (std::string(kServer) + ".download"));
  std::filesystem::remove(servers / (std::string(kServer) + ".installed.json"));
}

}  // namespace tarrow::bench
