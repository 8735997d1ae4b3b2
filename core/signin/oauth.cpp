#include "core/signin/oauth.hpp"

#include <algorithm>

#include "build_settings.hpp"
#include "core/shell/json_document.hpp"
#include "core/shell/text.hpp"
#include "core/shell/url.hpp"

namespace tarrow {
namespace {

constexpr std::size_t kStateBytes = 16;
constexpr std::size_t kVerifierBytes = 32;
constexpr std::string_view kLinkScheme = "greywick-tarrow";
constexpr std::string_view kLinkHost = "signin";

bool unreserved_in_forms(unsigned char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '*' || c == '-' ||
         c == '.' || c == '_';
}

void append_form_component(std::string& out, std::string_view text) {
  constexpr std::string_view kHex = "0123456789ABCDEF";
  for (const char ch : text) {
    const auto c = static_cast<unsigned char>(ch);
    if (unreserved_in_forms(c)) {
      out += ch;
    } else if (c == ' ') {
      out += '+';
    } else {
      out += '%';
      out += kHex[c >> 4];
      out += kHex[c & 0xF];
    }
  }
}

// application/x-www-form-urlencoded decoding: "+" is a space, a "%" without
// two hexadecimal digits stays as it is, and bad UTF-8 becomes U+FFFD.
std::string form_decode(std::string_view text) { return utf8_lossy(percent_decode(text, PlusSign::space)); }

bool ascii_iequals(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
    if (lower(a[i]) != lower(b[i])) return false;
  }
  return true;
}

// The URL parser's first steps: no leading or trailing C0 controls or spaces,
// and no tabs or line breaks anywhere.
std::string url_preprocessed(std::string_view text) {
  auto is_c0_or_space = [](char c) { return static_cast<unsigned char>(c) <= 0x20; };
  while (!text.empty() && is_c0_or_space(text.front())) text.remove_prefix(1);
  while (!text.empty() && is_c0_or_space(text.back())) text.remove_suffix(1);
  std::string out;
  for (char c : text) {
    if (c != '\t' && c != '\n' && c != '\r') out += c;
  }
  return out;
}

// The host exactly as written. libcurl reads "scheme:///x" and "scheme:/x"
// as host "x" and decodes percent escapes in hosts, where the web's URL rules
// see no host or an opaque one, so the authority is checked by hand.
bool has_sign_in_host(std::string_view text) {
  const auto colon = text.find(':');
  std::string_view rest = text.substr(colon + 1);
  if (!rest.starts_with("//")) return false;
  rest.remove_prefix(2);
  std::string_view authority = rest.substr(0, rest.find_first_of("/?#"));
  if (const auto at = authority.rfind('@'); at != std::string_view::npos) authority.remove_prefix(at + 1);
  const std::string_view host = authority.substr(0, authority.find(':'));
  return ascii_iequals(host, kLinkHost);
}

// The query of a "greywick-tarrow://signin" link (nullopt inside when it has
// none), or nullopt when the text is no such link.
std::optional<std::optional<std::string>> sign_in_link_query(std::string_view link) {
  const std::string text = url_preprocessed(link);
  const CurlUrl url = parse_curl_url(text, CURLU_NON_SUPPORT_SCHEME | CURLU_ALLOW_SPACE);
  if (!url) return std::nullopt;
  if (url_part(url, CURLUPART_SCHEME) != std::optional<std::string>(kLinkScheme)) return std::nullopt;
  if (!has_sign_in_host(text)) return std::nullopt;
  const auto path = url_part(url, CURLUPART_PATH);
  if (path && !path->empty() && *path != "/") return std::nullopt;
  return url_part(url, CURLUPART_QUERY);
}

// A sign-in answer read with the lists' JSON rules. nlohmann::json keeps the
// last of two equal keys; an answer whose known member occurs twice is refused.
std::optional<Json> parse_answer(std::string_view body, std::span<const std::string_view> members) {
  const RepeatedKeyGuard top_level_members = [members](std::span<const JsonPosition> path, std::string_view key) {
    return path.empty() && std::find(members.begin(), members.end(), key) != members.end();
  };
  auto document = parse_json_document(body, top_level_members);
  if (!document) return std::nullopt;
  return std::move(*document);
}

bool read_optional_text(const Json* value, std::optional<std::string>& out) {
  if (value == nullptr || value->is_null()) {
    out.reset();
    return true;
  }
  if (!value->is_string()) return false;
  out = value->get_ref<const std::string&>();
  return true;
}

const Json* member(const Json& object, const char* name) {
  const auto it = object.find(name);
  return it == object.end() ? nullptr : &*it;
}

// Records are also accepted as arrays of their members in declaration order.
std::optional<Tokens> tokens_from(const Json* access, const Json* id, const Json* refresh, const Json* expires) {
  if (access == nullptr || !access->is_string() || expires == nullptr) return std::nullopt;
  Tokens tokens;
  tokens.access_token = access->get_ref<const std::string&>();
  const auto expires_in = json_unsigned(*expires);
  if (!read_optional_text(id, tokens.id_token) || !read_optional_text(refresh, tokens.refresh_token) || !expires_in) {
    return std::nullopt;
  }
  tokens.expires_in = *expires_in;
  return tokens;
}

struct Received {
  std::optional<long> status;
  std::string body;
};

bool gives_no_answer(long status) { return status == 429 || (status >= 500 && status <= 599); }

// Built outside any coroutine: g++ 12 moves the captures of a lambda made in
// a co_await expression into the coroutine frame and destroys them twice
// (GCC PR 100611 for copied captures, PR 99576 for init-captures). With a
// compiler that has those fixes the lambdas can be written in
// post_token_request itself.
HttpStream collect_into(std::shared_ptr<Received> received) {
  HttpStream stream;
  stream.on_head = [received](const HttpResponse& head) {
    received->status = head.status;
    // A busy or failing server's body is of no use; stop reading it.
    return !gives_no_answer(head.status);
  };
  stream.on_chunk = [received](std::string_view chunk) {
    received->body.append(chunk);
    return true;
  };
  return stream;
}

std::expected<TokenAnswer, TokenRequestFailure> classify_answer(const HttpResult& result, const Received& received) {
  if (!received.status) return std::unexpected(TokenRequestFailure::no_answer);
  const long status = *received.status;
  if (gives_no_answer(status)) return std::unexpected(TokenRequestFailure::no_answer);
  if (status >= 200 && status <= 299) {
    if (!result) return TokenAnswer{status, std::nullopt};
    return TokenAnswer{status, received.body};
  }
  if (!result) return std::unexpected(TokenRequestFailure::unusable);
  if (parse_refusal(received.body) == std::optional<std::string>("invalid_grant")) {
    return std::unexpected(TokenRequestFailure::refused);
  }
  return std::unexpected(TokenRequestFailure::unusable);
}

}  // namespace

