#pragma once

#include <httplib.h>

#include "loopback_listener.hpp"

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

namespace tarrow::dev {

using Form = std::vector<std::pair<std::string, std::string>>;

// How the token endpoint answers one request, set by a test.
struct ScriptedAnswer {
  // Waits this long before answering (cut short when the server stops).
  std::chrono::milliseconds stall{0};
  // Without a status the endpoint then answers as usual.
  std::optional<int> status;
  std::string body;
  std::string content_type = "application/json";
};

// What a sign-in domain keeps for good: the key that signs its id tokens and
// the refresh tokens it gave out, each with its account (email).
struct IdentityState {
  std::string signing_key;  // empty: a new random one
  std::map<std::string, std::string, std::less<>> refresh_tokens;
};

struct IdentityServerOptions {
  std::string client_id;     // default: the launcher's build setting
  std::string redirect_uri;  // default: the launcher's landing-page address
  // Where the login page sends the browser. Empty: to `redirect_uri`, as
  // the real sign-in domain does. As the development backend it sends the
  // browser to its own copy of the landing page, "/signed-in/tarrow".
  bool serve_landing_page = false;
  std::string email = "player@greywick.example";
  std::uint64_t expires_in = 3600;
  // Each refresh answer then carries a new refresh token and retires the old.
  bool rotate_refresh_tokens = false;
  // Where an earlier run left off; by default a fresh domain.
  IdentityState state;
  // Called after each change of the state, outside the server's lock.
  std::function<void()> state_changed;
};

// A loopback sign-in domain: the hosted login page ("/oauth2/authorize"),
// the token endpoint (authorization code with PKCE S256, refresh token) and
// revocation. Thread-safe; tests set its answers while it runs.
class IdentityServer {
 public:
  explicit IdentityServer(IdentityServerOptions options = {});
  ~IdentityServer();
  IdentityServer(const IdentityServer&) = delete;
  IdentityServer& operator=(const IdentityServer&) = delete;

  // Listens on 127.0.0.1 and `port` (0: a free one); false when it can't.
  [[nodiscard]] bool start(int port = 0);
  void stop();

  [[nodiscard]] int port() const { return listener_.port(); }
  [[nodiscard]] std::string url(std::string_view path = "") const;

  // Answers used, in order and once each, before the endpoint's own logic.
  void script_token_answers(std::vector<ScriptedAnswer> answers);
  void set_revoke_status(int status);
  void set_email(std::string email);
  void set_expires_in(std::uint64_t seconds);
  void set_rotate_refresh_tokens(bool rotate);

  // What the endpoints received, each form's pairs in the order sent.
  [[nodiscard]] std::vector<Form> token_requests() const;
  [[nodiscard]] std::vector<Form> revocations() const;
  [[nodiscard]] std::vector<std::string> token_request_content_types() const;
  // Every access token this server gave out, in order.
  [[nodiscard]] std::vector<std::string> issued_access_tokens() const;

  // Issues a refresh token for `email` as if a sign-in had happened.
  [[nodiscard]] std::string issue_refresh_token(std::string email);
  [[nodiscard]] bool refresh_token_is_valid(std::string_view refresh_token) const;
  [[nodiscard]] IdentityState state() const;

  // For the launcher API: the account (email) of an access token that this
  // server issued and that is neither expired nor revoked.
  [[nodiscard]] std::optional<std::string> account_of_access_token(std::string_view access_token) const;

 private:
  struct PendingCode {
    std::string client_id;
    std::string redirect_uri;
    std::string challenge;
    std::string email;
    std::chrono::steady_clock::time_point expires_at;
  };
  struct AccessGrant {
    std::string email;
    std::string refresh_token;
    std::chrono::steady_clock::time_point expires_at;
  };

  void add_routes();
  void on_authorize_page(const httplib::Request& request, httplib::Response& response);
  void on_authorize_decision(const httplib::Request& request, httplib::Response& response);
  void on_landing_page(const httplib::Request& request, httplib::Response& response);
  void on_token(const httplib::Request& request, httplib::Response& response);
  void on_revoke(const httplib::Request& request, httplib::Response& response);

  std::optional<ScriptedAnswer> next_scripted_answer();
  void stall(std::chrono::milliseconds duration);
  void answer_code_grant(const Form& form, httplib::Response& response);
  void answer_refresh_grant(const Form& form, httplib::Response& response);
  // The token answer for `email`; caller holds `mutex_`.
  std::string issue_tokens_locked(const std::string& email, std::string refresh_token, bool include_refresh);
  std::string landing_address() const;
  void report_state_change() const;

  IdentityServerOptions options_;
  httplib::Server server_;
  LoopbackListener listener_{server_};

  mutable std::mutex mutex_;
  std::condition_variable stopping_cv_;
  bool stopping_ = false;
  std::deque<ScriptedAnswer> scripted_;
  int revoke_status_ = 200;
  std::vector<Form> token_requests_;
  std::vector<std::string> token_content_types_;
  std::vector<Form> revocations_;
  std::vector<std::string> issued_access_tokens_;
  std::map<std::string, PendingCode, std::less<>> codes_;
  std::map<std::string, AccessGrant, std::less<>> access_tokens_;
};

// Parses an application/x-www-form-urlencoded text into its pairs, in order.
[[nodiscard]] Form parse_form(std::string_view text);
[[nodiscard]] std::optional<std::string> form_value(const Form& form, std::string_view name);

}  // namespace tarrow::dev
