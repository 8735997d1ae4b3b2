/*
 * Drives fetches of the signed server lists against a launcher API run by the test, and checks the
 * outcome, the log lines, the view and the state left behind. A test first sets the reply, then
 * fetches, then looks at what was taken in. Two kinds of memory matter throughout: the listing and
 * grants, which a restart drops, and the highest accepted sequence of each server, which sits in a
 * file and outlives it. A fetch also carries the generation it was started under and takes a lock,
 * so the last tests order sign-outs and second fetches around these two by hand.
 */
#include "core/lists/fetch.hpp"

#include <sys/stat.h>

#include "core/lists/list_text.hpp"
#include "core/signin/oauth.hpp"
#include "lists_fixture.hpp"
#include "support/raw_socket_server.hpp"
#include "support/sync_trace.hpp"

namespace tarrow {
namespace {

using namespace lists_testing;

// The body holds the lists key alone; a test that also needs visible names or download grants goes
// through answer_with.
std::string answer_body(const std::vector<nlohmann::ordered_json>& lists) {
  // The outer braces hold one pair whose first element is a string, which nlohmann reads as an
  // object with one key. Two lists give {"lists":[first,second]}.
  nlohmann::ordered_json body = {{"lists", lists}};
  return body.dump();
}

// A signed-list value for the answer, from bytes the test writes itself.
nlohmann::ordered_json envelope_of(const LauncherApiServer& api, std::string bytes,
                                   EnvelopeForm form = EnvelopeForm::object) {
  // The false leaves the signature untampered, so it fits the bytes even when they are no JSON. A
  // refusal then comes from the content and not from the signature.
  return envelope_json(SignedList{std::move(bytes), form, false}, api.signer());
}

// A null pointer means the listing has no entry for the server, which differs from an entry that
// was refused. The last return takes whatever alternative is left, so one added to ListState would
// read as "refused" until it gets a line here.
std::string kind_of(const ListState* state) {
  if (state == nullptr) return "none";
  if (std::holds_alternative<Listed>(*state)) return "listed";
  if (std::holds_alternative<OldFormat>(*state)) return "old format";
  if (std::holds_alternative<Unusable>(*state)) return "unusable";
  return "refused";
}

using ListFetchTest = ListsTest;

// One reply and what it must leave behind. The log line and the problem are compared whole, so a
// change of wording in the launcher has to be made here too.
struct StatusCase {
  std::string name;
  ApiReply reply;
  FetchOutcome outcome;
  std::string log_line;
  std::string problem;
};

// g++ 12 takes the optional bodies of this table's temporaries as maybe
// uninitialized when it destroys them: its false positive with std::optional
// members (GCC bug 80635).
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#endif
std::vector<StatusCase> status_cases() {
  const std::string unreachable = "lists: couldn't reach the launcher API";
  const std::string refused = "lists: the launcher API refused the access token";
  const std::string unexpected = "lists: the launcher API's answer was unexpected";
  const std::string cant_reach = "Couldn't reach the server list. The launcher tries again every few minutes.";
  const std::string odd =
      "The server list answered in a way the launcher didn't expect. The launcher tries again every few minutes.";
  const std::string sign_in = "The server list didn't accept your sign-in. Sign out and sign in again.";
  // The rows sit on the edges of the rule: 429 and 500 to 599 count as unreachable, while 600 is
  // already unexpected. The 302 carries a body that would do as an answer, which shows that the
  // status decides first. With a 200 the whole body has to be one answer, so "{} {}" fails on its
  // second object.
  return {
      {"401", {.status = 401}, FetchOutcome::sign_in_refused, refused, sign_in},
      {"403", {.status = 403}, FetchOutcome::sign_in_refused, refused, sign_in},
      {"429", {.status = 429}, FetchOutcome::unreachable, unreachable, cant_reach},
      {"500", {.status = 500}, FetchOutcome::unreachable, unreachable, cant_reach},
      {"503", {.status = 503}, FetchOutcome::unreachable, unreachable, cant_reach},
      {"599", {.status = 599}, FetchOutcome::unreachable, unreachable, cant_reach},
      {"600", {.status = 600}, FetchOutcome::unexpected, unexpected, odd},
      {"404", {.status = 404}, FetchOutcome::unexpected, unexpected, odd},
      {"400", {.status = 400}, FetchOutcome::unexpected, unexpected, odd},
      {"302 is not followed", {.status = 302, .body = "{\"lists\":[]}"}, FetchOutcome::unexpected, unexpected, odd},
      {"204 with an empty body", {.status = 204, .body = ""}, FetchOutcome::unexpected, unexpected, odd},
      {"a body that is not JSON",
       {.status = 200, .body = "<html>busy</html>"},
       FetchOutcome::unexpected,
       unexpected,
       odd},
      {"a body that is not an answer",
       {.status = 200, .body = "[[],[],[],[]]"},
       FetchOutcome::unexpected,
       unexpected,
       odd},
      {"an answer with trailing text", {.status = 200, .body = "{} {}"}, FetchOutcome::unexpected, unexpected, odd},
  };
}
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic pop
#endif

TEST_F(ListFetchTest, each_status_becomes_its_problem_with_its_log_line) {
  const std::vector<StatusCase> cases = status_cases();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A fresh state for each row keeps an earlier row from colouring the next. The log is counted
    // only after this, so lines from before the restart don't matter.
    restart();
    api.set_reply(c.reply);
    const auto lines_before = lists_log().size();
    EXPECT_EQ(fetch(), c.outcome);
    auto lines = lists_log();
    ASSERT_EQ(lines.size(), lines_before + 1);
    EXPECT_EQ(lines.back(), c.log_line);
    const auto view = last_view();
    EXPECT_EQ(view["problem"], c.problem);
    // A failed fetch must also take back its mark of being under way, or the view would show a
    // fetch that has ended.
    EXPECT_TRUE(view["fetching"].is_null());
  }
}

TEST_F(ListFetchTest, a_token_the_api_does_not_know_is_refused) {
  // No reply is set here: the test's API compares the token by itself and turns this one away.
  EXPECT_EQ(fetch("someone-else's-token"), FetchOutcome::sign_in_refused);
  EXPECT_EQ(lists_log(), std::vector<std::string>{"lists: the launcher API refused the access token"});
}

// The token comes from the identity provider: a line break in it must not
// add headers of its own, nor a NUL send a shorter token than the one held.
TEST_F(ListFetchTest, a_token_that_is_no_header_value_is_never_sent) {
  // A good list stands ready, so a token that got through after all would show up as a found
  // server below.
  answer_with({signed_list(good_server("tarrow-ember", 1))});
  // The NUL row gives the length 5 because a string built from the bare literal would end at its
  // first byte, the NUL. The token would then equal kTestToken and be a valid one.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"line break", std::string(kTestToken) + "\r\nX-Extra: 1"},
      {"line feed", std::string(kTestToken) + "\nX-Extra: 1"},
      {"NUL", std::string(kTestToken) + std::string("\0more", 5)},
      {"DEL", std::string(kTestToken) + "\x7f"},
  };
  for (const auto& [name, token] : cases) {
    SCOPED_TRACE(name);
    EXPECT_EQ(fetch(token), FetchOutcome::unreachable);
    EXPECT_EQ(lists_log().back(), "lists: couldn't reach the launcher API");
    EXPECT_FALSE(state->find_server("tarrow-ember"));
  }
  // The outcome alone can't tell a token held back from a request that failed on its way; the
  // count of requests can.
  EXPECT_EQ(api.list_requests(), 0u);
}

