#include "api_server.hpp"

#include <openssl/sha.h>
#include <openssl/x509.h>

#include <fmt/format.h>

#include <algorithm>
#include <stdexcept>

#include "core/lists/list_text.hpp"

namespace tarrow::dev {
namespace {

constexpr std::string_view kTicketStart = R"({"ticket":")";
constexpr std::size_t kHugeTicketLength = std::size_t{1} << 30;

std::string sha256_hex(std::string_view text) {
  unsigned char digest[SHA256_DIGEST_LENGTH];
  SHA256(reinterpret_cast<const unsigned char*>(text.data()), text.size(), digest);
  std::string hex;
  for (unsigned char byte : digest) hex += fmt::format("{:02x}", byte);
  return hex;
}

nlohmann::ordered_json build_json(const std::optional<ListBuild>& build) {
  if (!build) return nullptr;
  return {{"number", build->number}, {"manifest", build->manifest}, {"manifestSha256", build->manifest_sha256}};
}

std::optional<std::string> bearer_token(const httplib::Request& request) {
  const std::string header = request.get_header_value("Authorization");
  constexpr std::string_view kBearer = "Bearer ";
  if (!std::string_view(header).starts_with(kBearer)) return std::nullopt;
  return header.substr(kBearer.size());
}

ListBuild demo_build(std::string_view group, std::uint64_t number) {
  const std::string manifest = fmt::format("clients/{}/{}/manifest.json", group, number);
  return {number, manifest, sha256_hex(manifest)};
}

ListedServer demo_server(std::string_view name, std::string_view group, std::uint64_t sequence) {
  ListedServer server;
  server.server = std::string(name);
  server.group = std::string(group);
  server.sequence = sequence;
  server.address = fmt::format("{}.play.greywick.example:7777", name);
  server.cert_sha256 = sha256_hex(fmt::format("certificate of {}", name));
  server.published_at = 1767225600 + sequence;
  return server;
}

}  // namespace

std::optional<ListSigner> ListSigner::from_private_key(std::string_view private_key) {
  EVP_PKEY* key = EVP_PKEY_new_raw_private_key(
      EVP_PKEY_ED25519, nullptr, reinterpret_cast<const unsigned char*>(private_key.data()), private_key.size());
  if (key == nullptr) return std::nullopt;
  return ListSigner(key);
}

ListSigner::ListSigner() {
  KeyContextPtr context(EVP_PKEY_CTX_new_id(EVP_PKEY_ED25519, nullptr));
  EVP_PKEY* key = nullptr;
  if (!context || EVP_PKEY_keygen_init(context.get()) != 1 || EVP_PKEY_keygen(context.get(), &key) != 1) {
    throw std::runtime_error("couldn't make an Ed25519 key");
  }
  key_.reset(key);
}

std::string ListSigner::public_key_text() const {
  unsigned char* der = nullptr;
  const int length = i2d_PUBKEY(key_.get(), &der);
  if (length <= 0) throw std::runtime_error("couldn't write the public key");
  std::string bytes(reinterpret_cast<const char*>(der), static_cast<std::size_t>(length));
  OPENSSL_free(der);
  return encode_standard_base64(bytes);
}

std::string ListSigner::sign(std::string_view message) const {
  MdContextPtr context(EVP_MD_CTX_new());
  std::string signature(64, '\0');
  std::size_t length = signature.size();
  if (!context || EVP_DigestSignInit(context.get(), nullptr, nullptr, nullptr, key_.get()) != 1 ||
      EVP_DigestSign(context.get(), reinterpret_cast<unsigned char*>(signature.data()), &length,
                     reinterpret_cast<const unsigned char*>(message.data()), message.size()) != 1) {
    throw std::runtime_error("couldn't sign a list");
  }
  return signature;
}

