/*
 * Acts as a small OAuth 2.0 sign-in server for development: authorization codes with PKCE, refresh
 * tokens, signed ID tokens and revocation. The authorize page posts back to the decision handler,
 * which stores a one-time code and redirects to a landing page; the token endpoint then trades
 * that code, and later the refresh token, for access tokens. Tests can queue scripted token
 * answers and read back what was asked. mutex_ guards the codes, tokens, records and changeable
 * options, while options_.state holds what can outlive a run. Changes to its refresh tokens are
 * reported through state_changed, after the lock is released.
 */
#include "identity_server.hpp"

#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <openssl/rand.h>

#include <fmt/format.h>
#include <algorithm>
#include <array>
#include <cctype>
#include <expected>
#include <nlohmann/json.hpp>

#include "build_settings.hpp"
#include "core/shell/text.hpp"

namespace tarrow::dev {
namespace {

using Clock = std::chrono::steady_clock;
// Measured on the steady clock, so setting the system time neither ends nor prolongs a pending
// code.
constexpr auto kCodeLifetime = std::chrono::minutes(10);
constexpr std::string_view kLandingPath = "/signed-in/tarrow";
// Keeps the expiry instant inside the clock's range whatever a test sets.
constexpr std::uint64_t kLongestLifetimeSeconds = 10ull * 365 * 24 * 3600;

// Written here rather than taken from the launcher, so that a fault in the
// launcher's own encoding cannot hide behind the same fault on this side.
std::string base64url(std::string_view bytes) {
  // EVP_EncodeBlock writes 4 characters for each started group of 3 bytes, and a closing NUL that
  // needs the extra place. For 32 bytes that is 45 places, 44 characters of text, and 43 once the
  // single "=" is dropped.
  std::string out(4 * ((bytes.size() + 2) / 3) + 1, '\0');
  const int length =
      EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                      reinterpret_cast<const unsigned char*>(bytes.data()), static_cast<int>(bytes.size()));
  out.resize(static_cast<std::size_t>(length));
  while (!out.empty() && out.back() == '=') out.pop_back();
  // The URL alphabet differs from the plain one in just these two characters.
  for (char& c : out) {
    if (c == '+') c = '-';
    if (c == '/') c = '_';
  }
  return out;
}

// The argument counts random bytes, not characters: 24 bytes give 32 characters and 32 bytes give
// 43.
std::string random_text(std::size_t bytes) {
  std::string raw(bytes, '\0');
  RAND_bytes(reinterpret_cast<unsigned char*>(raw.data()), static_cast<int>(raw.size()));
  return base64url(raw);
}

// Returns the 32 raw bytes, not hex, because a PKCE challenge is the base64url form of the raw
// digest.
std::string sha256(std::string_view text) {
  std::array<unsigned char, EVP_MAX_MD_SIZE> digest{};
  unsigned int length = 0;
  EVP_Digest(text.data(), text.size(), digest.data(), &length, EVP_sha256(), nullptr);
  return std::string(reinterpret_cast<const char*>(digest.data()), length);
}

// Raw bytes as well; issue_tokens_locked encodes them for the token's third part.
std::string hmac_sha256(std::string_view key, std::string_view text) {
  std::array<unsigned char, EVP_MAX_MD_SIZE> digest{};
  unsigned int length = 0;
  HMAC(EVP_sha256(), key.data(), static_cast<int>(key.size()), reinterpret_cast<const unsigned char*>(text.data()),
       text.size(), digest.data(), &length);
  return std::string(reinterpret_cast<const char*>(digest.data()), length);
}

std::string form_decode(std::string_view text) { return percent_decode(text, PlusSign::space); }

// Writes the form encoding, where a space becomes "+" and other bytes outside the kept set become
// percent codes: "a b~" gives "a+b%7E". A UTF-8 letter comes out as one code for each of its
// bytes.
std::string form_encode(std::string_view text) {
  std::string out;
  for (const char ch : text) {
    // isalnum is undefined for negative values, which a plain char can hold for bytes above 127.
    const auto c = static_cast<unsigned char>(ch);
    if (std::isalnum(c) || c == '-' || c == '.' || c == '_' || c == '*') {
      out += ch;
    } else if (c == ' ') {
      out += '+';
    } else {
      out += fmt::format("%{:02X}", c);
    }
  }
  return out;
}

// Works in one pass, so the "&" of an inserted entity is not escaped again. Both kinds of quote
// are covered because the results also go inside attribute values.
std::string html_escape(std::string_view text) {
  std::string out;
  for (const char c : text) {
    switch (c) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '"': out += "&quot;"; break;
      case '\'': out += "&#39;"; break;
      default: out += c;
    }
  }
  return out;
}