TEST_F(ListFetchTest, no_response_and_a_stalled_answer_are_unreachable) {
  // The limit of 300 ms is far below the stall of 5 s, so the client gives up first. The second
  // fetch meets a server that has stopped, and both must end in the same outcome and log line.
  state = make_state(300ms);
  api.set_reply({.stall = 5s});
  EXPECT_EQ(fetch(), FetchOutcome::unreachable);
  api.release_stalls();
  api.stop();
  EXPECT_EQ(fetch(), FetchOutcome::unreachable);
  EXPECT_EQ(lists_log(), std::vector<std::string>(2, "lists: couldn't reach the launcher API"));
}

// The status of a head that has ended counts even when the connection drops
// before or inside the body; a head cut short is no answer at all. Each raw
// reply goes to the list answer and to the sign-in domain's token request.
TEST_F(ListFetchTest, a_body_that_breaks_off_keeps_the_status_of_its_head) {
  const std::string cant_reach = "Couldn't reach the server list. The launcher tries again every few minutes.";
  const std::string odd =
      "The server list answered in a way the launcher didn't expect. The launcher tries again every few minutes.";
  const std::string sign_in = "The server list didn't accept your sign-in. Sign out and sign in again.";
  // The same bytes are judged twice: lists and problem are for the list fetch, tokens is for the
  // token request of the sign-in.
  struct Case {
    std::string name;
    std::string reply;
    FetchOutcome lists;
    std::string problem;
    TokenRequestFailure tokens;
  };
  // Each head promises 100 bytes and the connection ends early; the 403 row, for example, sends 9
  // of them. The cut 401 lacks the empty line that ends a head, so its status doesn't count and
  // the row ends like a missing answer. A 100 is only an interim status, and no final one follows
  // it.
  const std::vector<Case> cases = {
      {"401 before its body", "HTTP/1.1 401 Unauthorized\r\nContent-Length: 100\r\n\r\n", FetchOutcome::sign_in_refused,
       sign_in, TokenRequestFailure::unusable},
      {"403 inside its body", "HTTP/1.1 403 Forbidden\r\nContent-Length: 100\r\n\r\n{\"error\":",
       FetchOutcome::sign_in_refused, sign_in, TokenRequestFailure::unusable},
      {"200 before its body", "HTTP/1.1 200 OK\r\nContent-Length: 100\r\n\r\n", FetchOutcome::unexpected, odd,
       TokenRequestFailure::unusable},
      {"200 inside its body", "HTTP/1.1 200 OK\r\nContent-Length: 100\r\n\r\n{\"lists\":[", FetchOutcome::unexpected,
       odd, TokenRequestFailure::unusable},
      {"503 before its body", "HTTP/1.1 503 Service Unavailable\r\nContent-Length: 100\r\n\r\n",
       FetchOutcome::unreachable, cant_reach, TokenRequestFailure::no_answer},
      {"a 401 head cut short", "HTTP/1.1 401 Unauthorized\r\nContent-Length: 100\r\n", FetchOutcome::unreachable,
       cant_reach, TokenRequestFailure::no_answer},
      {"only an interim head", "HTTP/1.1 100 Continue\r\n\r\n", FetchOutcome::unreachable, cant_reach,
       TokenRequestFailure::no_answer},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    RawReplyServer server(c.reply);
    // The state is built anew because it has to point at this row's server. The app gets the same
    // pointer, so the fixture and the app don't work on two different states.
    state = make_state(5s, server.url("/lists"));
    app->state().servers = state;
    EXPECT_EQ(fetch(), c.lists);
    EXPECT_EQ(last_view()["problem"], c.problem);

    // The second half sends the raw reply to a token request through a client built the same way
    // as the API's. A 503 there counts as no answer, while a 401 or a broken 200 is an unusable
    // one.
    HttpClientConfig config = api_client_builder();
    config.read_timeout = 5s;
    auto endpoints = sign_in_endpoints(server.url(""), HttpClient::build(config).value());
    ASSERT_TRUE(endpoints);
    const auto tokens = run_task(app->runtime(), request_tokens(*endpoints, {{"grant_type", "refresh_token"}}));
    ASSERT_FALSE(tokens);
    EXPECT_EQ(tokens.error(), c.tokens);
  }
}