std::string ListSigner::private_key() const {
  std::string bytes(32, '\0');
  std::size_t length = bytes.size();
  if (EVP_PKEY_get_raw_private_key(key_.get(), reinterpret_cast<unsigned char*>(bytes.data()), &length) != 1) {
    throw std::runtime_error("couldn't read the private key");
  }
  bytes.resize(length);
  return bytes;
}

nlohmann::ordered_json list_document(const ListedServer& server) {
  return {{"server", server.server},           {"group", server.group},
          {"sequence", server.sequence},       {"address", server.address},
          {"certSha256", server.cert_sha256},  {"running", build_json(server.running)},
          {"next", build_json(server.next)},   {"open", server.open},
          {"publishedAt", server.published_at}};
}

nlohmann::ordered_json envelope_json(const SignedList& list, const ListSigner& signer) {
  std::string signature = signer.sign(list.bytes);
  if (list.tamper_signature) signature[0] = static_cast<char>(signature[0] ^ 0x01);
  const std::string list_text = encode_standard_base64(list.bytes);
  const std::string signature_text = encode_standard_base64(signature);
  if (list.form == EnvelopeForm::array) return nlohmann::ordered_json::array({list_text, signature_text});
  nlohmann::ordered_json object = {{"list", list_text}, {"signature", signature_text}};
  if (list.form == EnvelopeForm::text) return object.dump();
  return object;
}

SignedList signed_list(const ListedServer& server) { return signed_list(list_document(server)); }

SignedList signed_list(const nlohmann::ordered_json& document) { return SignedList{document.dump()}; }

nlohmann::ordered_json download_grant(std::string_view group, std::string_view base,
                                      const std::vector<std::pair<std::string, std::string>>& cookies,
                                      std::uint64_t expires) {
  nlohmann::ordered_json cookie_object = nlohmann::ordered_json::object();
  for (const auto& [name, value] : cookies) cookie_object[name] = value;
  return {{"group", group}, {"base", base}, {"expires", expires}, {"cookies", cookie_object}};
}

LauncherApiServer::LauncherApiServer(AccessTokenValidator validator, ListSigner signer)
    : validator_(std::move(validator)), signer_(std::move(signer)) {
  server_.Get("/lists",
              [this](const httplib::Request& request, httplib::Response& response) { serve_lists(request, response); });
  server_.Post("/ticket", [this](const httplib::Request& request, httplib::Response& response) {
    serve_ticket(request, response);
  });
}

LauncherApiServer::~LauncherApiServer() { stop(); }

bool LauncherApiServer::start(int port) { return listener_.start(port); }

void LauncherApiServer::stop() {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  released_.notify_all();
  listener_.stop();
}

std::string LauncherApiServer::url(std::string_view path) const { return listener_.url(path); }

void LauncherApiServer::set_answer(ApiAnswer answer) {
  std::lock_guard lock(mutex_);
  answer_ = std::move(answer);
}

void LauncherApiServer::set_answer_for(const std::string& account, ApiAnswer answer) {
  std::lock_guard lock(mutex_);
  answers_by_account_[account] = std::move(answer);
}

void LauncherApiServer::set_reply(ApiReply reply) {
  std::lock_guard lock(mutex_);
  reply_ = std::move(reply);
}

void LauncherApiServer::release_stalls() {
  {
    std::lock_guard lock(mutex_);
    ++release_count_;
  }
  released_.notify_all();
}

std::size_t LauncherApiServer::list_requests() const {
  std::lock_guard lock(mutex_);
  return list_requests_;
}

void LauncherApiServer::set_ticket_reply(TicketReply reply) {
  std::lock_guard lock(mutex_);
  ticket_reply_ = reply;
}

std::vector<std::string> LauncherApiServer::issued_tickets(std::string_view server) const {
  std::lock_guard lock(mutex_);
  const auto it = issued_tickets_.find(server);
  return it == issued_tickets_.end() ? std::vector<std::string>() : it->second;
}

std::size_t LauncherApiServer::ticket_requests() const {
  std::lock_guard lock(mutex_);
  return ticket_requests_;
}