// RFC 7636: 43 to 128 characters of the unreserved set.
bool is_code_verifier(std::string_view verifier) {
  // The shortest accepted length is what 32 random bytes give in base64url without padding.
  if (verifier.size() < 43 || verifier.size() > 128) return false;
  for (const char ch : verifier) {
    const auto c = static_cast<unsigned char>(ch);
    if (!std::isalnum(c) && c != '-' && c != '.' && c != '_' && c != '~') return false;
  }
  return true;
}

// Reads the raw target so that queries go through the same parser as posted bodies, keeping the
// order of fields and repeated names.
Form query_form(const httplib::Request& request) {
  const auto question = request.target.find('?');
  if (question == std::string::npos) return {};
  return parse_form(std::string_view(request.target).substr(question + 1));
}

void answer_error(httplib::Response& response, int status, std::string_view error) {
  response.status = status;
  response.set_header("Cache-Control", "no-store");
  response.set_content(nlohmann::json{{"error", error}}.dump(), "application/json");
}

// The fields of a request that passed the checks. All but the state are kept with the code, to be
// compared when it is exchanged.
struct AuthorizeRequest {
  std::string client_id;
  std::string redirect_uri;
  std::string state;
  std::string challenge;
};

// The checks of an authorization request; a bad client or redirect address
// gets an error page and never a redirect.
std::expected<AuthorizeRequest, std::string> read_authorize_request(const Form& form,
                                                                    const IdentityServerOptions& options) {
  AuthorizeRequest request;
  request.client_id = form_value(form, "client_id").value_or("");
  request.redirect_uri = form_value(form, "redirect_uri").value_or("");
  request.state = form_value(form, "state").value_or("");
  request.challenge = form_value(form, "code_challenge").value_or("");
  if (request.client_id != options.client_id) return std::unexpected("unknown client");
  if (request.redirect_uri != options.redirect_uri) return std::unexpected("unregistered redirect address");
  // A missing field is an empty optional, which compares unequal to the text and so is refused
  // like a wrong value.
  if (form_value(form, "response_type") != "code") return std::unexpected("response_type must be code");
  if (form_value(form, "code_challenge_method") != "S256") return std::unexpected("code_challenge_method must be S256");
  // A SHA-256 digest is 32 bytes, which is 43 characters of base64url without padding.
  if (request.challenge.size() != 43) return std::unexpected("code_challenge must be 43 characters");
  if (request.state.empty()) return std::unexpected("state is missing");
  return request;
}

// Carries the request's fields along as hidden inputs, so that the posted decision can pass the
// same checks as the page did.
std::string login_page(const Form& form, std::string_view email) {
  std::string hidden;
  for (const auto& [name, value] : form) {
    // The form has its own inputs for these two. A hidden copy would stand before them, and
    // form_value takes the first match, so it would override what the user typed or pressed.
    if (name == "email" || name == "decision") continue;
    hidden += fmt::format(R"(<input type="hidden" name="{}" value="{}">)", html_escape(name), html_escape(value));
  }
  return fmt::format(R"(<!doctype html>
<html lang="en"><head><meta charset="utf-8"><title>Greywick login</title></head>
<body><h1>Greywick login</h1><p>Development sign-in domain: no password is asked.</p>
<form method="post" action="/oauth2/authorize">{}
<label>Email <input name="email" value="{}"></label>
<button name="decision" value="allow">Sign in</button>
<button name="decision" value="deny">Cancel</button>
</form></body></html>)",
                     hidden, html_escape(email));
}