// The value is a function and not a finished JSON, since signing needs the signer of the running
// API. The state is a word from kind_of. signature_refused is also true for a well signed list
// that names no server, so it covers more than bad signatures.
struct ListCase {
  std::string name;
  std::function<nlohmann::ordered_json(const LauncherApiServer&)> value;
  std::string log_line;
  std::string state;
  bool signature_refused;
};

TEST_F(ListFetchTest, each_list_outcome_with_its_log_line) {
  // Starts from a good list at sequence 5, applies one change and returns the bytes. They are
  // signed only afterwards, so the signature fits the changed list.
  const auto document = [](std::function<void(nlohmann::ordered_json&)> change) {
    nlohmann::ordered_json list = list_document(good_server("tarrow-ember", 5));
    change(list);
    return list.dump();
  };
  // The bytes and the form are captured by value because the returned function runs in the loop,
  // long after this call has ended.
  const auto signed_bytes = [](std::string bytes, EnvelopeForm form = EnvelopeForm::object) {
    return [bytes, form](const LauncherApiServer& api) { return envelope_of(api, bytes, form); };
  };
  const std::string good = document([](auto&) {});
  const std::string accepted = "lists: accepted tarrow-ember's list, sequence 5";
  const std::string signature_failed = "lists: refused a list whose signature failed";
  const std::string no_server = "lists: refused a signed list that names no server";
  const std::string unusable = "lists: tarrow-ember's list holds a field the launcher can't use";
  // The rows fall into three groups. Good lists are accepted in each of the three envelope forms.
  // Lists with a failed signature or no server name leave no entry, as there is no name to file
  // them under, and set the flag. Signed lists that do name tarrow-ember but can't be used leave
  // an entry that says why, and the flag stays false.
  const std::vector<ListCase> cases = {
      {"envelope object", signed_bytes(good), accepted, "listed", false},
      {"envelope array", signed_bytes(good, EnvelopeForm::array), accepted, "listed", false},
      {"envelope in a string", signed_bytes(good, EnvelopeForm::text), accepted, "listed", false},
      {"tampered signature",
       [&](const LauncherApiServer& api) {
         // The bytes are the ones the first rows accept; only the signature is spoiled.
         return envelope_json(SignedList{good, {}, true}, api.signer());
       },
       signature_failed, "none", true},
      {"envelope string with text after it",
       [&](const LauncherApiServer& api) {
         // An envelope inside a string is accepted further up, so the trailing text is the one
         // thing that makes this row fail.
         return nlohmann::ordered_json(envelope_of(api, good).dump() + " trailing");
       },
       signature_failed, "none", true},
      {"list without base64 padding",
       [&](const LauncherApiServer& api) {
         // Base64 pads only when the byte count is no multiple of 3, and the added space brings
         // this list to such a length. A space after the JSON keeps it valid, so the missing
         // padding is the only difference. If the good list changes its length, the check below
         // fails instead of the row testing nothing.
         auto envelope = envelope_of(api, good + " ");
         std::string list = envelope["list"];
         EXPECT_TRUE(list.ends_with('='));
         while (list.ends_with('=')) list.pop_back();
         envelope["list"] = list;
         return envelope;
       },
       signature_failed, "none", true},
      {"signature outside the alphabet",
       [&](const LauncherApiServer& api) {
         auto envelope = envelope_of(api, good);
         std::string signature = envelope["signature"];
         // The '-' belongs to the URL-safe base64 alphabet and not to the standard one.
         signature[0] = '-';
         envelope["signature"] = signature;
         return envelope;
       },
       signature_failed, "none", true},
      {"a number in place of the envelope", [](const LauncherApiServer&) { return nlohmann::ordered_json(5); },
       signature_failed, "none", true},
      {"signed bytes that are not JSON", signed_bytes("not json"), no_server, "none", true},
      {"signed list whose server is a number", signed_bytes(R"({"server":5,"sequence":1})"), no_server, "none", true},
      {"signed list that is an array", signed_bytes(R"(["tarrow-ember","eu",5])"), no_server, "none", true},
      {"signed list with text after it", signed_bytes(good + " x"), no_server, "none", true},
      {"no sequence", signed_bytes(document([](auto& list) { list.erase("sequence"); })),
       "lists: tarrow-ember's list is in the old format", "old format", false},
      {"sequence as text", signed_bytes(document([](auto& list) { list["sequence"] = "5"; })), unusable, "unusable",
       false},
      {"sequence of null", signed_bytes(document([](auto& list) { list["sequence"] = nullptr; })), unusable, "unusable",
       false},
      {"upper-case certificate digest",
       signed_bytes(document([](auto& list) { list["certSha256"] = std::string(64, 'C'); })), unusable, "unusable",
       false},
      {"manifest under another group",
       signed_bytes(document([](auto& list) { list["running"]["manifest"] = "clients/us/7/manifest.json"; })), unusable,
       "unusable", false},
      {"port 0", signed_bytes(document([](auto& list) { list["address"] = "play.example:0"; })), unusable, "unusable",
       false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The file goes before the restart, since the new state reads the accepted sequences back from
    // it. In the other order a row would start with the sequence of the one before.
    std::filesystem::remove(sequences_path());
    restart();
    api.set_reply({.body = answer_body({c.value(api)})});
    const auto lines_before = lists_log().size();
    // A list that is refused doesn't make the answer a failed one, so the outcome is the same in
    // every row. The log line, the entry and the flag tell the rows apart.
    EXPECT_EQ(fetch(), FetchOutcome::answered);
    const auto lines = lists_log();
    ASSERT_EQ(lines.size(), lines_before + 1);
    EXPECT_EQ(lines.back(), c.log_line);
    EXPECT_EQ(kind_of(list_state("tarrow-ember")), c.state);
    EXPECT_EQ(state->lock_data()->listing->signature_refused, c.signature_refused);
    // Only a listed entry yields a server; the old format and unusable entries exist in the
    // listing but are not found this way.
    EXPECT_EQ(state->find_server("tarrow-ember").has_value(), c.state == "listed");
  }
}

TEST_F(ListFetchTest, a_refused_list_does_not_stop_the_rest_of_the_answer) {
  SignedList tampered = signed_list(good_server("tarrow-ash", 1));
  tampered.tamper_signature = true;
  // The tampered list comes first, so a loop that stopped at a refusal would never reach the good
  // one.
  answer_with({tampered, signed_list(good_server("tarrow-ember", 2))}, {"tarrow-ember"});
  EXPECT_EQ(fetch(), FetchOutcome::answered);
  EXPECT_EQ(lists_log(), (std::vector<std::string>{"lists: refused a list whose signature failed",
                                                   "lists: accepted tarrow-ember's list, sequence 2"}));
  EXPECT_TRUE(state->find_server("tarrow-ember"));
  // The view reports a refused list as a problem even though the fetch itself was answered.
  EXPECT_EQ(last_view()["problem"], "A server list failed its signature check, so the launcher ignored it.");
}

TEST_F(ListFetchTest, the_same_list_twice_is_accepted_once_then_silently) {
  const SignedList list = signed_list(good_server("tarrow-ember", 4));
  answer_with({list, list});
  EXPECT_EQ(fetch(), FetchOutcome::answered);
  // A sequence equal to the accepted one is neither refused nor logged. The first list raises it
  // to 4, the second finds 4 and passes in silence.
  EXPECT_EQ(lists_log(), std::vector<std::string>{"lists: accepted tarrow-ember's list, sequence 4"});
  EXPECT_EQ(read_accepted_sequences(sequences_path()).store.sequences.at("tarrow-ember"), 4u);
}

TEST_F(ListFetchTest, a_listed_entry_is_never_replaced_later_in_the_same_answer) {
  nlohmann::ordered_json old_format = list_document(good_server("tarrow-ember", 1));
  old_format.erase("sequence");
  // The old-format list comes last, so a rule that the last entry wins would leave "old format"
  // here.
  answer_with({signed_list(good_server("tarrow-ember", 3)), signed_list(old_format)});
  EXPECT_EQ(fetch(), FetchOutcome::answered);
  EXPECT_EQ(kind_of(list_state("tarrow-ember")), "listed");

  // The other way round the later listed entry replaces the earlier state.
  answer_with({signed_list(old_format), signed_list(good_server("tarrow-ember", 3))});
  EXPECT_EQ(fetch(), FetchOutcome::answered);
  EXPECT_EQ(kind_of(list_state("tarrow-ember")), "listed");
}

TEST_F(ListFetchTest, an_older_list_keeps_the_held_entry_until_a_restart_forgets_it) {
  answer_with({signed_list(good_server("tarrow-ember", 9))});
  ASSERT_EQ(fetch(), FetchOutcome::answered);

  ListedServer older = good_server("tarrow-ember", 8);
  // Being closed sets the older list apart from the held one in more than its sequence, so the
  // checks below can tell which of them is kept.
  older.open = false;
  answer_with({signed_list(older)});
  EXPECT_EQ(fetch(), FetchOutcome::answered);
  const std::string refusal = "lists: refused tarrow-ember's list: sequence 8 is below the accepted 9";
  EXPECT_EQ(lists_log().back(), refusal);
  auto kept = state->find_server("tarrow-ember");
  ASSERT_TRUE(kept);
  EXPECT_EQ(kept->sequence, 9u);
  EXPECT_TRUE(kept->open);

  // After this only the number 9 from the file is left, not the entry itself. The same answer with
  // sequence 8 then finds nothing to keep, and the server ends up refused.
  restart();
  EXPECT_EQ(fetch(), FetchOutcome::answered);
  EXPECT_EQ(lists_log().back(), refusal);
  EXPECT_EQ(kind_of(list_state("tarrow-ember")), "refused");
  EXPECT_EQ(last_view()["servers"][2]["play"]["title"],
            "Ember's server list is older than one the launcher already had");
}

TEST_F(ListFetchTest, an_older_list_takes_only_a_listed_entry_at_the_accepted_sequence) {
  // The accepted sequences outlive a restart, so each row starts above the last.
  struct Case {
    std::string name;
    std::vector<std::uint64_t> first;  // before the restart, if any
    bool restart;
    std::vector<std::uint64_t> second;
    std::string kind;
  };
  const std::vector<Case> cases = {
      // The first older list leaves a refused entry in the answer; the second must not take it as listed.
      {"two older lists in one answer after a restart", {9}, true, {8, 7}, "refused"},
      // 8 stays listed while 10 is accepted in the same answer, so the held entry is below the accepted.
      {"a held entry below the accepted sequence", {18, 20}, false, {19}, "refused"},
      {"a held entry at the accepted sequence", {29}, false, {28}, "listed"},
  };
  const auto answer_of = [](const std::vector<std::uint64_t>& sequences) {
    std::vector<SignedList> lists;
    for (const auto sequence : sequences) lists.push_back(signed_list(good_server("tarrow-ember", sequence)));
    return lists;
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    restart();
    answer_with(answer_of(c.first));
    ASSERT_EQ(fetch(), FetchOutcome::answered);
    if (c.restart) restart();
    // The deciding question is whether the held entry stands at the accepted sequence. In the last
    // row 28 is below 29 and the held entry is at 29, so it stays listed. In the middle row 19 is
    // below 20 but the held entry is at 18, so it gives way to the refusal.
    answer_with(answer_of(c.second));
    EXPECT_EQ(fetch(), FetchOutcome::answered);
    EXPECT_EQ(kind_of(list_state("tarrow-ember")), c.kind);
  }
}

TEST_F(ListFetchTest, steady_refreshes_leave_the_file_untouched) {
  answer_with({signed_list(good_server("tarrow-ember", 3)), signed_list(good_server("tarrow-ash", 5))});
  ASSERT_EQ(fetch(), FetchOutcome::answered);
  // The word struct is needed because a function of the same name hides the type.
  struct stat before {};
  ASSERT_EQ(::stat(sequences_path().c_str(), &before), 0);

  for (int i = 0; i < 3; ++i) ASSERT_EQ(fetch(), FetchOutcome::answered);
  struct stat after {};
  ASSERT_EQ(::stat(sequences_path().c_str(), &after), 0);
  // A file replaced by a rename gets another inode, and one written in place gets another time of
  // change. Checking both catches either way of writing.
  EXPECT_EQ(after.st_ino, before.st_ino);
  EXPECT_EQ(after.st_mtim.tv_sec, before.st_mtim.tv_sec);
  EXPECT_EQ(after.st_mtim.tv_nsec, before.st_mtim.tv_nsec);
  // Four fetches have run by now, yet there is one line for each server, from its first
  // acceptance.
  EXPECT_EQ(lists_log().size(), 2u);

  answer_with({signed_list(good_server("tarrow-ember", 4)), signed_list(good_server("tarrow-ash", 5))});
  ASSERT_EQ(fetch(), FetchOutcome::answered);
  std::ifstream file(sequences_path());
  // Only tarrow-ember rose, but the file must still hold tarrow-ash's 5, so a write carries all
  // the sequences. The text is compared byte for byte: keys in alphabetical order, two spaces of
  // indent and no line break at the end.
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(file), {}), "{\n  \"tarrow-ash\": 5,\n  \"tarrow-ember\": 4\n}");
}

