#include "core/lists/records.hpp"

#include <gtest/gtest.h>

namespace tarrow {
namespace {

struct AnswerCase {
  std::string name;
  std::string body;
  std::optional<RecordError> error;
  std::size_t lists = 0;
  std::size_t downloads = 0;
  std::vector<std::string> visible = {};
};

TEST(ReadAnswer, object_and_array_forms_with_the_repeated_key_and_trailing_text_rules) {
  const std::vector<AnswerCase> cases = {
      {"empty object", "{}", {}},
      {"empty array", "[]", {}},
      {"object with all three", R"({"servers":[{"name":"a"}],"lists":[1,"x"],"downloads":[{}]})", {}, 2, 1, {"a"}},
      {"unknown keys are skipped, even repeated", R"({"extra":1,"extra":2,"lists":[]})", {}},
      {"array form in order", R"([[1],[{},{}],[{"name":"a"},["b"]]])", {}, 1, 2, {"a", "b"}},
      {"array form with missing trailing elements", R"([[1,2]])", {}, 2},
      {"array of four arrays", "[[],[],[],[]]", RecordError::wrong_shape},
      {"null", "null", RecordError::wrong_shape},
      {"top-level string", R"("{}")", RecordError::wrong_shape},
      {"number", "5", RecordError::wrong_shape},
      {"repeated lists", R"({"lists":[],"lists":[]})", RecordError::repeated_key},
      {"repeated servers", R"({"servers":[],"downloads":[],"servers":[]})", RecordError::repeated_key},
      {"lists that is not an array", R"({"lists":{}})", RecordError::wrong_shape},
      {"lists that is null", R"({"lists":null})", RecordError::wrong_shape},
      {"trailing white space", "{}\r\n\t ", {}},
      {"leading white space", " \n{}", {}},
      {"text after the document", "{} {}", RecordError::not_json},
      {"a byte order mark", "\xEF\xBB\xBF{}", RecordError::not_json},
      {"a NUL byte after the document", std::string("{}\0{\"lists\":[1]}", 16), RecordError::not_json},
      {"empty body", "", RecordError::not_json},
      {"visible entry with extra keys", R"({"servers":[{"name":"a","region":"eu"}]})", {}, 0, 0, {"a"}},
      {"visible name said twice", R"({"servers":[{"name":"a","name":"b"}]})", RecordError::repeated_key},
      {"visible name said twice in the array form", R"([[],[],[{"name":"a","name":"b"}]])", RecordError::repeated_key},
      {"visible entry without a name", R"({"servers":[{"title":"a"}]})", RecordError::wrong_shape},
      {"visible name that is a number", R"({"servers":[{"name":5}]})", RecordError::wrong_shape},
      {"visible entry that is a bare string", R"({"servers":["a"]})", RecordError::wrong_shape},
      {"visible array of two", R"({"servers":[["a","b"]]})", RecordError::wrong_shape},
      // Lists and grants are general values: a repeat inside them is theirs to resolve.
      {"repeated key inside a list value", R"({"lists":[{"name":1,"name":2}]})", {}, 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto answer = read_answer(c.body);
    if (c.error) {
      ASSERT_FALSE(answer);
      EXPECT_EQ(answer.error(), *c.error);
      continue;
    }
    ASSERT_TRUE(answer);
    EXPECT_EQ(answer->lists.size(), c.lists);
    EXPECT_EQ(answer->downloads.size(), c.downloads);
    std::vector<std::string> names;
    for (const auto& visible : answer->servers) names.push_back(visible.name);
    EXPECT_EQ(names, c.visible);
  }
}

struct EnvelopeCase {
  std::string name;
  Json value;
  std::optional<Envelope> expected;
};

TEST(ReadEnvelope, object_array_and_string_forms) {
  const Envelope ls{"L", "S"};
  const std::vector<EnvelopeCase> cases = {
      {"object", Json::parse(R"({"list":"L","signature":"S"})"), ls},
      {"object with another key", Json::parse(R"({"signature":"S","note":1,"list":"L"})"), ls},
      {"array", Json::parse(R"(["L","S"])"), ls},
      {"string holding an object", Json(R"({"list":"L","signature":"S"})"), ls},
      {"string holding an array", Json(R"( ["L","S"] )"), ls},
      {"string holding an object and more text", Json(R"({"list":"L","signature":"S"} x)"), std::nullopt},
      {"string repeating list", Json(R"({"list":"A","list":"L","signature":"S"})"), std::nullopt},
      {"string holding a string", Json(R"("{}")"), std::nullopt},
      {"missing signature", Json::parse(R"({"list":"L"})"), std::nullopt},
      {"signature that is a number", Json::parse(R"({"list":"L","signature":5})"), std::nullopt},
      {"array of three", Json::parse(R"(["L","S","x"])"), std::nullopt},
      {"array of one", Json::parse(R"(["L"])"), std::nullopt},
      {"null", Json(nullptr), std::nullopt},
      {"boolean", Json(true), std::nullopt},
      {"number", Json(3), std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto envelope = read_envelope(c.value);
    ASSERT_EQ(envelope.has_value(), c.expected.has_value());
    if (!envelope) continue;
    EXPECT_EQ(envelope->list, c.expected->list);
    EXPECT_EQ(envelope->signature, c.expected->signature);
  }
}

// An object already read from the answer keeps the last of a repeated key,
// so only the string form can see the repeat.
TEST(ReadEnvelope, an_object_from_the_answer_keeps_the_last_repeated_key) {
  auto answer = read_answer(R"({"lists":[{"list":"A","list":"L","signature":"S"}]})");
  ASSERT_TRUE(answer);
  auto envelope = read_envelope(answer->lists.at(0));
  ASSERT_TRUE(envelope);
  EXPECT_EQ(envelope->list, "L");
}

const char* const kGoodList = R"({"server":"tarrow-ember","group":"eu","sequence":5,"address":"h:1",
  "certSha256":"c","running":{"number":7,"manifest":"clients/eu/7/m.json","manifestSha256":"d"},
  "next":null,"open":true,"publishedAt":99,"comment":"skipped"})";

struct ServerListCase {
  std::string name;
  std::string document;
  bool ok;
};

TEST(ReadServerList, typed_fields_in_the_object_and_array_forms) {
  const std::vector<ServerListCase> cases = {
      {"object with every field", kGoodList, true},
      {"array of nine", R"(["s","eu",5,"h:1","c",null,null,false,0])", true},
      {"array of eight", R"(["s","eu",5,"h:1","c",null,false,0])", false},
      {"builds as arrays", R"(["s","eu",5,"h:1","c",[7,"m","d"],[8,"n","e"],true,0])", true},
      {"build array of two", R"(["s","eu",5,"h:1","c",[7,"m"],null,true,0])", false},
      {"no running key and a null next",
       R"({"server":"s","group":"eu","sequence":1,"address":"h:1","certSha256":"c","next":null,"open":true,"publishedAt":0})",
       true},
      {"largest sequence",
       R"({"server":"s","group":"eu","sequence":18446744073709551615,"address":"h:1","certSha256":"c","open":true,"publishedAt":0})",
       true},
      {"sequence past 64 bits",
       R"({"server":"s","group":"eu","sequence":18446744073709551616,"address":"h:1","certSha256":"c","open":true,"publishedAt":0})",
       false},
      {"sequence minus one",
       R"({"server":"s","group":"eu","sequence":-1,"address":"h:1","certSha256":"c","open":true,"publishedAt":0})",
       false},
      {"sequence one and a half",
       R"({"server":"s","group":"eu","sequence":1.5,"address":"h:1","certSha256":"c","open":true,"publishedAt":0})",
       false},
      {"sequence as text",
       R"({"server":"s","group":"eu","sequence":"1","address":"h:1","certSha256":"c","open":true,"publishedAt":0})",
       false},
      {"open as text",
       R"({"server":"s","group":"eu","sequence":1,"address":"h:1","certSha256":"c","open":"true","publishedAt":0})",
       false},
      {"missing publishedAt",
       R"({"server":"s","group":"eu","sequence":1,"address":"h:1","certSha256":"c","open":true})", false},
      {"certSha256 as a number",
       R"({"server":"s","group":"eu","sequence":1,"address":"h:1","certSha256":1,"open":true,"publishedAt":0})", false},
      {"running that is a number",
       R"({"server":"s","group":"eu","sequence":1,"address":"h:1","certSha256":"c","running":5,"open":true,"publishedAt":0})",
       false},
      {"build without its digest",
       R"({"server":"s","group":"eu","sequence":1,"address":"h:1","certSha256":"c","running":{"number":1,"manifest":"m"},"open":true,"publishedAt":0})",
       false},
      {"negative build number",
       R"({"server":"s","group":"eu","sequence":1,"address":"h:1","certSha256":"c","next":{"number":-2,"manifest":"m","manifestSha256":"d"},"open":true,"publishedAt":0})",
       false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto list = read_server_list(Json::parse(c.document));
    EXPECT_EQ(list.has_value(), c.ok);
  }
  auto list = read_server_list(Json::parse(kGoodList)).value();
  EXPECT_EQ(list, (ServerList{"tarrow-ember", "eu", 5, "h:1", "c", Build{7, "clients/eu/7/m.json", "d"}, std::nullopt,
                              true, 99}));
}

struct GrantCase {
  std::string name;
  std::string value;
  std::optional<std::string> cookies;
};

TEST(ReadDownloadGrant, only_qualifying_grants_are_kept) {
  const std::vector<GrantCase> cases = {
      {"base folder of the group",
       R"({"group":"eu","base":"https://store.example/files/clients/eu/","expires":9,"cookies":{"b":"2","a":"1"}})",
       "a=1; b=2"},
      {"base without the final slash",
       R"({"group":"eu","base":"https://store.example/files/clients/eu","expires":9,"cookies":{"a":"1"}})",
       {}},
      {"group of a single dot",
       R"({"group":".","base":"https://store.example/clients/./","expires":9,"cookies":{"a":"1"}})",
       {}},
      {"dot segments resolved before the check",
       R"({"group":"eu","base":"https://store.example/clients/us/../eu/","expires":9,"cookies":{"a":"1"}})", "a=1"},
      {"another scheme is not checked",
       R"({"group":"eu","base":"s3://bucket/clients/eu/","expires":9,"cookies":{"a":"1"}})", "a=1"},
      {"no cookies", R"({"group":"eu","base":"https://s/clients/eu/","expires":9,"cookies":{}})", {}},
      {"empty cookie value", R"({"group":"eu","base":"https://s/clients/eu/","expires":9,"cookies":{"a":""}})", {}},
      {"cookie value that is a number",
       R"({"group":"eu","base":"https://s/clients/eu/","expires":9,"cookies":{"a":1}})",
       {}},
      {"cookie name with a blank",
       R"({"group":"eu","base":"https://s/clients/eu/","expires":9,"cookies":{"a b":"1"}})",
       {}},
      {"one bad cookie spoils the grant",
       R"({"group":"eu","base":"https://s/clients/eu/","expires":9,"cookies":{"a":"1","b":"x;y"}})",
       {}},
      {"cookie text with - _ ~ .",
       R"({"group":"eu","base":"https://s/clients/eu/","expires":9,"cookies":{"a-_~.":"Z9-_~."}})", "a-_~.=Z9-_~."},
      {"relative base", R"({"group":"eu","base":"/clients/eu/","expires":9,"cookies":{"a":"1"}})", {}},
      {"base cut short by a NUL",
       R"({"group":"eu","base":"https://s/clients/eu/\u0000/x","expires":9,"cookies":{"a":"1"}})",
       {}},
      {"group with a slash", R"({"group":"e/u","base":"https://s/clients/e/u/","expires":9,"cookies":{"a":"1"}})", {}},
      {"negative expiry", R"({"group":"eu","base":"https://s/clients/eu/","expires":-1,"cookies":{"a":"1"}})", {}},
      {"missing expiry", R"({"group":"eu","base":"https://s/clients/eu/","cookies":{"a":"1"}})", {}},
      {"cookies that are text", R"({"group":"eu","base":"https://s/clients/eu/","expires":9,"cookies":"a=1"})", {}},
      {"cookies missing", R"({"group":"eu","base":"https://s/clients/eu/","expires":9})", {}},
      // An array's items read as index and value would make "0=1".
      {"cookies that are an array", R"({"group":"eu","base":"https://s/clients/eu/","expires":9,"cookies":["1"]})", {}},
      {"repeated group keeps the last",
       R"({"group":"us","group":"eu","base":"https://s/clients/eu/","expires":9,"cookies":{"a":"1"}})", "a=1"},
      {"not an object", R"(["eu","https://s/clients/eu/",9,{"a":"1"}])", {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto value = parse_json_document(c.value);
    ASSERT_TRUE(value);
    auto grant = read_download_grant(*value);
    ASSERT_EQ(grant.has_value(), c.cookies.has_value());
    if (grant) {
      EXPECT_EQ(grant->cookies, *c.cookies);
    }
  }
}

TEST(ReadDownloadGrant, keeps_the_normalised_base_and_the_expiry) {
  auto grant = read_download_grant(Json::parse(
      R"({"group":"eu","base":"https://store.example/x/./clients/us/../eu/","expires":18446744073709551615,"cookies":{"k":"v"}})"));
  ASSERT_TRUE(grant);
  EXPECT_EQ(grant->group, "eu");
  EXPECT_EQ(grant->base, "https://store.example/x/clients/eu/");
  EXPECT_EQ(grant->expires, 18446744073709551615u);
}

ServerList checkable_list() {
  return ServerList{"s", "eu", 1, "play.example:7777", std::string(64, 'c'), std::nullopt, std::nullopt, true, 0};
}

Build build_at(std::string manifest, std::string digest = std::string(64, 'a')) {
  return Build{1, std::move(manifest), std::move(digest)};
}

struct BuildsCase {
  std::string name;
  std::function<void(ServerList&)> change;
  bool usable;
};

TEST(CheckListedBuilds, group_builds_digest_and_address_rules) {
  const auto running = [](Build build) { return [build](ServerList& list) { list.running = build; }; };
  const auto address = [](std::string text) { return [text](ServerList& list) { list.address = text; }; };
  const std::vector<BuildsCase> cases = {
      {"no builds at all", [](ServerList&) {}, true},
      {"manifest under the group", running(build_at("clients/eu/b/manifest.json")), true},
      {"a single-dot segment", running(build_at("clients/eu/./manifest.json")), true},
      {"the group folder alone", running(build_at("clients/eu/")), false},
      {"a doubled slash", running(build_at("clients/eu//manifest.json")), false},
      {"a trailing slash", running(build_at("clients/eu/b/")), false},
      {"a .. segment", running(build_at("clients/eu/../us/manifest.json")), false},
      {"another group's folder", running(build_at("clients/us/b/manifest.json")), false},
      {"no clients prefix", running(build_at("eu/b/manifest.json")), false},
      {"upper-case manifest digest", running(build_at("clients/eu/m.json", std::string(64, 'A'))), false},
      {"short manifest digest", running(build_at("clients/eu/m.json", std::string(63, 'a'))), false},
      {"a bad next build", [](ServerList& list) { list.next = build_at("clients/eu/.."); }, false},
      {"upper-case certificate digest", [](ServerList& list) { list.cert_sha256 = std::string(64, 'C'); }, false},
      {"certificate digest of 65", [](ServerList& list) { list.cert_sha256 = std::string(65, 'c'); }, false},
      {"empty group", [](ServerList& list) { list.group = ""; }, false},
      {"group with a dot", [](ServerList& list) { list.group = "e.u"; }, false},
      {"group with - and _", [](ServerList& list) { list.group = "E-u_2"; }, true},
      {"IPv6 host", address("[::1]:443"), true},
      {"port with a plus sign", address("host:+443"), true},
      {"highest port", address("host:65535"), true},
      {"split at the last colon", address("a:b:443"), true},
      {"port 0", address("host:0"), false},
      {"port 65536", address("host:65536"), false},
      {"empty port", address("host:"), false},
      {"empty host", address(":443"), false},
      {"no colon", address("host"), false},
      {"blank in the host", address("ho st:443"), false},
      {"tab in the host", address("host\t:443"), false},
      {"no-break space in the host", address("host\u00a0:443"), false},
      {"line separator in the host", address("ho\u2028st:443"), false},
      {"ideographic space in the host", address("\u3000host:443"), false},
      {"other non-ASCII host", address("h\u00f6st:443"), true},
      {"port with a minus sign", address("host:-1"), false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ServerList list = checkable_list();
    c.change(list);
    EXPECT_EQ(check_listed_builds(list), c.usable);
  }
}

}  // namespace
}  // namespace tarrow