std::size_t LauncherApiServer::abandoned_ticket_streams() const {
  std::lock_guard lock(mutex_);
  return abandoned_ticket_streams_;
}

void LauncherApiServer::serve_ticket(const httplib::Request& request, httplib::Response& response) {
  TicketReply reply = TicketReply::issue;
  {
    std::lock_guard lock(mutex_);
    ++ticket_requests_;
    reply = ticket_reply_;
  }
  const auto token = bearer_token(request);
  if (!token || !validator_(*token)) {
    response.status = 401;
    response.set_content(R"({"error":"invalid_token"})", "application/json");
    return;
  }
  const auto body = nlohmann::json::parse(request.body, nullptr, false);
  const bool json_body = request.get_header_value("Content-Type") == "application/json";
  if (!json_body || !body.is_object() || body.size() != 1 || !body.contains("server") || !body["server"].is_string()) {
    response.status = 400;
    response.set_content(R"({"error":"bad-request"})", "application/json");
    return;
  }
  answer_ticket(body["server"].get<std::string>(), reply, response);
}

void LauncherApiServer::answer_ticket(const std::string& server, TicketReply reply, httplib::Response& response) {
  const auto refuse = [&response](int status, std::string body, const char* type = "application/json") {
    response.status = status;
    response.set_content(std::move(body), type);
  };
  switch (reply) {
    case TicketReply::token_refused: return refuse(401, R"({"error":"invalid_token"})");
    case TicketReply::needs_subscription: return refuse(403, R"({"error":"needs-subscription"})");
    case TicketReply::unknown_server: return refuse(403, R"({"error":"unknown-server"})");
    case TicketReply::html_not_found:
      return refuse(404, "<!doctype html><title>Not Found</title><p>Nothing here.</p>", "text/html");
    case TicketReply::no_ticket: return refuse(200, R"({"expires":60})");
    case TicketReply::busy: return refuse(429, R"({"error":"slow-down"})");
    case TicketReply::unavailable: return refuse(503, R"({"error":"unavailable"})");
    case TicketReply::cut_body:
      response.status = 200;
      response.set_content_provider(64, "application/json", [](std::size_t, std::size_t, httplib::DataSink& sink) {
        constexpr std::string_view kPart = R"({"ticket":"cut-)";
        sink.write(kPart.data(), kPart.size());
        return false;
      });
      return;
    case TicketReply::huge_stated_length:
      response.status = 200;
      response.set_content_provider(kHugeTicketLength, "application/json",
                                    [this](std::size_t offset, std::size_t, httplib::DataSink& sink) {
                                      if (offset == 0) return sink.write(kTicketStart.data(), kTicketStart.size());
                                      stall(std::chrono::minutes(2));
                                      return false;
                                    });
      return;
    case TicketReply::endless:
      return stream_ticket_without_end(response, std::size_t{16} * 1024, std::chrono::milliseconds(1));
    case TicketReply::trickle: return stream_ticket_without_end(response, 1, std::chrono::milliseconds(10));
    case TicketReply::stall: stall(std::chrono::minutes(2)); break;
    case TicketReply::issue: break;
  }
  std::string ticket;
  {
    std::lock_guard lock(mutex_);
    auto& issued = issued_tickets_[server];
    ticket = fmt::format("ticket-{}-{}", server, issued.size() + 1);
    issued.push_back(ticket);
  }
  response.status = 200;
  response.set_content(nlohmann::json{{"ticket", ticket}}.dump(), "application/json");
}

void LauncherApiServer::stream_ticket_without_end(httplib::Response& response, std::size_t piece,
                                                  std::chrono::milliseconds gap) {
  response.status = 200;
  const auto filler = std::make_shared<const std::string>(piece, 'a');
  auto started = std::make_shared<bool>(false);
  response.set_chunked_content_provider("application/json",
                                        [this, filler, started, gap](std::size_t, httplib::DataSink& sink) {
                                          if (!*started) {
                                            *started = true;
                                            return sink.write(kTicketStart.data(), kTicketStart.size());
                                          }
                                          {
                                            std::unique_lock lock(mutex_);
                                            if (released_.wait_for(lock, gap, [this] { return stopping_; }))
                                              return false;
                                          }
                                          if (sink.write(filler->data(), filler->size())) return true;
                                          std::lock_guard lock(mutex_);
                                          ++abandoned_ticket_streams_;
                                          return false;
                                        });
}