// Run only under the trace of the next test: one answer that raises two
// sequences, taken in on this thread, the one that is traced.
TEST_F(ListFetchTest, DISABLED_traced_answer_raising_two_sequences) {
  const std::string body = answer_body({envelope_json(signed_list(good_server("tarrow-ember", 3)), api.signer()),
                                        envelope_json(signed_list(good_server("tarrow-ash", 5)), api.signer())});
  auto answer = read_answer(body);
  ASSERT_TRUE(answer);
  // This skips the request and its lock and takes the answer in directly. The generation is read
  // at this moment, so the answer counts as current and isn't dropped.
  ASSERT_EQ(settle_fetch(*state, state->generation(), std::move(*answer)), FetchOutcome::answered);
}

// Each rise's write has its data on disk before its rename; the renames of
// one answer share one sync of the folder after the last of them, since a
// sync per write would make a large answer slow.
TEST_F(ListFetchTest, the_writes_of_one_answer_share_one_folder_sync_after_the_last) {
  // The traced test is named by a string, so renaming it has to be done here as well or the trace
  // finds no test to run.
  const auto steps = sync_steps_of("ListFetchTest.DISABLED_traced_answer_raising_two_sequences", "server-lists.json");
  // An empty result says that no trace could be made, not that the order was wrong, so the test is
  // skipped and doesn't fail.
  if (!steps) GTEST_SKIP() << "strace can't trace here";
  EXPECT_EQ(*steps, (std::vector<std::string>{"sync temporary", "rename", "sync temporary", "rename", "sync folder"}));
}

