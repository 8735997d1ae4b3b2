#include "core/lists/fetch.hpp"

#include <fmt/format.h>

#include "core/lists/list_text.hpp"
#include "core/lists/servers_state.hpp"
#include "core/lists/servers_view.hpp"
#include "core/shell/app_handle.hpp"
#include "core/shell/codec.hpp"
#include "core/shell/server_list_key.hpp"

namespace tarrow {
namespace {

constexpr std::string_view kSignatureFailed = "lists: refused a list whose signature failed";
constexpr std::string_view kNamesNoServer = "lists: refused a signed list that names no server";
constexpr std::string_view kSequenceNotKept = "lists: couldn't keep an accepted sequence on disk";

bool is_success(long status) { return status >= 200 && status <= 299; }

// The head and body of the list answer as they arrive. The body is only
// taken for a success status: for any other the request stops at the head.
struct ListsResponse {
  long status = 0;
  std::string body;
};

struct TakeHead {
  ListsResponse* response;
  bool operator()(const HttpResponse& head) const {
    response->status = head.status;
    return is_success(head.status);
  }
};

struct TakeChunk {
  ListsResponse* response;
  bool operator()(std::string_view chunk) const {
    response->body.append(chunk);
    return true;
  }
};

std::expected<Answer, ListProblem> map_response(const HttpResult& result, ListsResponse& response) {
  const long status = response.status;
  if (status == 0) return std::unexpected(ListProblem::unreachable);
  if (status == 401 || status == 403) return std::unexpected(ListProblem::sign_in_refused);
  if (status == 429 || (status >= 500 && status <= 599)) return std::unexpected(ListProblem::unreachable);
  if (!is_success(status) || !result) return std::unexpected(ListProblem::unexpected);
  auto answer = read_answer(response.body);
  if (!answer) return std::unexpected(ListProblem::unexpected);
  return std::move(*answer);
}

// Records a server's state in the new map; a listed entry is never replaced
// within one answer.
void record_state(ServerListing& listing, const std::string& server, ListState state) {
  auto [it, inserted] = listing.lists.try_emplace(server, std::move(state));
  if (inserted || std::holds_alternative<Listed>(it->second)) return;
  it->second = std::move(state);
}

// The entry to keep in place of a list older than the accepted one: this
// answer's own, then the one held before, if it is listed and not older
// than the accepted sequence.
std::optional<ServerList> entry_to_keep(const ServerListing& fresh, const ServerListing* held,
                                        const std::string& server, std::uint64_t accepted) {
  for (const ServerListing* listing : {&fresh, held}) {
    if (listing == nullptr) continue;
    const auto it = listing->lists.find(server);
    if (it == listing->lists.end()) continue;
    const auto* listed = std::get_if<Listed>(&it->second);
    if (listed != nullptr && listed->list.sequence >= accepted) return listed->list;
  }
  return std::nullopt;
}

// Everything one answer's lists are checked against and recorded into.
struct TakeIn {
  ServersState& state;
  AcceptedSequences& accepted;
  const ServerListing* held;
  ServerListing& fresh;

  void log(std::string_view line) const { log_line(state.app(), line); }

  void refuse_signature() const {
    log(kSignatureFailed);
    fresh.signature_refused = true;
  }

  // Nothing of a list is read as JSON before its signature has passed.
  void take_list(const Json& value) const {
    auto envelope = read_envelope(value);
    if (!envelope) return refuse_signature();
    auto bytes = decode_standard_base64(envelope->list);
    auto signature = decode_standard_base64(envelope->signature);
    if (!bytes || !signature || !state.list_key().verify(*bytes, *signature)) return refuse_signature();
    auto document = parse_json_document(*bytes);
    const Json* server = nullptr;
    if (document && document->is_object()) {
      const auto it = document->find("server");
      if (it != document->end() && it->is_string()) server = &*it;
    }
    if (server == nullptr) {
      log(kNamesNoServer);
      fresh.signature_refused = true;
      return;
    }
    take_signed(*document, server->get<std::string>());
  }

  void take_signed(const Json& document, const std::string& server) const {
    if (!document.contains("sequence")) {
      log(fmt::format("lists: {}'s list is in the old format", server));
      return record_state(fresh, server, OldFormat{});
    }
    auto list = read_server_list(document);
    if (!list || !check_listed_builds(*list)) {
      log(fmt::format("lists: {}'s list holds a field the launcher can't use", server));
      return record_state(fresh, server, Unusable{});
    }
    take_sequence(std::move(*list));
  }

