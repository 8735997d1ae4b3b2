#pragma once

#include <httplib.h>

#include <openssl/evp.h>
#include "loopback_listener.hpp"
#include "openssl_handles.hpp"

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

namespace tarrow::dev {

// An Ed25519 key pair that signs server lists the way the launcher API does:
// over exactly the list bytes it sends.
class ListSigner {
 public:
  // A new key.
  ListSigner();
  // The key of `private_key`, its 32 raw bytes; nullopt when they aren't one.
  [[nodiscard]] static std::optional<ListSigner> from_private_key(std::string_view private_key);

  // Standard base64 of the 44-byte DER SubjectPublicKeyInfo, the form of
  // TARROW_LAUNCHER_LIST_KEY.
  [[nodiscard]] std::string public_key_text() const;
  // The 64 raw signature bytes.
  [[nodiscard]] std::string sign(std::string_view message) const;
  // The 32 raw bytes that `from_private_key` takes.
  [[nodiscard]] std::string private_key() const;

 private:
  explicit ListSigner(EVP_PKEY* key) : key_(key) {}
  KeyPtr key_;
};

struct ListBuild {
  std::uint64_t number = 0;
  std::string manifest;
  std::string manifest_sha256;
};

// One server's list as the launcher API publishes it.
struct ListedServer {
  std::string server;
  std::string group;
  std::uint64_t sequence = 1;
  std::string address;
  std::string cert_sha256;
  std::optional<ListBuild> running;
  std::optional<ListBuild> next;
  bool open = true;
  std::uint64_t published_at = 0;
};

// The list's JSON object, keys in declaration order.
[[nodiscard]] nlohmann::ordered_json list_document(const ListedServer& server);

// How a signed list travels in the answer's "lists".
enum class EnvelopeForm {
  object,  // {"list": ..., "signature": ...}
  array,   // [list, signature]
  text,    // a JSON string holding the object form
};

struct SignedList {
  // The list bytes exactly as signed and sent.
  std::string bytes;
  EnvelopeForm form = EnvelopeForm::object;
  // Sends a signature with one bit flipped.
  bool tamper_signature = false;
};

[[nodiscard]] SignedList signed_list(const ListedServer& server);
// The value that carries the list in the answer's "lists", in its form.
[[nodiscard]] nlohmann::ordered_json envelope_json(const SignedList& list, const ListSigner& signer);
[[nodiscard]] SignedList signed_list(const nlohmann::ordered_json& document);

[[nodiscard]] nlohmann::ordered_json download_grant(std::string_view group, std::string_view base,
                                                    const std::vector<std::pair<std::string, std::string>>& cookies,
                                                    std::uint64_t expires = 4102444800);

// What "/lists" answers for an account.
struct ApiAnswer {
  std::vector<SignedList> lists;
  std::vector<nlohmann::ordered_json> downloads;
  std::vector<std::string> visible;
};

// How "/lists" answers, whatever the account: the status, a body sent in
// place of the answer, and a stall before anything is sent.
struct ApiReply {
  int status = 200;
  std::optional<std::string> body = std::nullopt;
  std::chrono::milliseconds stall{0};
};

// How "/ticket" answers a request whose token the validator accepts.
enum class TicketReply {
  issue,               // 200 {"ticket": a new one-time ticket}
  token_refused,       // 401 {"error":"invalid_token"}
  needs_subscription,  // 403 {"error":"needs-subscription"}
  unknown_server,      // 403 {"error":"unknown-server"}
  html_not_found,      // 404 with an HTML page
  no_ticket,           // 200 with an object that has no "ticket"
  busy,                // 429
  unavailable,         // 503
  stall,               // nothing until release_stalls() or stop(), then a ticket
  cut_body,            // 200 whose body breaks off before its announced length
  // The three below start a ticket, {"ticket":", and never end it.
  huge_stated_length,  // 200 stating a 1 GiB body, then nothing more until release_stalls() or stop()
  endless,             // 200 chunked, 16 KiB of the ticket every millisecond until the launcher leaves
  trickle,             // 200 chunked, one byte of the ticket every 10 ms until the launcher leaves
};

// The account whose access token this is, or none when the token isn't one
// that the sign-in domain issued.
using AccessTokenValidator = std::function<std::optional<std::string>(std::string_view token)>;

// The launcher API on 127.0.0.1: "/lists" with lists signed by its own key
// and "/ticket" with one-time tickets, for the tests and the development
// backend.
class LauncherApiServer {
 public:
  explicit LauncherApiServer(AccessTokenValidator validator, ListSigner signer = ListSigner());
  ~LauncherApiServer();
  LauncherApiServer(const LauncherApiServer&) = delete;
  LauncherApiServer& operator=(const LauncherApiServer&) = delete;

  // Listens on 127.0.0.1 and `port` (0: a free one); false when it can't.
  [[nodiscard]] bool start(int port = 0);
  void stop();

  [[nodiscard]] int port() const { return listener_.port(); }
  [[nodiscard]] std::string url(std::string_view path = "") const;
  [[nodiscard]] const ListSigner& signer() const { return signer_; }
  [[nodiscard]] std::string list_key_text() const { return signer_.public_key_text(); }

  void set_answer(ApiAnswer answer);
  void set_answer_for(const std::string& account, ApiAnswer answer);
  void set_reply(ApiReply reply);
  // Lets every stalled reply go on now.
  void release_stalls();

  [[nodiscard]] std::size_t list_requests() const;

  void set_ticket_reply(TicketReply reply);
  // The tickets issued for `server`, oldest first.
  [[nodiscard]] std::vector<std::string> issued_tickets(std::string_view server) const;
  [[nodiscard]] std::size_t ticket_requests() const;
  // Ticket answers without end that stopped because the launcher closed the
  // connection.
  [[nodiscard]] std::size_t abandoned_ticket_streams() const;

 private:
  void serve_lists(const httplib::Request& request, httplib::Response& response);
  [[nodiscard]] std::string answer_body(const ApiAnswer& answer) const;
  void stall(std::chrono::milliseconds duration);
  void serve_ticket(const httplib::Request& request, httplib::Response& response);
  void answer_ticket(const std::string& server, TicketReply reply, httplib::Response& response);
  void stream_ticket_without_end(httplib::Response& response, std::size_t piece, std::chrono::milliseconds gap);

  AccessTokenValidator validator_;
  ListSigner signer_;
  httplib::Server server_;
  LoopbackListener listener_{server_};

  mutable std::mutex mutex_;
  std::condition_variable released_;
  std::uint64_t release_count_ = 0;
  bool stopping_ = false;
  ApiAnswer answer_;
  std::map<std::string, ApiAnswer> answers_by_account_;
  ApiReply reply_;
  std::size_t list_requests_ = 0;
  TicketReply ticket_reply_ = TicketReply::issue;
  std::map<std::string, std::vector<std::string>, std::less<>> issued_tickets_;
  std::size_t ticket_requests_ = 0;
  std::size_t abandoned_ticket_streams_ = 0;
};

// The development backend's listed servers: one online, one online with a
// next build, one in downtime. A server's sequence in `kept_sequences` is
// taken when it is above the demo's own, so that a list never goes below one
// that a launcher already accepted.
[[nodiscard]] std::vector<ListedServer> demo_servers(const std::map<std::string, std::uint64_t>& kept_sequences = {});
// Their lists, one more server visible but unlisted, and grants under `store_base`.
[[nodiscard]] ApiAnswer demo_answer(std::string_view store_base,
                                    const std::vector<ListedServer>& servers = demo_servers());

}  // namespace tarrow::dev