TEST_F(ListFetchTest, a_sequence_that_cannot_be_kept_on_disk_still_accepts_the_list) {
  // A folder at the file's own name: the rename over it fails.
  std::filesystem::create_directories(sequences_path() / "inside");
  answer_with({signed_list(good_server("tarrow-ember", 3))});
  EXPECT_EQ(fetch(), FetchOutcome::answered);
  // The write is tried before the acceptance is logged, and its failure costs one line and nothing
  // else.
  EXPECT_EQ(lists_log(), (std::vector<std::string>{"lists: couldn't keep an accepted sequence on disk",
                                                   "lists: accepted tarrow-ember's list, sequence 3"}));
  EXPECT_TRUE(state->find_server("tarrow-ember"));
  // The raised sequence holds in memory: an older list is refused this run.
  answer_with({signed_list(good_server("tarrow-ember", 2))});
  EXPECT_EQ(fetch(), FetchOutcome::answered);
  EXPECT_EQ(lists_log().back(), "lists: refused tarrow-ember's list: sequence 2 is below the accepted 3");
}

TEST_F(ListFetchTest, each_answer_replaces_the_listing_and_the_grants) {
  // Two of the grants are for "eu" and the later one wins, hence "s=new" below. The one for "xx"
  // points to the folder of another group, clients/yy, and is dropped.
  answer_with({signed_list(good_server("tarrow-ember", 1)), signed_list(good_server("tarrow-ash", 1))},
              {"tarrow-ember"},
              {download_grant("eu", "https://store.example/clients/eu/", {{"s", "old"}}),
               download_grant("us", "https://store.example/clients/us/", {{"s", "us"}}),
               download_grant("eu", "https://store.example/clients/eu/", {{"s", "new"}}),
               download_grant("xx", "https://store.example/clients/yy/", {{"s", "x"}})});
  ASSERT_EQ(fetch(), FetchOutcome::answered);
  ASSERT_TRUE(state->find_download_grant("eu"));
  EXPECT_EQ(state->find_download_grant("eu")->cookies, "s=new");
  EXPECT_TRUE(state->find_download_grant("us"));
  EXPECT_FALSE(state->find_download_grant("xx"));

  // An answer is the whole truth and isn't merged into the last one: with no lists and only a "us"
  // grant, tarrow-ember and the "eu" grant must both go.
  answer_with({}, {"tarrow-ember", "tarrow-zeta"}, {download_grant("us", "https://s/clients/us/", {{"s", "2"}})});
  ASSERT_EQ(fetch(), FetchOutcome::answered);
  EXPECT_FALSE(state->find_download_grant("eu"));
  EXPECT_EQ(state->find_download_grant("us")->cookies, "s=2");
  EXPECT_FALSE(state->find_server("tarrow-ember"));
  auto data = state->lock_data();
  EXPECT_TRUE(data->listing->lists.empty());
  // The visible names are kept as the answer gives them, even though it holds no list for either.
  EXPECT_EQ(data->listing->visible, (std::vector<Visible>{{"tarrow-ember"}, {"tarrow-zeta"}}));
}

