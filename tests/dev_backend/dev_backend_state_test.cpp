// The development backend keeps its state in a folder: a second run over the
// same folder is the same sign-in domain and launcher API to a launcher.
#include <httplib.h>
#include <openssl/evp.h>

#include <gtest/gtest.h>

#include <array>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>

#include "build_settings.hpp"
#include "core/shell/codec.hpp"
#include "support/identity_login.hpp"
#include "support/launcher_process.hpp"

namespace tarrow {
namespace {

// Runs the development backend as a child process over a state folder, signs in and reads its
// lists over HTTP, then starts a second process over the same folder and compares what it serves.
// A BackendRun learns where its process listens from a file that the process writes, so
// wait_until_listening has to succeed before a request is sent. Some tests edit or damage
// state.json between runs. The inner scopes therefore matter: they end the first run before the
// file is changed or the second run begins.
const std::filesystem::path kBackend = TARROW_DEV_BACKEND_PATH;
constexpr std::string_view kVerifier = "a-code-verifier-of-the-development-backend-test";

// The S256 challenge for kVerifier: its SHA-256 digest in URL-safe base64. The array has room for
// OpenSSL's longest digest, so only the `length` bytes written, 32 here, are encoded; the zeros
// after them would give a challenge that the verifier doesn't match.
std::string code_challenge() {
  std::array<unsigned char, EVP_MAX_MD_SIZE> digest{};
  unsigned int length = 0;
  EVP_Digest(kVerifier.data(), kVerifier.size(), digest.data(), &length, EVP_sha256(), nullptr);
  return encode_base64(std::string_view(reinterpret_cast<const char*>(digest.data()), length), kBase64Url);
}

std::string query_value(const std::string& address, const std::string& name) {
  const auto at = address.find(name + "=");
  if (at == std::string::npos) return {};
  const auto start = at + name.size() + 1;
  // From "?code=abc&state=s" the name "code" gives "abc". For the last parameter find returns
  // npos, and npos less start is still more than what is left, so substr runs to the end. `true`
  // turns each "+" into a space.
  return httplib::detail::decode_url(address.substr(start, address.find('&', start) - start), true);
}

// One run of the backend executable over a state folder.
class BackendRun {
 public:
  // The process starts here but isn't ready yet. Its address file lies in this run's own folder
  // rather than the state folder, so a second run's wait can't be met by the first run's file.
  explicit BackendRun(const std::filesystem::path& state_folder)
      : addresses_(address_folder_.path() / "addresses"),
        process_(kBackend, {}, {"--state-folder", state_folder.string(), "--address-file", addresses_.string()}) {}

  // False when the backend ended or didn't write its addresses.
  bool wait_until_listening() {
    // A backend that ends early ends the wait too, so a failed start shows at once and not only
    // after the full waiting time.
    if (!eventually([&] { return std::filesystem::exists(addresses_) || !process_.running(); })) return false;
    for (const std::string& line : lines_of(addresses_)) {
      // Split at the first "=" only, since a value may hold more of them: "list_key=AbC=" gives
      // the name "list_key" and the value "AbC=".
      const auto equals = line.find('=');
      if (equals != std::string::npos) addresses[line.substr(0, equals)] = line.substr(equals + 1);
    }
    // All three names are required here because later reads use operator[], which would make up an
    // empty value for a missing one.
    return addresses.contains("identity") && addresses.contains("api") && addresses.contains("list_key");
  }

  // Signs in as a user does in the browser; the token answer.
  nlohmann::json sign_in() {
    // The redirect address and the challenge sent here bind the code: the token request below has
    // to repeat the address and show the verifier that hashes to the challenge. The address is
    // percent-encoded since it stands inside another address.
    const std::string authorize =
        addresses["identity"] + "/oauth2/authorize?response_type=code&client_id=" + std::string(build::kOAuthClientId) +
        "&redirect_uri=" + httplib::detail::encode_query_param(std::string(build::kLandingPage)) +
        "&state=the-state&code_challenge=" + code_challenge() + "&code_challenge_method=S256";
    const auto login = follow_sign_in_page(authorize, "allow", "keeper@greywick.example");
    // This becomes a JSON null, which fails the tests' is_object() check and prints as "null".
    if (!login) return nullptr;
    return token_request({{"grant_type", "authorization_code"},
                          {"code", query_value(login->location, "code")},
                          {"redirect_uri", std::string(build::kLandingPage)},
                          {"client_id", std::string(build::kOAuthClientId)},
                          {"code_verifier", std::string(kVerifier)}});
  }

  nlohmann::json refresh(const std::string& refresh_token) {
    return token_request({{"grant_type", "refresh_token"},
                          {"refresh_token", refresh_token},
                          {"client_id", std::string(build::kOAuthClientId)}});
  }

  void revoke(const std::string& refresh_token) {
    auto client = client_of("identity");
    const auto answer = client->Post("/oauth2/revoke", httplib::Params{{"token", refresh_token}});
    ASSERT_TRUE(answer && answer->status == 200);
  }