// The script reads the address from the anchor, so the link is written once and needs only HTML
// escaping.
std::string landing_page(std::string_view link) {
  return fmt::format(R"(<!doctype html>
<html lang="en"><head><meta charset="utf-8"><title>Signed in</title></head>
<body><h1>Back to the launcher</h1>
<p><a id="launcher" href="{0}">Open the Tarrow Launcher</a></p>
<script>location.href = document.getElementById("launcher").href;</script>
</body></html>)",
                     html_escape(link));
}

// Joins with "&" when the address already has a query, as "/done?a=1" does, and with "?"
// otherwise.
std::string with_query(std::string_view address, std::string_view query) {
  return fmt::format("{}{}{}", address, address.find('?') == std::string_view::npos ? '?' : '&', query);
}

}  // namespace

// Splits before decoding, so an encoded "&" or "=" stays part of its value. "a=1&&b&c=x=y" gives a
// with "1", b with an empty value and c with "x=y"; the empty piece is skipped.
Form parse_form(std::string_view text) {
  Form form;
  while (!text.empty()) {
    const auto amp = text.find('&');
    // Without an "&", find gives npos and substr takes all the rest; the next line then empties
    // the text and ends the loop.
    const std::string_view piece = text.substr(0, amp);
    text = amp == std::string_view::npos ? std::string_view() : text.substr(amp + 1);
    if (piece.empty()) continue;
    const auto equals = piece.find('=');
    form.emplace_back(form_decode(piece.substr(0, equals)),
                      equals == std::string_view::npos ? std::string() : form_decode(piece.substr(equals + 1)));
  }
  return form;
}

// The first of several equal names wins. nullopt means the field is absent, while a field sent
// without a value gives an empty string.
std::optional<std::string> form_value(const Form& form, std::string_view name) {
  for (const auto& [key, value] : form) {
    if (key == name) return value;
  }
  return std::nullopt;
}

IdentityServer::IdentityServer(IdentityServerOptions options) : options_(std::move(options)) {
  if (options_.client_id.empty()) options_.client_id = std::string(build::kOAuthClientId);
  if (options_.redirect_uri.empty()) options_.redirect_uri = std::string(build::kLandingPage);
  // Made only when the given state has no key, so a caller that passes in a saved state keeps
  // signing ID tokens with the same key.
  if (options_.state.signing_key.empty()) options_.state.signing_key = random_text(32);
  add_routes();
}

IdentityServer::~IdentityServer() { stop(); }

bool IdentityServer::start(int port) { return listener_.start(port); }

void IdentityServer::stop() {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  // Wakes handlers inside a scripted stall, so that stopping doesn't have to sit out the rest of
  // it.
  stopping_cv_.notify_all();
  listener_.stop();
}

std::string IdentityServer::url(std::string_view path) const { return listener_.url(path); }

void IdentityServer::add_routes() {
  server_.Get("/oauth2/authorize", [this](const httplib::Request& request, httplib::Response& response) {
    on_authorize_page(request, response);
  });
  server_.Post("/oauth2/authorize", [this](const httplib::Request& request, httplib::Response& response) {
    on_authorize_decision(request, response);
  });
  server_.Get(std::string(kLandingPath), [this](const httplib::Request& request, httplib::Response& response) {
    on_landing_page(request, response);
  });
  server_.Post("/oauth2/token",
               [this](const httplib::Request& request, httplib::Response& response) { on_token(request, response); });
  server_.Post("/oauth2/revoke",
               [this](const httplib::Request& request, httplib::Response& response) { on_revoke(request, response); });
}

void IdentityServer::on_authorize_page(const httplib::Request& request, httplib::Response& response) {
  const Form form = query_form(request);
  auto checked = read_authorize_request(form, options_);
  if (!checked) {
    response.status = 400;
    response.set_content(fmt::format("Bad sign-in request: {}\n", checked.error()), "text/plain");
    return;
  }
  std::string email;
  {
    // set_email may run on another thread, so the address is copied under the lock and the page is
    // built outside it.
    std::lock_guard lock(mutex_);
    email = options_.email;
  }
  response.set_header("Cache-Control", "no-store");
  response.set_content(login_page(form, email), "text/html; charset=utf-8");
}