TEST_F(ListFetchTest, a_problem_keeps_what_the_api_said_last) {
  answer_with({signed_list(good_server("tarrow-ember", 1))}, {},
              {download_grant("eu", "https://s/clients/eu/", {{"a", "1"}})});
  ASSERT_EQ(fetch(), FetchOutcome::answered);
  // A failed fetch leaves the listing and the grants alone. The problem text then says that it
  // shows what was said last, unlike the text for a launcher that holds nothing yet.
  api.set_reply({.status = 503});
  EXPECT_EQ(fetch(), FetchOutcome::unreachable);
  EXPECT_TRUE(state->find_server("tarrow-ember"));
  EXPECT_TRUE(state->find_download_grant("eu"));
  EXPECT_EQ(last_view()["problem"],
            "Couldn't reach the server list. Showing what it said last; the launcher tries again every few minutes.");
  EXPECT_EQ(last_view()["servers"][2]["status"]["kind"], "online");
}

TEST_F(ListFetchTest, a_fetch_that_waited_through_a_sign_out_sends_nothing) {
  answer_with({signed_list(good_server("tarrow-ember", 1))});
  // Holding the lock by hand stops the fetch before it sends anything, which gives the sign-out a
  // sure place in between.
  auto holding = state->fetch_lock().try_lock();
  ASSERT_TRUE(holding);
  // Taken before the sign-out, so the fetch carries a generation that is out of date by the time
  // it gets the lock.
  const std::uint64_t generation = state->generation();
  auto waiting = asio::co_spawn(app->runtime().executor(),
                                fetch_server_list(state, std::string(kTestToken), generation), asio::use_future);
  // Without this wait the sign-out could come before the fetch has queued for the lock, and the
  // test would no longer cover a fetch that waits.
  ASSERT_TRUE(eventually([&] { return state->fetch_lock().waiting() == 1; }));
  forget_server_lists_and_publish(app->state());
  holding->release();
  EXPECT_EQ(waiting.get(), FetchOutcome::superseded);
  EXPECT_EQ(api.list_requests(), 0u);
  EXPECT_TRUE(lists_log().empty());
  // The one event is the sign-out's own; a superseded fetch publishes nothing.
  EXPECT_EQ(app->json_events(kServersEvent).size(), 1u);
}

