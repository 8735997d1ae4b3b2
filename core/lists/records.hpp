#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/shell/json_document.hpp"

namespace tarrow {

// Why a record could not be read. Never shown or logged: only the outcome
// of the fetch that read it counts.
enum class RecordError {
  not_json,
  repeated_key,
  wrong_shape,
};

// One entry of the answer's "servers": a server the account may see.
struct Visible {
  std::string name;
  bool operator==(const Visible&) const = default;
};

// The launcher API's list answer. Lists and grants stay general JSON values
// here: each is read on its own, and a bad one drops only itself.
struct Answer {
  std::vector<Json> lists;
  std::vector<Json> downloads;
  std::vector<Visible> servers;
};

// One signed list as sent: both fields still standard base64.
struct Envelope {
  std::string list;
  std::string signature;
};

struct Build {
  std::uint64_t number = 0;
  std::string manifest;
  std::string manifest_sha256;
  bool operator==(const Build&) const = default;
};

// One server's signed list, the key under which it is accepted being `server`.
struct ServerList {
  std::string server;
  std::string group;
  std::uint64_t sequence = 0;
  std::string address;
  std::string cert_sha256;
  std::optional<Build> running;
  std::optional<Build> next;
  bool open = false;
  std::uint64_t published_at = 0;
  bool operator==(const ServerList&) const = default;
};

// A group's permission to download from the store.
struct DownloadGrant {
  std::string group;
  // The parsed absolute URL, as the URL parser writes it back.
  std::string base;
  std::uint64_t expires = 0;
  // One Cookie header value: "name=value" pairs joined by "; ".
  std::string cookies;
  bool operator==(const DownloadGrant&) const = default;
};

// The whole body as one answer, in its object or array form.
[[nodiscard]] std::expected<Answer, RecordError> read_answer(std::string_view body);
[[nodiscard]] std::expected<std::vector<Visible>, RecordError> read_visible_list(const Json& servers);
[[nodiscard]] std::expected<Envelope, RecordError> read_envelope(const Json& value);
[[nodiscard]] std::expected<ServerList, RecordError> read_server_list(const Json& document);
// Null gives no build.
[[nodiscard]] std::expected<std::optional<Build>, RecordError> read_build_value(const Json& value);
// Nullopt when the value does not qualify as a grant; never an error.
[[nodiscard]] std::optional<DownloadGrant> read_download_grant(const Json& value);

// Not empty, and every byte an ASCII letter or digit or one of "-_~.".
[[nodiscard]] bool cookie_text_ok(std::string_view text);

// The grant with its pairs joined by "; ", or nothing when it does not qualify.
[[nodiscard]] std::optional<DownloadGrant> join_cookies(std::string group, std::string base, std::uint64_t expires,
                                                        const std::vector<std::string>& pairs, bool qualifies);

// Whether an accepted list names builds, a certificate and an address the
// launcher can use.
[[nodiscard]] bool check_listed_builds(const ServerList& list);

}  // namespace tarrow