  // Each listed server's sequence as "/lists" answers the access token.
  std::map<std::string, std::uint64_t> list_sequences(const std::string& access_token) {
    auto client = client_of("api");
    const auto answer = client->Get("/lists", {{"Authorization", "Bearer " + access_token}});
    // The function returns a value, so it can't use ASSERT_TRUE; it records the failure and hands
    // back an empty map instead.
    if (!answer || answer->status != 200) {
      ADD_FAILURE() << "\"/lists\" answered "
                    << (answer ? std::to_string(answer->status) : httplib::to_string(answer.error()));
      return {};
    }
    std::map<std::string, std::uint64_t> sequences;
    const auto body = nlohmann::json::parse(answer->body);
    for (const auto& envelope : body.at("lists")) {
      // Two layers of JSON: the envelope carries the list as base64 of its own JSON text, so it is
      // decoded and parsed once more. value() throws when the text isn't base64, which fails the
      // test.
      const auto list = nlohmann::json::parse(decode_standard_base64(envelope["list"].get<std::string>()).value());
      sequences[list["server"].get<std::string>()] = list["sequence"].get<std::uint64_t>();
    }
    return sequences;
  }

  // Filled by wait_until_listening and empty before it: the origins of the services, and the list
  // key.
  std::map<std::string, std::string> addresses;

 private:
  std::unique_ptr<httplib::Client> client_of(const std::string& service) {
    auto client = std::make_unique<httplib::Client>(addresses[service]);
    // Short limits, so that a backend that hangs fails the request instead of holding up the test
    // run.
    client->set_connection_timeout(5);
    client->set_read_timeout(5);
    return client;
  }

  // The answer's JSON on 200; {"status": N} otherwise.
  nlohmann::json token_request(const httplib::Params& form) {
    const auto answer = client_of("identity")->Post("/oauth2/token", form);
    // Null for no answer and an object for a refusal keep the two apart: a backend that can't be
    // reached never compares equal to {"status": 400}.
    if (!answer) return nullptr;
    if (answer->status != 200) return {{"status", answer->status}};
    return nlohmann::json::parse(answer->body);
  }

  // The order of these three counts. The path is built from the folder and the command line from
  // the path, and in reverse the process is destroyed before the folder it writes to.
  TempFolder address_folder_;
  std::filesystem::path addresses_;
  LauncherProcess process_;
};

// Gives each test a root folder of its own. The state folder below it isn't created here, so a
// first run begins without one, and a test that writes the file itself has to create the folder.
class DevBackendStateTest : public ::testing::Test {
 protected:
  std::filesystem::path state_folder() const { return root_.path() / "dev-backend"; }
  std::filesystem::path state_file() const { return state_folder() / "state.json"; }