  void take_sequence(ServerList list) const {
    const std::string server = list.server;
    const auto known = accepted.sequences.find(server);
    if (known == accepted.sequences.end() || known->second < list.sequence) {
      if (auto set_aside = set_aside_unreadable_file(accepted)) log(*set_aside);
      if (!record_accepted_sequence(accepted, server, list.sequence)) log(kSequenceNotKept);
      log(fmt::format("lists: accepted {}'s list, sequence {}", server, list.sequence));
      return record_state(fresh, server, Listed{std::move(list)});
    }
    const std::uint64_t accepted_sequence = known->second;
    if (accepted_sequence == list.sequence) return record_state(fresh, server, Listed{std::move(list)});
    log(fmt::format("lists: refused {}'s list: sequence {} is below the accepted {}", server, list.sequence,
                    accepted_sequence));
    if (auto kept = entry_to_keep(fresh, held, server, accepted_sequence)) {
      return record_state(fresh, server, Listed{std::move(*kept)});
    }
    record_state(fresh, server, Refused{});
  }
};

std::map<std::string, DownloadGrant> read_grants(const std::vector<Json>& downloads) {
  std::map<std::string, DownloadGrant> grants;
  // In answer order, so the last grant of a repeated group wins.
  for (const Json& value : downloads) {
    if (auto grant = read_download_grant(value)) grants.insert_or_assign(grant->group, std::move(*grant));
  }
  return grants;
}

void take_in_answer(ServersState& state, ServersData& data, Answer answer) {
  data.grants = read_grants(answer.downloads);
  ServerListing fresh{std::move(answer.servers), {}, false};
  {
    auto accepted = state.lock_accepted();
    const TakeIn take_in{state, *accepted, data.listing ? &*data.listing : nullptr, fresh};
    for (const Json& value : answer.lists) take_in.take_list(value);
    if (!sync_accepted_sequences(*accepted)) take_in.log(kSequenceNotKept);
  }
  data.listing = std::move(fresh);
}

}  // namespace

FetchOutcome outcome_of(ListProblem problem) {
  switch (problem) {
    case ListProblem::unreachable: return FetchOutcome::unreachable;
    case ListProblem::sign_in_refused: return FetchOutcome::sign_in_refused;
    case ListProblem::unexpected: return FetchOutcome::unexpected;
  }
  return FetchOutcome::unexpected;
}

std::string_view list_problem_log_line(ListProblem problem) {
  switch (problem) {
    case ListProblem::unreachable: return "lists: couldn't reach the launcher API";
    case ListProblem::sign_in_refused: return "lists: the launcher API refused the access token";
    case ListProblem::unexpected: return "lists: the launcher API's answer was unexpected";
  }
  return "lists: the launcher API's answer was unexpected";
}

FetchOutcome settle_fetch(ServersState& state, std::uint64_t generation, std::expected<Answer, ListProblem> result) {
  auto data = state.lock_data();
  if (data->generation != generation) return FetchOutcome::superseded;
  FetchOutcome outcome = FetchOutcome::answered;
  if (result) {
    take_in_answer(state, *data, std::move(*result));
    data->problem.reset();
  } else {
    log_line(state.app(), list_problem_log_line(result.error()));
    data->problem = result.error();
    outcome = outcome_of(result.error());
  }
  data->loading = false;
  publish_servers(state, std::move(data));
  return outcome;
}

asio::awaitable<FetchOutcome> fetch_server_list(std::shared_ptr<ServersState> state, std::string access_token,
                                                std::uint64_t generation) {
  AsyncMutex::Guard fetching = co_await state->fetch_lock().lock();
  {
    auto data = state->lock_data();
    if (data->generation != generation) co_return FetchOutcome::superseded;
    data->last_refresh = state->now();
  }
  HttpRequest request{"GET", state->endpoint().url, {{"Authorization", "Bearer " + access_token}}, {}};
  ListsResponse response;
  HttpResult result = co_await state->endpoint().client->send_streamed(
      std::move(request), HttpStream{TakeHead{&response}, TakeChunk{&response}});
  co_return settle_fetch(*state, generation, map_response(result, response));
}

}  // namespace tarrow