std::optional<std::string> random_base64url(const RandomSource& random, std::size_t n) {
  std::vector<unsigned char> bytes(n);
  if (!random || !random(bytes)) return std::nullopt;
  return base64url_encode(bytes);
}

std::optional<PkceMaterial> new_pkce_material(const RandomSource& random) {
  auto state = random_base64url(random, kStateBytes);
  auto verifier = random_base64url(random, kVerifierBytes);
  if (!state || !verifier) return std::nullopt;
  return PkceMaterial{std::move(*state), std::move(*verifier)};
}

std::string pkce_code_challenge(std::string_view verifier) { return encode_base64(sha256(verifier), kBase64Url); }

std::string form_urlencode(const FormPairs& pairs) {
  std::string out;
  for (const auto& [name, value] : pairs) {
    if (!out.empty()) out += '&';
    append_form_component(out, name);
    out += '=';
    append_form_component(out, value);
  }
  return out;
}

std::optional<SignInEndpoints> sign_in_endpoints(std::string_view base, std::shared_ptr<HttpClient> http) {
  auto authorize = resolve_url_reference(base, "/oauth2/authorize", 0);
  auto token = resolve_url_reference(base, "/oauth2/token", 0);
  auto revoke = resolve_url_reference(base, "/oauth2/revoke", 0);
  if (!authorize || !token || !revoke) return std::nullopt;
  return SignInEndpoints{std::move(*authorize), std::move(*token), std::move(*revoke), std::move(http)};
}

std::string build_authorize_url(std::string_view authorize_endpoint, const PkceMaterial& pkce) {
  std::string url(authorize_endpoint);
  const auto question = url.find('?');
  if (question == std::string::npos) {
    url += '?';
  } else if (question + 1 < url.size() && !url.ends_with('&')) {
    url += '&';
  }
  url += form_urlencode({
      {"response_type", "code"},
      {"client_id", std::string(build::kOAuthClientId)},
      {"redirect_uri", std::string(build::kLandingPage)},
      {"scope", "openid email"},
      {"state", pkce.state},
      {"code_challenge", pkce_code_challenge(pkce.verifier)},
      {"code_challenge_method", "S256"},
      {"prompt", "login"},
  });
  return url;
}

