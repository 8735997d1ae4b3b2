#include "core/play/ticket_exchange.hpp"

#include <asio/co_spawn.hpp>
#include <asio/use_future.hpp>
#include <future>
#include <utility>

#include "core/play/play_state.hpp"
#include "core/shell/app_handle.hpp"
#include "core/shell/json_document.hpp"
#include "core/shell/json_writer.hpp"
#include "core/shell/runtime.hpp"
#include "core/signin/access_token.hpp"
#include "core/signin/oauth.hpp"

namespace tarrow {
namespace {

struct Received {
  std::optional<long> status;
  std::string body;
};

bool gives_no_answer(long status) { return status == 429 || (status >= 500 && status <= 599); }

// Made outside any coroutine: g++ 12 destroys the captures of a lambda made
// in a co_await expression twice (GCC PR 100611, PR 99576).
HttpStream collect_into(std::shared_ptr<Received> received) {
  HttpStream stream;
  stream.on_head = [received](const HttpResponse& head) {
    received->status = head.status;
    // Only the status of these counts; their bodies are not read.
    return !gives_no_answer(head.status) && head.status != 401;
  };
  stream.on_chunk = [received](std::string_view chunk) {
    received->body.append(chunk);
    return true;
  };
  return stream;
}

HttpRequest ticket_request(const std::string& url, const std::string& access_token, std::string_view server,
                           std::shared_ptr<HttpCancel> cancel) {
  std::string body = "{\"server\":";
  append_json_string(body, server);
  body += '}';
  return HttpRequest{.method = "POST",
                     .url = url,
                     .headers = {{"Authorization", "Bearer " + access_token}, {"Content-Type", "application/json"}},
                     .body = std::move(body),
                     .max_body_bytes = kTicketAnswerLimit,
                     .cancel = std::move(cancel)};
}

TicketOutcome outcome(TicketOutcomeKind kind) { return TicketOutcome{kind, {}}; }

TicketOutcome refusal_outcome(const std::optional<std::string>& body) {
  const auto code = body ? parse_refusal(*body) : std::nullopt;
  if (code == "unknown-server") return outcome(TicketOutcomeKind::UnknownServer);
  if (code == "needs-subscription") return outcome(TicketOutcomeKind::NeedsSubscription);
  return outcome(TicketOutcomeKind::Unexpected);
}

// Holds the play state, and with it the endpoint and the token source, for
// as long as the exchange runs, which may be past the limit.
asio::awaitable<TicketOutcome> owned_exchange(std::shared_ptr<PlayState> play, std::string server,
                                              std::shared_ptr<HttpCancel> cancel) {
  co_return co_await exchange_ticket(play->access_tokens(), play->ticket(), std::move(server), std::move(cancel));
}

std::string one_member_line(std::string_view name, std::string_view text) {
  std::string line = "{";
  append_json_string(line, name);
  line += ':';
  append_json_string(line, text);
  line += "}\n";
  return line;
}

}  // namespace

std::optional<std::string> read_issued(std::string_view body) {
  const RepeatedKeyGuard top_level_ticket = [](std::span<const JsonPosition> path, std::string_view key) {
    return path.empty() && key == "ticket";
  };
  const auto value = parse_json_document(body, top_level_ticket);
  if (!value) return std::nullopt;
  const Json* ticket = nullptr;
  if (value->is_array() && value->size() == 1) ticket = &(*value)[0];
  if (value->is_object()) {
    const auto it = value->find("ticket");
    if (it != value->end()) ticket = &*it;
  }
  if (ticket == nullptr || !ticket->is_string()) return std::nullopt;
  return ticket->get<std::string>();
}

TicketOutcome ticket_outcome_of(std::optional<long> status, const std::optional<std::string>& body) {
  if (!status) return outcome(TicketOutcomeKind::Unreachable);
  if (*status >= 200 && *status <= 299) {
    auto ticket = body ? read_issued(*body) : std::nullopt;
    if (!ticket) return outcome(TicketOutcomeKind::Unexpected);
    return TicketOutcome{TicketOutcomeKind::Ticket, std::move(*ticket)};
  }
  if (gives_no_answer(*status)) return outcome(TicketOutcomeKind::Unreachable);
  // The launcher API refused this token; the sign-in is left as it is.
  if (*status == 401) return outcome(TicketOutcomeKind::SignedOut);
  return refusal_outcome(body);
}

asio::awaitable<TicketOutcome> exchange_ticket(AccessTokenSource& tokens, const TicketEndpoint& endpoint,
                                               std::string server, std::shared_ptr<HttpCancel> cancel) {
  const AccessTokenResult token = co_await tokens.access_token();
  if (!token) {
    co_return outcome(token.error().unreachable ? TicketOutcomeKind::Unreachable : TicketOutcomeKind::SignedOut);
  }
  auto received = std::make_shared<Received>();
  const HttpResult result = co_await endpoint.client->send_streamed(
      ticket_request(endpoint.url, *token, server, std::move(cancel)), collect_into(received));
  std::optional<std::string> body;
  if (result) body = std::move(received->body);
  co_return ticket_outcome_of(received->status, body);
}

TicketOutcome fetch_ticket(const std::shared_ptr<PlayState>& play, const std::string& server) {
  auto cancel = std::make_shared<HttpCancel>();
  std::future<TicketOutcome> done =
      asio::co_spawn(play->app().runtime().executor(), owned_exchange(play, server, cancel), asio::use_future);
  if (done.wait_for(play->timings().ticket_exchange_limit) != std::future_status::ready) {
    // The request itself ends too, not only the wait: an answer that keeps
    // coming would hold its connection and its reader for as long as it lasts.
    cancel->cancel();
    return outcome(TicketOutcomeKind::Unreachable);
  }
  try {
    return done.get();
  } catch (...) {
    // The exchange failed in a way no answer explains (out of memory, the
    // run-time shut down under it).
    return outcome(TicketOutcomeKind::Unreachable);
  }
}

std::optional<std::string> ticket_answer_line(const TicketOutcome& outcome) {
  switch (outcome.kind) {
    case TicketOutcomeKind::SignedOut: return one_member_line("error", "the launcher is signed out, so sign in again");
    case TicketOutcomeKind::UnknownServer: return one_member_line("error", "your account can't see this server");
    case TicketOutcomeKind::NeedsSubscription: return one_member_line("error", "your account may not join this server");
    case TicketOutcomeKind::Unreachable: return one_member_line("error", "Greywick couldn't be reached for a ticket");
    case TicketOutcomeKind::Unexpected: return one_member_line("error", "Greywick's answer for a ticket made no sense");
    case TicketOutcomeKind::Ticket: return one_member_line("ticket", outcome.ticket);
    case TicketOutcomeKind::NotAsked: return std::nullopt;
  }
  return std::nullopt;
}

std::string_view ticket_log_line(TicketOutcomeKind kind) {
  switch (kind) {
    case TicketOutcomeKind::SignedOut: return "play: no ticket, the launcher is signed out";
    case TicketOutcomeKind::UnknownServer: return "play: no ticket, the server is unknown to the account";
    case TicketOutcomeKind::NeedsSubscription: return "play: no ticket, the account may not join the server";
    case TicketOutcomeKind::Unreachable: return "play: no ticket, the launcher API couldn't be reached";
    case TicketOutcomeKind::Unexpected: return "play: no ticket, the launcher API's answer made no sense";
    case TicketOutcomeKind::Ticket: return "play: the client asked and got its ticket";
    case TicketOutcomeKind::NotAsked: return "play: the client closed its pipe without asking for a ticket";
  }
  return {};
}

}  // namespace tarrow