void IdentityServer::on_authorize_decision(const httplib::Request& request, httplib::Response& response) {
  const Form form = parse_form(request.body);
  // Checked again because the fields come back from the browser and not from anything kept here
  // since the page was shown.
  auto checked = read_authorize_request(form, options_);
  if (!checked) {
    response.status = 400;
    response.set_content(fmt::format("Bad sign-in request: {}\n", checked.error()), "text/plain");
    return;
  }
  // The state goes back with the refusal as well as with the code, so the client can match either
  // answer to its request.
  const std::string state_pair = "state=" + form_encode(checked->state);
  // Anything but "allow" counts as a refusal, a missing decision included.
  if (form_value(form, "decision") != "allow") {
    // Status 303 makes the browser follow with a GET instead of posting the form again.
    response.set_redirect(with_query(landing_address(), "error=access_denied&" + state_pair), 303);
    return;
  }
  const std::string code = random_text(24);
  {
    std::lock_guard lock(mutex_);
    // The set address stands in only when the field is absent; an email field left empty stays
    // empty. The lock covers the read of options_.email.
    const std::string email = form_value(form, "email").value_or(options_.email);
    codes_[code] =
        PendingCode{checked->client_id, checked->redirect_uri, checked->challenge, email, Clock::now() + kCodeLifetime};
  }
  response.set_redirect(with_query(landing_address(), state_pair + "&code=" + form_encode(code)), 303);
}

void IdentityServer::on_landing_page(const httplib::Request& request, httplib::Response& response) {
  const auto question = request.target.find('?');
  // Passed on undecoded, so the code and state reach the launcher's link with the encoding the
  // redirect gave them.
  const std::string query = question == std::string::npos ? std::string() : request.target.substr(question + 1);
  response.set_header("Cache-Control", "no-store");
  response.set_content(landing_page("greywick-tarrow://signin?" + query), "text/html; charset=utf-8");
}

// Only the browser's target changes here. The request and the code exchange are still checked
// against the registered redirect address, even when this server shows the landing page itself.
std::string IdentityServer::landing_address() const {
  return options_.serve_landing_page ? url(kLandingPath) : options_.redirect_uri;
}

// Hands out one queued answer for each token request, in order; nullopt once the queue is empty,
// and the request is then answered for real.
std::optional<ScriptedAnswer> IdentityServer::next_scripted_answer() {
  std::lock_guard lock(mutex_);
  if (scripted_.empty()) return std::nullopt;
  ScriptedAnswer answer = std::move(scripted_.front());
  scripted_.pop_front();
  return answer;
}

void IdentityServer::stall(std::chrono::milliseconds duration) {
  std::unique_lock lock(mutex_);
  // The wait gives up the mutex, so other requests go on during a stall. The predicate keeps a
  // spurious wake-up from ending it early.
  stopping_cv_.wait_for(lock, duration, [this] { return stopping_; });
}

void IdentityServer::on_token(const httplib::Request& request, httplib::Response& response) {
  const Form form = parse_form(request.body);
  {
    std::lock_guard lock(mutex_);
    // Recorded before anything is checked, so tests also see the requests that are refused or get
    // a scripted answer.
    token_requests_.push_back(form);
    token_content_types_.push_back(request.get_header_value("Content-Type"));
  }
  if (auto scripted = next_scripted_answer()) {
    if (scripted->stall.count() > 0) stall(scripted->stall);
    // A scripted entry without a status only delays the request, which then gets its real answer.
    if (scripted->status) {
      response.status = *scripted->status;
      response.set_content(scripted->body, scripted->content_type);
      return;
    }
  }
  const auto grant = form_value(form, "grant_type");
  if (grant == "authorization_code") return answer_code_grant(form, response);
  if (grant == "refresh_token") return answer_refresh_grant(form, response);
  answer_error(response, 400, "unsupported_grant_type");
}

