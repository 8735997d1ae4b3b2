#include "core/play/ticket_session.hpp"

#include <chrono>
#include <utility>

#include "build_settings.hpp"
#include "core/play/client_end.hpp"
#include "core/play/play_state.hpp"
#include "core/play/play_view.hpp"
#include "core/play/ticket_exchange.hpp"
#include "core/play/ticket_pipe.hpp"
#include "core/shell/app_handle.hpp"
#include "core/shell/url.hpp"

namespace tarrow {
namespace {

constexpr unsigned int kUrlFlags = CURLU_NON_SUPPORT_SCHEME;

// Steps 3 to 5 of a session: read the client's line, answer it when it asks,
// and close both pipe ends.
TicketOutcome answer_client(ClientHandover& handover, const std::string& server,
                            const std::shared_ptr<PlayState>& play) {
  const std::string line = read_client_line(handover.from_client);
  handover.from_client.reset();
  TicketOutcome outcome;
  if (is_ticket_request(line)) {
    outcome = fetch_ticket(play, server);
    // A client that stopped reading gets nothing; that is its loss alone.
    if (const auto answer = ticket_answer_line(outcome)) (void)write_to_pipe(handover.to_client, *answer);
  }
  handover.to_client.reset();
  return outcome;
}

void record_client_end(PlayState& play, const std::string& server, ClientEnd end) {
  PlayView view;
  {
    auto games = play.lock_play_state();
    if (games->running > 0) --games->running;
    if (const auto entry = games->games.find(server); entry != games->games.end()) {
      if (entry->second <= 1) {
        games->games.erase(entry);
      } else {
        --entry->second;
      }
    }
    if (end == ClientEnd::ClosedAtStart) games->problem = PlayProblem::ClosedAtStart;
    ++games->revision;
    view = build_play_view(*games);
  }
  publish_play(play.app(), view);
}

}  // namespace

std::expected<TicketEndpoint, std::string> ticket_endpoint(const std::optional<std::string>& base) {
  const std::string address = base.value_or(std::string(build::kApiBase));
  if (!parse_curl_url(address, kUrlFlags)) return std::unexpected("the launcher API's address");
  auto url = resolve_url_reference(address, "/ticket", kUrlFlags);
  if (!url) return std::unexpected("a path under the base");
  HttpClientConfig config = api_client_builder();
  // Plain HTTP only for the loopback override of a scripted run.
  config.https_only = !base.has_value();
  auto client = HttpClient::build(config);
  if (!client) return std::unexpected(std::move(client.error().message));
  return TicketEndpoint{std::move(*url), std::move(*client)};
}

void run_ticket_session(HandoverReceiver receiver, std::string server, std::shared_ptr<PlayState> play) {
  std::optional<ClientHandover> handover = receiver.receive();
  // The start failed: the play task has said so already.
  if (!handover) return;
  const auto started = std::chrono::steady_clock::now();
  const TicketOutcome outcome = answer_client(*handover, server, play);
  log_line(play->app(), ticket_log_line(outcome.kind));

  const auto exit_code = handover->process->wait();
  const auto ran = std::chrono::steady_clock::now() - started;
  const ClientEnd end = client_end_of(exit_code, ran, outcome.kind, play->timings().closed_at_start_within);
  log_line(play->app(), client_end_log_line(end));
  record_client_end(*play, server, end);
}

}  // namespace tarrow