std::optional<std::string> query_parameter(std::string_view query, std::string_view name) {
  while (!query.empty()) {
    const auto amp = query.find('&');
    const std::string_view piece = query.substr(0, amp);
    query = amp == std::string_view::npos ? std::string_view() : query.substr(amp + 1);
    if (piece.empty()) continue;
    const auto equals = piece.find('=');
    const std::string_view raw_name = piece.substr(0, equals);
    const std::string_view raw_value = equals == std::string_view::npos ? std::string_view() : piece.substr(equals + 1);
    if (form_decode(raw_name) == name) return form_decode(raw_value);
  }
  return std::nullopt;
}

std::optional<LinkAnswer> read_sign_in_link(std::string_view link) {
  const auto query = sign_in_link_query(link);
  if (!query || !*query) return std::nullopt;
  auto state = query_parameter(**query, "state");
  if (!state || state->empty()) return std::nullopt;
  if (auto code = query_parameter(**query, "code"); code && !code->empty()) {
    return LinkCode{std::move(*state), std::move(*code)};
  }
  if (query_parameter(**query, "error")) return LinkError{std::move(*state)};
  return std::nullopt;
}

std::optional<Tokens> parse_tokens(std::string_view body) {
  static constexpr std::string_view kMembers[] = {"access_token", "id_token", "refresh_token", "expires_in"};
  const auto value = parse_answer(body, kMembers);
  if (!value) return std::nullopt;
  if (value->is_array()) {
    if (value->size() != 4) return std::nullopt;
    return tokens_from(&(*value)[0], &(*value)[1], &(*value)[2], &(*value)[3]);
  }
  if (!value->is_object()) return std::nullopt;
  return tokens_from(member(*value, "access_token"), member(*value, "id_token"), member(*value, "refresh_token"),
                     member(*value, "expires_in"));
}

std::optional<std::string> parse_refusal(std::string_view body) {
  static constexpr std::string_view kMembers[] = {"error"};
  const auto value = parse_answer(body, kMembers);
  if (!value) return std::nullopt;
  const Json* error = nullptr;
  if (value->is_array() && value->size() == 1) error = &(*value)[0];
  if (value->is_object()) error = member(*value, "error");
  if (error == nullptr || !error->is_string()) return std::nullopt;
  return error->get<std::string>();
}

std::optional<std::string> email_from_id_token(std::string_view id_token) {
  const auto first_dot = id_token.find('.');
  if (first_dot == std::string_view::npos) return std::nullopt;
  std::string_view claims = id_token.substr(first_dot + 1);
  claims = claims.substr(0, claims.find('.'));
  const auto decoded = base64url_decode(claims);
  if (!decoded) return std::nullopt;
  const auto value = parse_json_document(*decoded);
  if (!value || !value->is_object()) return std::nullopt;
  const Json* email = member(*value, "email");
  if (email == nullptr || !email->is_string()) return std::nullopt;
  return email->get<std::string>();
}

asio::awaitable<std::expected<TokenAnswer, TokenRequestFailure>> post_token_request(std::shared_ptr<HttpClient> http,
                                                                                    std::string address,
                                                                                    FormPairs pairs) {
  HttpRequest request;
  request.method = "POST";
  request.url = std::move(address);
  request.headers.emplace_back("Content-Type", "application/x-www-form-urlencoded");
  request.body = form_urlencode(pairs);
  auto received = std::make_shared<Received>();
  HttpStream stream = collect_into(received);
  const HttpResult result = co_await http->send_streamed(std::move(request), std::move(stream));
  co_return classify_answer(result, *received);
}

asio::awaitable<std::expected<Tokens, TokenRequestFailure>> request_tokens(SignInEndpoints endpoints, FormPairs pairs) {
  auto answer = co_await post_token_request(endpoints.http, endpoints.token, std::move(pairs));
  if (!answer) co_return std::unexpected(answer.error());
  if (!answer->body) co_return std::unexpected(TokenRequestFailure::unusable);
  auto tokens = parse_tokens(*answer->body);
  if (!tokens) co_return std::unexpected(TokenRequestFailure::unusable);
  co_return std::move(*tokens);
}

}  // namespace tarrow