// The fetch lock is held across the request, so a second fetch asks nothing
// of the launcher API until the first has taken in its answer.
TEST_F(ListFetchTest, a_fetch_asked_for_while_another_waits_on_the_api_runs_after_it) {
  answer_with({signed_list(good_server("tarrow-ember", 1))});
  api.set_reply({.stall = 10s});
  const std::uint64_t generation = state->generation();
  auto first = asio::co_spawn(app->runtime().executor(), fetch_server_list(state, std::string(kTestToken), generation),
                              asio::use_future);
  // Once the request has arrived, the first fetch is known to hold the lock, so the second one
  // started below has to queue behind it.
  ASSERT_TRUE(eventually([&] { return api.list_requests() == 1; }));
  auto second = asio::co_spawn(app->runtime().executor(), fetch_server_list(state, std::string(kTestToken), generation),
                               asio::use_future);
  ASSERT_TRUE(eventually([&] { return state->fetch_lock().waiting() == 1; }));
  EXPECT_EQ(api.list_requests(), 1u);

  // The stall is cleared before the held reply is let go. The other way round, the second request
  // could arrive while the stall is still set and hang for its 10 s.
  api.set_reply({});
  api.release_stalls();
  EXPECT_EQ(first.get(), FetchOutcome::answered);
  EXPECT_EQ(second.get(), FetchOutcome::answered);
  EXPECT_EQ(api.list_requests(), 2u);
  EXPECT_EQ(lists_log(), std::vector<std::string>{"lists: accepted tarrow-ember's list, sequence 1"});
  // Each fetch publishes once, even though the second one brings nothing new.
  EXPECT_EQ(app->json_events(kServersEvent).size(), 2u);
}

