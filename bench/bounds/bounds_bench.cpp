// The launcher's memory against peers that send without end: a ticket
// answer streamed as fast as loopback goes, one trickled past the exchange
// limit, and an update package sent without end. Prints the process's peak
// resident size (VmHWM) before and after each, and how each ended.
#include <fmt/format.h>

#include <asio/co_spawn.hpp>
#include <asio/use_future.hpp>
#include <chrono>
#include <fstream>
#include <future>
#include <memory>
#include <string>
#include <thread>

#include "api_server.hpp"
#include "core/play/play_state.hpp"
#include "core/play/ticket_exchange.hpp"
#include "core/shell/runtime.hpp"
#include "core/signin/access_token.hpp"
#include "core/update/updater.hpp"
#include "minisign_signer.hpp"
#include "update_host.hpp"

namespace {

using namespace std::chrono_literals;

// The process's peak resident set so far, in KiB.
long peak_kib() {
  std::ifstream status("/proc/self/status");
  std::string key;
  while (status >> key) {
    if (key == "VmHWM:") {
      long value = 0;
      status >> value;
      return value;
    }
    status.ignore(4096, '\n');
  }
  return -1;
}

class FixedToken final : public tarrow::AccessTokenSource {
 public:
  asio::awaitable<tarrow::AccessTokenResult> access_token() override { co_return std::string("bench-token"); }
};

void report(const char* what, long before, std::chrono::steady_clock::duration took, const std::string& ended) {
  const long after = peak_kib();
  fmt::print("{}: ended as {} after {} ms; peak RSS {} KiB before, {} KiB after, grew by {} KiB\n", what, ended,
             std::chrono::duration_cast<std::chrono::milliseconds>(took).count(), before, after, after - before);
}

void ticket_round(tarrow::Runtime& runtime, tarrow::dev::LauncherApiServer& api, tarrow::dev::TicketReply reply,
                  const char* what) {
  api.set_ticket_reply(reply);
  FixedToken tokens;
  const tarrow::TicketEndpoint endpoint = tarrow::ticket_endpoint(api.url()).value();
  auto cancel = std::make_shared<tarrow::HttpCancel>();
  const long before = peak_kib();
  const auto started = std::chrono::steady_clock::now();
  auto done =
      asio::co_spawn(runtime.executor(), tarrow::exchange_ticket(tokens, endpoint, "bench", cancel), asio::use_future);
  std::string ended;
  // The launcher's own exchange limit.
  if (done.wait_for(15s) == std::future_status::ready) {
    ended = std::string(tarrow::ticket_log_line(done.get().kind));
  } else {
    cancel->cancel();
    done.wait();
    ended = "the limit passed, request cancelled";
  }
  report(what, before, std::chrono::steady_clock::now() - started, ended);
}

}  // namespace

int main() {
  tarrow::Runtime runtime(2, 2);
  tarrow::dev::LauncherApiServer api([](std::string_view) { return std::optional<std::string>("bench"); });
  if (!api.start()) return 1;
  ticket_round(runtime, api, tarrow::dev::TicketReply::endless, "ticket answer without end");
  ticket_round(runtime, api, tarrow::dev::TicketReply::trickle, "ticket answer trickled past 15 s");
  const auto seen_end = std::chrono::steady_clock::now() + 5s;
  while (api.abandoned_ticket_streams() < 1 && std::chrono::steady_clock::now() < seen_end)
    std::this_thread::sleep_for(10ms);
  fmt::print("the launcher API saw {} trickled answer(s) lose their reader\n", api.abandoned_ticket_streams());

  tarrow::dev::MinisignSigner signer;
  tarrow::dev::UpdateHost host;
  if (!host.start()) return 1;
  tarrow::dev::UpdateOffer offer;
  offer.version = "9.0.0";
  offer.package = std::string(std::size_t{1} << 20, 'p');
  host.offer(signer, offer);
  host.set_rule({.endless = true});
  tarrow::UpdaterConfig config;
  config.insecure_transport = true;
  auto updater = tarrow::build_updater(config, host.manifest_url(), signer.public_key_text()).value();
  const long before = peak_kib();
  const auto started = std::chrono::steady_clock::now();
  auto downloaded =
      asio::co_spawn(runtime.executor(), updater.download(host.url(host.package_path()), nullptr), asio::use_future)
          .get();
  report("update package without end", before, std::chrono::steady_clock::now() - started,
         downloaded ? std::string("a whole package") : "couldn't download: " + downloaded.error().text);
  return 0;
}
