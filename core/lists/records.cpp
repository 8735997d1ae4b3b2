#include "core/lists/records.hpp"

#include <algorithm>
#include <array>

#include "core/lists/list_text.hpp"
#include "core/lists/list_urls.hpp"
#include "core/shell/settings.hpp"

namespace tarrow {
namespace {

template <class T>
using Read = std::expected<T, RecordError>;

std::unexpected<RecordError> wrong_shape() { return std::unexpected(RecordError::wrong_shape); }

RecordError record_error(JsonDocumentError error) {
  return error == JsonDocumentError::repeated_key ? RecordError::repeated_key : RecordError::not_json;
}

const Json* member(const Json& object, std::string_view key) {
  const auto it = object.find(key);
  return it == object.end() ? nullptr : &*it;
}

Read<std::string> text_of(const Json* value) {
  if (value == nullptr || !value->is_string()) return wrong_shape();
  return value->get<std::string>();
}

Read<std::uint64_t> unsigned_of(const Json* value) {
  if (value == nullptr) return wrong_shape();
  if (auto number = json_unsigned(*value)) return *number;
  return wrong_shape();
}

Read<bool> boolean_of(const Json* value) {
  if (value == nullptr || !value->is_boolean()) return wrong_shape();
  return value->get<bool>();
}

// A missing `running` or `next` is no build, like a null one.
Read<std::optional<Build>> optional_build_of(const Json* value) {
  if (value == nullptr) return std::optional<Build>();
  return read_build_value(*value);
}

bool in(std::string_view key, std::initializer_list<std::string_view> keys) {
  return std::find(keys.begin(), keys.end(), key) != keys.end();
}

bool is_key(const JsonPosition& position, std::string_view key) {
  const auto* text = std::get_if<std::string>(&position);
  return text != nullptr && *text == key;
}

bool is_index(const JsonPosition& position, std::size_t index) {
  const auto* number = std::get_if<std::size_t>(&position);
  return number != nullptr && *number == index;
}

// The answer is read straight from its text, so a known key said twice is
// seen: at the top, and "name" in each visible-server object.
bool answer_guards(std::span<const JsonPosition> path, std::string_view key) {
  if (path.empty()) return in(key, {"lists", "downloads", "servers"});
  const bool in_servers = path.size() == 2 && (is_key(path[0], "servers") || is_index(path[0], 2));
  return in_servers && key == "name";
}

bool envelope_guards(std::span<const JsonPosition> path, std::string_view key) {
  return path.empty() && in(key, {"list", "signature"});
}

Read<std::vector<Json>> json_array(Json* value) {
  if (value == nullptr) return std::vector<Json>();
  if (!value->is_array()) return wrong_shape();
  std::vector<Json> items;
  items.reserve(value->size());
  for (Json& item : *value) items.push_back(std::move(item));
  return items;
}

Read<Answer> answer_from(Json* lists, Json* downloads, Json* servers) {
  Answer answer;
  auto read_lists = json_array(lists);
  auto read_downloads = json_array(downloads);
  if (!read_lists || !read_downloads) return wrong_shape();
  answer.lists = std::move(*read_lists);
  answer.downloads = std::move(*read_downloads);
  if (servers != nullptr) {
    auto visible = read_visible_list(*servers);
    if (!visible) return std::unexpected(visible.error());
    answer.servers = std::move(*visible);
  }
  return answer;
}

Json* mutable_member(Json& object, std::string_view key) {
  const auto it = object.find(key);
  return it == object.end() ? nullptr : &*it;
}

Read<Envelope> envelope_from(const Json& value) {
  if (value.is_object()) {
    auto list = text_of(member(value, "list"));
    auto signature = text_of(member(value, "signature"));
    if (!list || !signature) return wrong_shape();
    return Envelope{std::move(*list), std::move(*signature)};
  }
  if (value.is_array() && value.size() == 2) {
    auto list = text_of(&value[0]);
    auto signature = text_of(&value[1]);
    if (!list || !signature) return wrong_shape();
    return Envelope{std::move(*list), std::move(*signature)};
  }
  return wrong_shape();
}

struct ServerListFields {
  const Json* server;
  const Json* group;
  const Json* sequence;
  const Json* address;
  const Json* cert_sha256;
  const Json* running;
  const Json* next;
  const Json* open;
  const Json* published_at;
};

Read<ServerList> server_list_from(const ServerListFields& f) {
  auto server = text_of(f.server);
  auto group = text_of(f.group);
  auto sequence = unsigned_of(f.sequence);
  auto address = text_of(f.address);
  auto cert = text_of(f.cert_sha256);
  auto running = optional_build_of(f.running);
  auto next = optional_build_of(f.next);
  auto open = boolean_of(f.open);
  auto published_at = unsigned_of(f.published_at);
  if (!server || !group || !sequence || !address || !cert || !running || !next || !open || !published_at) {
    return wrong_shape();
  }
  return ServerList{std::move(*server),  std::move(*group), *sequence, std::move(*address), std::move(*cert),
                    std::move(*running), std::move(*next),  *open,     *published_at};
}

Read<Build> build_from(const Json* number, const Json* manifest, const Json* manifest_sha256) {
  auto read_number = unsigned_of(number);
  auto read_manifest = text_of(manifest);
  auto read_digest = text_of(manifest_sha256);
  if (!read_number || !read_manifest || !read_digest) return wrong_shape();
  return Build{*read_number, std::move(*read_manifest), std::move(*read_digest)};
}

std::optional<std::vector<std::string>> cookie_pairs(const Json& cookies) {
  std::vector<std::string> pairs;
  // nlohmann keeps object members in a std::map, so this is ascending byte order.
  for (const auto& [name, value] : cookies.items()) {
    if (!value.is_string()) return std::nullopt;
    const auto& text = value.get_ref<const std::string&>();
    if (!cookie_text_ok(name) || !cookie_text_ok(text)) return std::nullopt;
    pairs.push_back(name + "=" + text);
  }
  return pairs;
}

bool group_name_ok(std::string_view group) {
  if (group.empty()) return false;
  return std::all_of(group.begin(), group.end(), [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_';
  });
}

// Below "clients/<group>/": non-empty segments, none of them "..".
bool manifest_path_ok(std::string_view manifest, std::string_view group) {
  const std::string prefix = "clients/" + std::string(group) + "/";
  if (!manifest.starts_with(prefix)) return false;
  std::string_view rest = manifest.substr(prefix.size());
  if (rest.empty()) return false;
  for (;;) {
    const auto slash = rest.find('/');
    const std::string_view segment = rest.substr(0, slash);
    if (segment.empty() || segment == "..") return false;
    if (slash == std::string_view::npos) return true;
    rest.remove_prefix(slash + 1);
  }
}

bool build_ok(const std::optional<Build>& build, std::string_view group) {
  return !build || (is_lower_hex_sha256(build->manifest_sha256) && manifest_path_ok(build->manifest, group));
}

bool address_ok(std::string_view address) {
  const auto colon = address.rfind(':');
  if (colon == std::string_view::npos) return false;
  const std::string_view host = address.substr(0, colon);
  if (host.empty() || contains_unicode_white_space(host)) return false;
  return parse_port(address.substr(colon + 1)).has_value();
}

}  // namespace

Read<Answer> read_answer(std::string_view body) {
  auto document = parse_json_document(body, answer_guards);
  if (!document) return std::unexpected(record_error(document.error()));
  Json& value = *document;
  if (value.is_object()) {
    return answer_from(mutable_member(value, "lists"), mutable_member(value, "downloads"),
                       mutable_member(value, "servers"));
  }
  if (value.is_array() && value.size() <= 3) {
    const auto at = [&](std::size_t i) { return i < value.size() ? &value[i] : nullptr; };
    return answer_from(at(0), at(1), at(2));
  }
  return wrong_shape();
}

Read<std::vector<Visible>> read_visible_list(const Json& servers) {
  if (!servers.is_array()) return wrong_shape();
  std::vector<Visible> visible;
  visible.reserve(servers.size());
  for (const Json& entry : servers) {
    const Json* name = nullptr;
    if (entry.is_object()) name = member(entry, "name");
    if (entry.is_array() && entry.size() == 1) name = &entry[0];
    auto text = text_of(name);
    if (!text) return wrong_shape();
    visible.push_back(Visible{std::move(*text)});
  }
  return visible;
}

Read<Envelope> read_envelope(const Json& value) {
  if (!value.is_string()) return envelope_from(value);
  auto inner = parse_json_document(value.get_ref<const std::string&>(), envelope_guards);
  if (!inner) return std::unexpected(record_error(inner.error()));
  return envelope_from(*inner);
}

Read<ServerList> read_server_list(const Json& document) {
  if (document.is_object()) {
    const auto m = [&](std::string_view key) { return member(document, key); };
    return server_list_from({m("server"), m("group"), m("sequence"), m("address"), m("certSha256"), m("running"),
                             m("next"), m("open"), m("publishedAt")});
  }
  if (document.is_array() && document.size() == 9) {
    const auto at = [&](std::size_t i) { return &document[i]; };
    return server_list_from({at(0), at(1), at(2), at(3), at(4), at(5), at(6), at(7), at(8)});
  }
  return wrong_shape();
}

Read<std::optional<Build>> read_build_value(const Json& value) {
  if (value.is_null()) return std::optional<Build>();
  Read<Build> build = wrong_shape();
  if (value.is_object()) {
    build = build_from(member(value, "number"), member(value, "manifest"), member(value, "manifestSha256"));
  } else if (value.is_array() && value.size() == 3) {
    build = build_from(&value[0], &value[1], &value[2]);
  }
  if (!build) return std::unexpected(build.error());
  return std::optional<Build>(std::move(*build));
}

std::optional<DownloadGrant> read_download_grant(const Json& value) {
  if (!value.is_object()) return std::nullopt;
  auto group = text_of(member(value, "group"));
  auto base_text = text_of(member(value, "base"));
  auto expires = unsigned_of(member(value, "expires"));
  const Json* cookies = member(value, "cookies");
  if (!group || !base_text || !expires || cookies == nullptr || !cookies->is_object()) return std::nullopt;
  auto base = parse_list_url(*base_text);
  if (!base) return std::nullopt;
  auto pairs = cookie_pairs(*cookies);
  if (!pairs) return std::nullopt;
  const bool qualifies = cookie_text_ok(*group) && base->path.ends_with("/clients/" + *group + "/") && !pairs->empty();
  return join_cookies(std::move(*group), std::move(base->text), *expires, *pairs, qualifies);
}

bool cookie_text_ok(std::string_view text) {
  if (text.empty()) return false;
  return std::all_of(text.begin(), text.end(), [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_' ||
           c == '~' || c == '.';
  });
}

std::optional<DownloadGrant> join_cookies(std::string group, std::string base, std::uint64_t expires,
                                          const std::vector<std::string>& pairs, bool qualifies) {
  if (!qualifies) return std::nullopt;
  std::string cookies;
  for (const std::string& pair : pairs) {
    if (!cookies.empty()) cookies += "; ";
    cookies += pair;
  }
  return DownloadGrant{std::move(group), std::move(base), expires, std::move(cookies)};
}

bool check_listed_builds(const ServerList& list) {
  return group_name_ok(list.group) && build_ok(list.running, list.group) && build_ok(list.next, list.group) &&
         is_lower_hex_sha256(list.cert_sha256) && address_ok(list.address);
}

}  // namespace tarrow