// Trades a code for tokens. The client is checked before the code is looked up, so a wrong client
// gets 401 and doesn't use the code up.
void IdentityServer::answer_code_grant(const Form& form, httplib::Response& response) {
  if (form_value(form, "client_id") != options_.client_id) return answer_error(response, 401, "invalid_client");
  const std::string verifier = form_value(form, "code_verifier").value_or("");
  std::unique_lock lock(mutex_);
  const auto it = codes_.find(form_value(form, "code").value_or(""));
  if (it == codes_.end()) return answer_error(response, 400, "invalid_grant");
  // A code is good for one exchange, whatever its outcome.
  const PendingCode pending = std::move(it->second);
  codes_.erase(it);
  // Hashing the verifier must give the challenge sent at the start, which shows that the caller is
  // the one who began the sign-in. A code is already expired at the exact instant of expires_at.
  const bool valid = Clock::now() < pending.expires_at && form_value(form, "redirect_uri") == pending.redirect_uri &&
                     is_code_verifier(verifier) && base64url(sha256(verifier)) == pending.challenge;
  if (!valid) return answer_error(response, 400, "invalid_grant");
  const std::string refresh_token = random_text(32);
  options_.state.refresh_tokens[refresh_token] = pending.email;
  response.set_header("Cache-Control", "no-store");
  response.set_content(issue_tokens_locked(pending.email, refresh_token, true), "application/json");
  // Unlocked before reporting: a state_changed callback that calls state() would otherwise wait
  // for a mutex its own thread holds.
  lock.unlock();
  report_state_change();
}

// Gives a new access token for a known refresh token. With rotation the old refresh token is
// replaced and a second use of it gets invalid_grant; without it the same token stays good and is
// left out of the answer.
void IdentityServer::answer_refresh_grant(const Form& form, httplib::Response& response) {
  if (form_value(form, "client_id") != options_.client_id) return answer_error(response, 401, "invalid_client");
  std::unique_lock lock(mutex_);
  auto& refresh_tokens = options_.state.refresh_tokens;
  const auto it = refresh_tokens.find(form_value(form, "refresh_token").value_or(""));
  if (it == refresh_tokens.end()) return answer_error(response, 400, "invalid_grant");
  // The email and the token are copied out because erasing the entry ends the iterator and what it
  // refers to.
  const std::string email = it->second;
  std::string refresh_token = it->first;
  const bool rotate = options_.rotate_refresh_tokens;
  if (rotate) {
    refresh_tokens.erase(it);
    refresh_token = random_text(32);
    refresh_tokens[refresh_token] = email;
  }
  response.set_header("Cache-Control", "no-store");
  response.set_content(issue_tokens_locked(email, refresh_token, rotate), "application/json");
  lock.unlock();
  // Without rotation the saved state is unchanged, since access tokens are not part of it.
  if (rotate) report_state_change();
}

// The caller holds mutex_. Records the access token with the refresh token it came from, which
// on_revoke needs, and builds the JSON answer with a signed ID token.
std::string IdentityServer::issue_tokens_locked(const std::string& email, std::string refresh_token,
                                                bool include_refresh) {
  const std::string access_token = random_text(32);
  issued_access_tokens_.push_back(access_token);
  access_tokens_[access_token] =
      AccessGrant{email, refresh_token,
                  Clock::now() + std::chrono::seconds(std::min(options_.expires_in, kLongestLifetimeSeconds))};
  // The ID token's times are Unix seconds from the system clock, unlike the access token's expiry,
  // which runs on the steady clock. The ID token's hour is fixed and doesn't follow expires_in.
  const auto now =
      std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
  const std::string header = base64url(R"({"alg":"HS256","typ":"JWT"})");
  // The subject is cut from a hash of the email, so one address keeps the same subject across
  // sign-ins and runs. The nonce-free set of claims is encoded as one JSON text.
  const std::string claims = base64url(nlohmann::json{
      {"iss", url()},
      {"sub", base64url(sha256(email)).substr(0, 16)},
      {"aud", options_.client_id},
      {"email", email},
      {"iat", now},
      {"exp", now + 3600}}.dump());
  // The signature covers the two encoded parts and the dot between them, not the JSON, so the same
  // text must go into the token.
  const std::string signature = base64url(hmac_sha256(options_.state.signing_key, header + "." + claims));
  nlohmann::json answer{{"access_token", access_token},
                        {"token_type", "Bearer"},
                        {"expires_in", options_.expires_in},
                        {"id_token", header + "." + claims + "." + signature},
                        {"scope", "openid email"}};
  if (include_refresh) answer["refresh_token"] = std::move(refresh_token);
  return answer.dump();
}