void LauncherApiServer::stall(std::chrono::milliseconds duration) {
  std::unique_lock lock(mutex_);
  const std::uint64_t seen = release_count_;
  released_.wait_for(lock, duration, [&] { return stopping_ || release_count_ != seen; });
}

std::string LauncherApiServer::answer_body(const ApiAnswer& answer) const {
  nlohmann::ordered_json lists = nlohmann::ordered_json::array();
  for (const SignedList& list : answer.lists) lists.push_back(envelope_json(list, signer_));
  nlohmann::ordered_json servers = nlohmann::ordered_json::array();
  for (const std::string& name : answer.visible) servers.push_back({{"name", name}});
  nlohmann::ordered_json body = {{"lists", lists}, {"downloads", answer.downloads}, {"servers", servers}};
  return body.dump();
}

void LauncherApiServer::serve_lists(const httplib::Request& request, httplib::Response& response) {
  ApiReply reply;
  {
    std::lock_guard lock(mutex_);
    ++list_requests_;
    reply = reply_;
  }
  if (reply.stall.count() > 0) stall(reply.stall);
  const auto token = bearer_token(request);
  const auto account = token ? validator_(*token) : std::nullopt;
  if (!account) {
    response.status = 401;
    response.set_content(R"({"error":"invalid_token"})", "application/json");
    return;
  }
  response.status = reply.status;
  if (reply.body) {
    response.set_content(*reply.body, "application/json");
    return;
  }
  if (reply.status < 200 || reply.status > 299) {
    response.set_content(R"({"error":"unavailable"})", "application/json");
    return;
  }
  ApiAnswer answer;
  {
    std::lock_guard lock(mutex_);
    const auto it = answers_by_account_.find(*account);
    answer = it == answers_by_account_.end() ? answer_ : it->second;
  }
  response.set_content(answer_body(answer), "application/json");
}

std::vector<ListedServer> demo_servers(const std::map<std::string, std::uint64_t>& kept_sequences) {
  const auto sequence_of = [&](const std::string& name, std::uint64_t own) {
    const auto kept = kept_sequences.find(name);
    return kept == kept_sequences.end() ? own : std::max(own, kept->second);
  };
  ListedServer merrow = demo_server("tarrow-merrow", "live", sequence_of("tarrow-merrow", 12));
  merrow.running = demo_build("live", 1042);

  ListedServer sorrel = demo_server("tarrow-sorrel", "staging", sequence_of("tarrow-sorrel", 30));
  sorrel.running = demo_build("staging", 1043);
  sorrel.next = demo_build("staging", 1044);

  ListedServer ember = demo_server("tarrow-ember", "live", sequence_of("tarrow-ember", 7));
  ember.running = demo_build("live", 1041);
  ember.open = false;
  return {merrow, sorrel, ember};
}

ApiAnswer demo_answer(std::string_view store_base, const std::vector<ListedServer>& servers) {
  std::string base(store_base);
  while (base.ends_with('/')) base.pop_back();
  ApiAnswer answer;
  for (const ListedServer& server : servers) answer.lists.push_back(signed_list(server));
  answer.downloads = {download_grant("live", base + "/clients/live/", {{"store-session", "demo-live"}}),
                      download_grant("staging", base + "/clients/staging/", {{"store-session", "demo-staging"}})};
  answer.visible = {"tarrow-merrow", "tarrow-sorrel", "tarrow-ember", "tarrow-fenwick"};
  return answer;
}

}  // namespace tarrow::dev