 private:
  TempFolder root_;
};

TEST_F(DevBackendStateTest, a_second_run_keeps_the_login_the_list_key_and_the_sequences) {
  std::string refresh_token;
  std::string list_key;
  std::map<std::string, std::uint64_t> sequences;
  {
    BackendRun first(state_folder());
    ASSERT_TRUE(first.wait_until_listening());
    const auto tokens = first.sign_in();
    ASSERT_TRUE(tokens.is_object() && tokens.contains("refresh_token")) << tokens.dump();
    refresh_token = tokens["refresh_token"].get<std::string>();
    list_key = first.addresses["list_key"];
    sequences = first.list_sequences(tokens["access_token"].get<std::string>());
    // Guards the comparison at the end, since two empty maps would be equal as well.
    ASSERT_EQ(sequences.size(), 3u);
  }
  BackendRun second(state_folder());
  ASSERT_TRUE(second.wait_until_listening());
  EXPECT_EQ(second.addresses["list_key"], list_key);
  // The second run never saw a sign-in, so it can honour this token only from what the first one
  // kept.
  const auto refreshed = second.refresh(refresh_token);
  ASSERT_TRUE(refreshed.is_object() && refreshed.contains("access_token")) << refreshed.dump();
  EXPECT_EQ(second.list_sequences(refreshed["access_token"].get<std::string>()), sequences);
}

TEST_F(DevBackendStateTest, a_login_revoked_in_one_run_stays_revoked_in_the_next) {
  std::string refresh_token;
  {
    BackendRun first(state_folder());
    ASSERT_TRUE(first.wait_until_listening());
    // An answer without the token gives an empty string, which the next line catches before
    // anything is revoked.
    refresh_token = first.sign_in().value("refresh_token", "");
    ASSERT_FALSE(refresh_token.empty());
    first.revoke(refresh_token);
  }
  BackendRun second(state_folder());
  ASSERT_TRUE(second.wait_until_listening());
  EXPECT_EQ(second.refresh(refresh_token), (nlohmann::json{{"status", 400}}));
}

// A sequence that a launcher may already have accepted is never served lower,
// even when the demo's own is below it.
TEST_F(DevBackendStateTest, a_kept_sequence_above_the_demos_own_is_served) {
  {
    // Run only so that the backend writes a complete state file, which is then changed in one
    // place.
    BackendRun first(state_folder());
    ASSERT_TRUE(first.wait_until_listening());
  }
  auto state = nlohmann::json::parse(read_text(state_file()));
  state["listSequences"]["tarrow-merrow"] = 50;
  // The temporary stream is closed at the end of this statement, so the whole text is in the file
  // before the second run reads it.
  std::ofstream(state_file()) << state.dump();

  BackendRun second(state_folder());
  ASSERT_TRUE(second.wait_until_listening());
  const auto tokens = second.sign_in();
  ASSERT_TRUE(tokens.contains("access_token")) << tokens.dump();
  const auto sequences = second.list_sequences(tokens["access_token"].get<std::string>());
  EXPECT_EQ(sequences.at("tarrow-merrow"), 50u);
  EXPECT_EQ(sequences.at("tarrow-sorrel"), 30u);
  // The file is checked too: serving 50 while writing back a lower number would break the rule in
  // the run after.
  EXPECT_EQ(nlohmann::json::parse(read_text(state_file()))["listSequences"]["tarrow-merrow"], 50);
}

// A list that says something else (a rebuilt game client changes the
// builds' digests) never goes out under a sequence a launcher may have
// accepted with the old content; with the content unchanged it stays put.
TEST_F(DevBackendStateTest, a_list_whose_content_changed_since_its_kept_sequence_goes_out_one_higher) {
  // `change` edits the state between the two runs; the two numbers are the sequences expected
  // afterwards. With another digest for one list, that list goes from 12 to 13 and the other stays
  // at 30; with no digests at all both go up by one.
  struct ContentCase {
    std::string name;
    std::function<void(nlohmann::json&)> change;
    std::uint64_t merrow;
    std::uint64_t sorrel;
  };
  const std::vector<ContentCase> cases = {
      {"the same content", [](nlohmann::json&) {}, 12, 30},
      {"another content", [](nlohmann::json& state) { state["listDigests"]["tarrow-merrow"] = std::string(64, '0'); },
       13, 30},
      {"no digest kept, as before digests were kept", [](nlohmann::json& state) { state.erase("listDigests"); }, 13,
       31},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The cases share one folder. Without this the last case would start from the 13 that the case
    // before it left, and not from 12.
    std::filesystem::remove_all(state_folder());
    {
      BackendRun first(state_folder());
      ASSERT_TRUE(first.wait_until_listening());
    }
    auto state = nlohmann::json::parse(read_text(state_file()));
    ASSERT_EQ(state["listSequences"]["tarrow-merrow"], 12);
    // Taken before the change: whatever was done to the kept digest, the second run has to write
    // the real content's digest back.
    const auto digest = state["listDigests"]["tarrow-merrow"];
    c.change(state);
    std::ofstream(state_file()) << state.dump();

    BackendRun second(state_folder());
    ASSERT_TRUE(second.wait_until_listening());
    const auto tokens = second.sign_in();
    ASSERT_TRUE(tokens.contains("access_token")) << tokens.dump();
    const auto sequences = second.list_sequences(tokens["access_token"].get<std::string>());
    EXPECT_EQ(sequences.at("tarrow-merrow"), c.merrow);
    EXPECT_EQ(sequences.at("tarrow-sorrel"), c.sorrel);
    const auto kept = nlohmann::json::parse(read_text(state_file()));
    EXPECT_EQ(kept["listSequences"]["tarrow-merrow"], c.merrow);
    EXPECT_EQ(kept["listDigests"]["tarrow-merrow"], digest);
  }
}

TEST_F(DevBackendStateTest, a_damaged_state_stops_the_backend_and_stays_as_it_was) {
  struct DamageCase {
    std::string name;
    std::string text;
  };
  // The fourth text's key is valid base64 but only three bytes long, so that case turns on the
  // size and not on the decoding.
  const std::vector<DamageCase> cases = {
      {"cut short", R"({"version": 1, "signingKey": "k)"},
      {"another version", R"({"version": 2})"},
      {"no list key", R"({"version":1,"signingKey":"k","refreshTokens":{},"listSequences":{}})"},
      {"a list key of the wrong size",
       R"({"version":1,"signingKey":"k","listKey":"AAAA","refreshTokens":{},"listSequences":{}})"},
      {"a token without an account",
       R"({"version":1,"signingKey":"k","listKey":"AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA=","refreshTokens":{"t":1},"listSequences":{}})"},
      {"a negative sequence",
       R"({"version":1,"signingKey":"k","listKey":"AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA=","refreshTokens":{},"listSequences":{"tarrow-merrow":-1}})"},
  };
  std::filesystem::create_directories(state_folder());
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Opening the stream empties the file, so nothing of the case before is left over.
    std::ofstream(state_file()) << c.text;
    LauncherProcess backend(kBackend, {}, {"--state-folder", state_folder().string()});
    EXPECT_EQ(backend.wait_for_exit(), 1);
    EXPECT_NE(backend.standard_error().find(state_file().string() + " is damaged"), std::string::npos)
        << backend.standard_error();
    // Compared as a whole: a fresh state written over the damaged one would lose whatever logins
    // and keys could still be read from it.
    EXPECT_EQ(read_text(state_file()), c.text);
  }
}

}  // namespace
}  // namespace tarrow