void IdentityServer::on_revoke(const httplib::Request& request, httplib::Response& response) {
  const Form form = parse_form(request.body);
  std::unique_lock lock(mutex_);
  revocations_.push_back(form);
  response.status = revoke_status_;
  // With a status outside 2xx the request is recorded but no token is ended, so a test can act out
  // a failed revocation.
  if (revoke_status_ < 200 || revoke_status_ > 299) return;
  // RFC 7009: revoking a refresh token also ends the access tokens it gave.
  const std::string token = form_value(form, "token").value_or("");
  // The token may be of either kind, and the number of erased entries tells which. An unknown
  // token erases nothing and still gets the success status.
  const bool was_refresh_token = options_.state.refresh_tokens.erase(token) > 0;
  if (was_refresh_token) {
    std::erase_if(access_tokens_, [&](const auto& entry) { return entry.second.refresh_token == token; });
  }
  access_tokens_.erase(token);
  lock.unlock();
  if (was_refresh_token) report_state_change();
}

// Adds to the end of the queue, so answers left from an earlier call are used first.
void IdentityServer::script_token_answers(std::vector<ScriptedAnswer> answers) {
  std::lock_guard lock(mutex_);
  for (auto& answer : answers) scripted_.push_back(std::move(answer));
}

void IdentityServer::set_revoke_status(int status) {
  std::lock_guard lock(mutex_);
  revoke_status_ = status;
}

void IdentityServer::set_email(std::string email) {
  std::lock_guard lock(mutex_);
  options_.email = std::move(email);
}

void IdentityServer::set_expires_in(std::uint64_t seconds) {
  std::lock_guard lock(mutex_);
  options_.expires_in = seconds;
}

void IdentityServer::set_rotate_refresh_tokens(bool rotate) {
  std::lock_guard lock(mutex_);
  options_.rotate_refresh_tokens = rotate;
}

// Returned as a copy made under the lock, so a test can look through it while requests still come
// in.
std::vector<Form> IdentityServer::token_requests() const {
  std::lock_guard lock(mutex_);
  return token_requests_;
}

std::vector<std::string> IdentityServer::token_request_content_types() const {
  std::lock_guard lock(mutex_);
  return token_content_types_;
}

std::vector<std::string> IdentityServer::issued_access_tokens() const {
  std::lock_guard lock(mutex_);
  return issued_access_tokens_;
}

std::vector<Form> IdentityServer::revocations() const {
  std::lock_guard lock(mutex_);
  return revocations_;
}

// Registers a refresh token without a sign-in, as if the account had gone through one before. The
// inner scope ends the lock before the change is reported.
std::string IdentityServer::issue_refresh_token(std::string email) {
  std::string token = random_text(32);
  {
    std::lock_guard lock(mutex_);
    options_.state.refresh_tokens[token] = std::move(email);
  }
  report_state_change();
  return token;
}

bool IdentityServer::refresh_token_is_valid(std::string_view refresh_token) const {
  std::lock_guard lock(mutex_);
  // Being in the map is all that counts: refresh tokens have no expiry and end by rotation or
  // revocation.
  return options_.state.refresh_tokens.contains(refresh_token);
}

// A snapshot that includes the signing key, so a server built from it accepts the same refresh
// tokens and signs alike.
IdentityState IdentityServer::state() const {
  std::lock_guard lock(mutex_);
  return options_.state;
}

// Call without mutex_ held, because the callback may ask this server for its state.
void IdentityServer::report_state_change() const {
  if (options_.state_changed) options_.state_changed();
}

std::optional<std::string> IdentityServer::account_of_access_token(std::string_view access_token) const {
  std::lock_guard lock(mutex_);
  const auto it = access_tokens_.find(access_token);
  // Expired entries stay in the map and are turned down here, with the same nullopt as unknown or
  // revoked tokens.
  if (it == access_tokens_.end() || Clock::now() >= it->second.expires_at) return std::nullopt;
  return it->second.email;
}

}  // namespace tarrow::dev