TEST_F(ListFetchTest, signing_out_while_the_api_answers_drops_the_answer) {
  answer_with({signed_list(good_server("tarrow-ember", 1))});
  api.set_reply({.stall = 10s});
  const std::uint64_t generation = state->generation();
  auto in_flight = asio::co_spawn(app->runtime().executor(),
                                  fetch_server_list(state, std::string(kTestToken), generation), asio::use_future);
  // The sign-out must fall after the request has gone out; any earlier and the fetch would be
  // dropped without sending, which is the case tested further up.
  ASSERT_TRUE(eventually([&] { return api.list_requests() == 1; }));
  forget_server_lists_and_publish(app->state());
  api.release_stalls();
  EXPECT_EQ(in_flight.get(), FetchOutcome::superseded);
  EXPECT_TRUE(lists_log().empty());
  EXPECT_FALSE(state->find_server("tarrow-ember"));
  const auto events = app->json_events(kServersEvent);
  ASSERT_EQ(events.size(), 1u);
  // The single event comes from the sign-out, and its view still shows a fetch because the request
  // was in flight at that moment.
  EXPECT_EQ(events[0]["view"]["fetching"], "Fetching the server list");
  // A dropped answer must not raise a sequence either, so the file was never created.
  EXPECT_FALSE(std::filesystem::exists(sequences_path()));
}

}  // namespace
}  // namespace tarrow
