#include "signed_in_backend.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <limits>
#include <vector>

#include "api_server.hpp"
#include "app/platform/secret_credential_store.hpp"
#include "core/shell/app_context.hpp"
#include "core/shell/codec.hpp"
#include "core/signin/session.hpp"
#include "demo_builds.hpp"
#include "download_store.hpp"
#include "identity_server.hpp"

namespace tarrow::bench {
namespace {

// A loopback sign-in domain is taken only with a debug port, and a debug-port
// run keeps its login under a target of its own.
std::string login_target(int debug_port) {
  return sign_in_credential_target(debug_run_identifier(static_cast<std::uint16_t>(debug_port)));
}

// A loopback port that nothing listens on now.
int free_loopback_port() {
  const int socket = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (socket < 0) return 0;
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  int port = 0;
  if (::bind(socket, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
      ::getsockname(socket, reinterpret_cast<sockaddr*>(&address), &length) == 0) {
    port = ntohs(address.sin_port);
  }
  ::close(socket);
  return port;
}
constexpr std::string_view kAccount = "bench@example.test";
// A build's download takes this long over the paced store: well past the
// set-up and idle time of a round, so that the bar fills part way and moves
// while the round measures, and the install never finishes within it.
constexpr std::uint64_t kBuildDownloadSeconds = 100;

std::uint64_t build_bytes(const dev::DownloadStore& store, const std::vector<std::string>& paths) {
  std::uint64_t bytes = 0;
  for (const std::string& path : paths) bytes += store.body_size(path);
  return bytes;
}

// Paced by the smallest build, so that whichever card is pressed downloads
// for at least kBuildDownloadSeconds.
std::uint64_t slow_rate(const dev::DownloadStore& store, const std::vector<std::vector<std::string>>& builds) {
  std::uint64_t smallest = std::numeric_limits<std::uint64_t>::max();
  for (const auto& paths : builds) smallest = std::min(smallest, build_bytes(store, paths));
  return std::max<std::uint64_t>(1, smallest / kBuildDownloadSeconds);
}

}  // namespace

struct SignedInBackend::Services {
  dev::IdentityServer identity;
  dev::LauncherApiServer api{[this](std::string_view token) { return identity.account_of_access_token(token); }};
  dev::DownloadStore store;
  std::vector<dev::ListedServer> servers = dev::demo_servers();
  // The file paths of each running build.
  std::vector<std::vector<std::string>> builds;
  SecretCredentialStore credentials;
  int debug_port = free_loopback_port();
};

std::expected<std::unique_ptr<SignedInBackend>, std::string> SignedInBackend::start(bool pace_downloads) {
  auto services = std::make_unique<Services>();
  if (services->debug_port == 0 || !services->identity.start() || !services->api.start() || !services->store.start()) {
    return std::unexpected(std::string("couldn't start the loopback backend"));
  }
  dev::publish_demo_builds(services->store, services->servers);
  services->api.set_answer(dev::demo_answer(services->store, services->servers));
  for (const dev::ListedServer& server : services->servers) {
    if (!server.running) continue;
    std::vector<std::string>& paths = services->builds.emplace_back();
    for (const dev::BuildFile& file : dev::demo_build_files(server.running->number)) {
      paths.push_back(services->store.file_path(server.group, encode_hex(sha256(file.content))));
    }
  }
  if (pace_downloads) services->store.set_rate(slow_rate(services->store, services->builds));
  const std::string token = services->identity.issue_refresh_token(std::string(kAccount));
  if (!services->credentials.write(login_target(services->debug_port), token)) {
    return std::unexpected(std::string("couldn't store a login on the Secret Service"));
  }
  return std::unique_ptr<SignedInBackend>(new SignedInBackend(std::move(services)));
}

SignedInBackend::SignedInBackend(std::unique_ptr<Services> services) : services_(std::move(services)) {}

SignedInBackend::~SignedInBackend() {
  (void)services_->credentials.remove(login_target(services_->debug_port));
  services_->store.stop();
  services_->api.stop();
  services_->identity.stop();
}

Environment SignedInBackend::environment() const {
  return Environment{
      {"TARROW_LAUNCHER_DEBUG_PORT", std::to_string(services_->debug_port)},
      // A debug port alone keeps the window unmapped.
      {"TARROW_LAUNCHER_HEADLESS", "0"},
      {"TARROW_LAUNCHER_IDENTITY_URL", services_->identity.url()},
      {"TARROW_LAUNCHER_API_URL", services_->api.url()},
      {"TARROW_LAUNCHER_LIST_KEY", services_->api.list_key_text()},
  };
}

bool SignedInBackend::download_started() const {
  for (const auto& paths : services_->builds) {
    for (const std::string& path : paths) {
      if (services_->store.count(path).requests > 0) return true;
    }
  }
  return false;
}

bool SignedInBackend::download_finished() const {
  for (const auto& paths : services_->builds) {
    const bool all_sent = !paths.empty() && std::ranges::all_of(paths, [&](const std::string& path) {
      return services_->store.count(path).bytes >= services_->store.body_size(path);
    });
    if (all_sent) return true;
  }
  return false;
}

}  // namespace tarrow::bench
