#include "core/signin/oauth.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "build_settings.hpp"

namespace tarrow {
namespace {

std::span<const unsigned char> bytes_of(std::string_view text) {
  return {reinterpret_cast<const unsigned char*>(text.data()), text.size()};
}

TEST(Pkce, challenge_is_the_s256_of_the_verifier) {
  // RFC 7636, appendix B.
  EXPECT_EQ(pkce_code_challenge("dBjftJeZ4CVP-mB92K27uhbUJU1p1r_wW1gFWFOEjXk"),
            "E9Melhoa2OwvFrEMTJguCHaoeK1t8URWbuGJSstw-cM");
}

TEST(Pkce, material_is_base64url_of_16_and_32_random_bytes) {
  const auto first = new_pkce_material(system_random_bytes);
  const auto second = new_pkce_material(system_random_bytes);
  ASSERT_TRUE(first && second);
  EXPECT_EQ(first->state.size(), 22u);
  EXPECT_EQ(first->verifier.size(), 43u);
  EXPECT_EQ(base64url_decode(first->state)->size(), 16u);
  EXPECT_EQ(base64url_decode(first->verifier)->size(), 32u);
  EXPECT_NE(first->state, second->state);
  EXPECT_NE(first->verifier, second->verifier);
}

TEST(Pkce, no_random_numbers_give_no_material) {
  EXPECT_FALSE(new_pkce_material([](std::span<unsigned char>) { return false; }));
}

TEST(Forms, pairs_are_form_encoded_in_their_order) {
  EXPECT_EQ(form_urlencode({{"b", "x y"}, {"a", "*-._~+&=/"}, {"é", "\xC3\xA9"}}),
            "b=x+y&a=*-._%7E%2B%26%3D%2F&%C3%A9=%C3%A9");
}

// The ends of each unreserved range stay as they are; their neighbours are escaped.
TEST(Forms, unreserved_characters_stay_and_their_neighbours_are_escaped) {
  struct Case {
    std::string name;
    std::string text;
    std::string encoded;
  };
  const std::vector<Case> cases = {
      {"lower-case letters", "az", "az"},
      {"upper-case letters", "AZ", "AZ"},
      {"digits", "09", "09"},
      {"the four marks", "*-._", "*-._"},
      {"beside the lower-case letters", "`{", "%60%7B"},
      {"beside the upper-case letters", "@[", "%40%5B"},
      {"beside the digits", "/:", "%2F%3A"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(form_urlencode({{c.text, c.text}}), c.encoded + "=" + c.encoded);
  }
}

TEST(AuthorizeAddress, carries_its_eight_pairs_in_order) {
  const PkceMaterial pkce{"stateStateStateStateSt", "dBjftJeZ4CVP-mB92K27uhbUJU1p1r_wW1gFWFOEjXk"};
  const std::string url = build_authorize_url("http://127.0.0.1:9/oauth2/authorize", pkce);
  const std::string prefix = "http://127.0.0.1:9/oauth2/authorize?response_type=code&client_id=";
  ASSERT_TRUE(url.starts_with(prefix)) << url;
  const std::string query = url.substr(url.find('?') + 1);

  const std::pair<std::string, std::string> expected[] = {
      {"response_type", "code"},
      {"client_id", std::string(build::kOAuthClientId)},
      {"redirect_uri", std::string(build::kLandingPage)},
      {"scope", "openid email"},
      {"state", pkce.state},
      {"code_challenge", "E9Melhoa2OwvFrEMTJguCHaoeK1t8URWbuGJSstw-cM"},
      {"code_challenge_method", "S256"},
      {"prompt", "login"},
  };
  std::string_view rest = query;
  for (const auto& [name, value] : expected) {
    SCOPED_TRACE(name);
    const std::string_view piece = rest.substr(0, rest.find('&'));
    EXPECT_EQ(piece.substr(0, piece.find('=')), name);
    EXPECT_EQ(query_parameter(piece, name), value);
    rest = rest.find('&') == std::string_view::npos ? std::string_view() : rest.substr(rest.find('&') + 1);
  }
  EXPECT_TRUE(rest.empty()) << rest;
  EXPECT_NE(url.find("&scope=openid+email&"), std::string::npos);
  EXPECT_NE(url.find("redirect_uri=https%3A%2F%2F"), std::string::npos);
}

TEST(AuthorizeAddress, joins_an_endpoint_that_already_has_a_query) {
  const PkceMaterial pkce{"s", "v"};
  EXPECT_TRUE(build_authorize_url("http://h/a?x=1", pkce).starts_with("http://h/a?x=1&response_type=code&"));
  EXPECT_TRUE(build_authorize_url("http://h/a?", pkce).starts_with("http://h/a?response_type=code&"));
}

TEST(Endpoints, absolute_paths_replace_the_base_path) {
  struct Case {
    const char* base;
    const char* token;
  };
  const Case cases[] = {
      {"https://signin.greywick.example", "https://signin.greywick.example/oauth2/token"},
      {"http://127.0.0.1:4567", "http://127.0.0.1:4567/oauth2/token"},
      {"http://127.0.0.1:4567/base/path?q=1", "http://127.0.0.1:4567/oauth2/token"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.base);
    const auto endpoints = sign_in_endpoints(c.base, nullptr);
    ASSERT_TRUE(endpoints);
    EXPECT_EQ(endpoints->token, c.token);
    EXPECT_TRUE(endpoints->authorize.ends_with("/oauth2/authorize"));
    EXPECT_TRUE(endpoints->revoke.ends_with("/oauth2/revoke"));
  }
  EXPECT_FALSE(sign_in_endpoints("not an address", nullptr));
}

TEST(QueryParameter, finds_the_first_pair_of_that_name) {
  struct Case {
    const char* name;
    std::string_view query;
    std::string_view wanted;
    std::optional<std::string> expected;
  };
  const Case cases[] = {
      {"plain", "a=1&b=2", "b", "2"},
      {"first of two wins", "state=one&state=two", "state", "one"},
      {"plus is a space", "a=x+y", "a", "x y"},
      {"percent escapes", "a=%41%2b%26", "a", "A+&"},
      {"bad escape stays", "a=%zz%4", "a", "%zz%4"},
      {"no equals sign", "a&b=2", "a", ""},
      {"empty pieces skipped", "&&a=1&", "a", "1"},
      {"name is decoded", "st%61te=x", "state", "x"},
      {"value keeps later equals signs", "a=b=c", "a", "b=c"},
      {"not UTF-8 becomes the replacement character", "a=%FF", "a", "\xEF\xBF\xBD"},
      {"exact name only", "State=x", "state", std::nullopt},
      {"absent", "a=1", "b", std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(query_parameter(c.query, c.wanted), c.expected);
  }
}

TEST(SignInLink, only_a_signin_link_with_state_and_code_or_error_is_an_answer) {
  struct Case {
    const char* name;
    std::string_view link;
    std::optional<LinkAnswer> expected;
  };
  const Case cases[] = {
      {"code", "greywick-tarrow://signin?state=s1&code=c1", LinkCode{"s1", "c1"}},
      {"path slash", "greywick-tarrow://signin/?state=s1&code=c1", LinkCode{"s1", "c1"}},
      {"host in another case", "greywick-tarrow://SignIn?state=s1&code=c1", LinkCode{"s1", "c1"}},
      {"scheme in another case", "GREYWICK-TARROW://signin?state=s1&code=c1", LinkCode{"s1", "c1"}},
      {"port, user and fragment are not looked at", "greywick-tarrow://u:p@signin:99/?state=s1&code=c1#code=x",
       LinkCode{"s1", "c1"}},
      {"error", "greywick-tarrow://signin?state=s1&error=access_denied", LinkError{"s1"}},
      {"empty error", "greywick-tarrow://signin?state=s1&error=", LinkError{"s1"}},
      {"empty code with error", "greywick-tarrow://signin?state=s1&code=&error=x", LinkError{"s1"}},
      {"code wins over error", "greywick-tarrow://signin?error=x&state=s1&code=c1", LinkCode{"s1", "c1"}},
      {"repeated state: the first counts", "greywick-tarrow://signin?state=s1&state=s2&code=c1", LinkCode{"s1", "c1"}},
      {"encoded values", "greywick-tarrow://signin?state=a%2Bb&code=x+y", LinkCode{"a+b", "x y"}},
      {"empty code without error", "greywick-tarrow://signin?state=s1&code=", std::nullopt},
      {"no code and no error", "greywick-tarrow://signin?state=s1", std::nullopt},
      {"no state", "greywick-tarrow://signin?code=c1", std::nullopt},
      {"empty state", "greywick-tarrow://signin?state=&code=c1", std::nullopt},
      {"no query", "greywick-tarrow://signin", std::nullopt},
      {"other path", "greywick-tarrow://signin/x?state=s1&code=c1", std::nullopt},
      {"other host", "greywick-tarrow://signout?state=s1&code=c1", std::nullopt},
      {"three slashes: no host", "greywick-tarrow:///signin?state=s1&code=c1", std::nullopt},
      {"one slash: no host", "greywick-tarrow:/signin?state=s1&code=c1", std::nullopt},
      {"no slashes: no host", "greywick-tarrow:signin?state=s1&code=c1", std::nullopt},
      {"escaped host is another host", "greywick-tarrow://sign%69n?state=s1&code=c1", std::nullopt},
      {"other scheme", "https://signin?state=s1&code=c1", std::nullopt},
      {"just the prefix", "greywick-tarrow:", std::nullopt},
      {"not a URL", "greywick-tarrow://signin:port?state=s1&code=c1", std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto answer = read_sign_in_link(c.link);
    ASSERT_EQ(answer.has_value(), c.expected.has_value());
    if (!answer) continue;
    ASSERT_EQ(answer->index(), c.expected->index());
    if (const auto* code = std::get_if<LinkCode>(&*answer)) {
      EXPECT_EQ(code->state, std::get<LinkCode>(*c.expected).state);
      EXPECT_EQ(code->code, std::get<LinkCode>(*c.expected).code);
    } else {
      EXPECT_EQ(std::get<LinkError>(*answer).state, std::get<LinkError>(*c.expected).state);
    }
  }
}

TEST(TokenAnswer, reads_tokens_and_refuses_what_is_not_one) {
  struct Case {
    const char* name;
    std::string_view body;
    std::optional<Tokens> expected;
  };
  const Case cases[] = {
      {"full", R"({"access_token":"a","id_token":"i","refresh_token":"r","expires_in":3600,"token_type":"Bearer"})",
       Tokens{"a", "i", "r", 3600}},
      {"usual refresh answer", R"({"access_token":"a","expires_in":60})", Tokens{"a", std::nullopt, std::nullopt, 60}},
      {"nulls", R"({"access_token":"a","id_token":null,"refresh_token":null,"expires_in":0})",
       Tokens{"a", std::nullopt, std::nullopt, 0}},
      {"largest lifetime", R"({"access_token":"a","expires_in":18446744073709551615})",
       Tokens{"a", std::nullopt, std::nullopt, 18446744073709551615ull}},
      {"array in member order", R"(["a","i",null,5])", Tokens{"a", "i", std::nullopt, 5}},
      {"other members repeated", R"({"access_token":"a","x":1,"x":2,"expires_in":5})",
       Tokens{"a", std::nullopt, std::nullopt, 5}},
      {"repeated member", R"({"access_token":"a","access_token":"b","expires_in":5})", std::nullopt},
      {"repeated optional member", R"({"access_token":"a","refresh_token":null,"refresh_token":"r","expires_in":5})",
       std::nullopt},
      {"no access token", R"({"expires_in":5})", std::nullopt},
      {"no lifetime", R"({"access_token":"a"})", std::nullopt},
      {"negative lifetime", R"({"access_token":"a","expires_in":-1})", std::nullopt},
      {"fractional lifetime", R"({"access_token":"a","expires_in":1.5})", std::nullopt},
      {"lifetime beyond 64 bits", R"({"access_token":"a","expires_in":18446744073709551616})", std::nullopt},
      {"lifetime as text", R"({"access_token":"a","expires_in":"5"})", std::nullopt},
      {"access token not text", R"({"access_token":5,"expires_in":5})", std::nullopt},
      {"refresh token not text", R"({"access_token":"a","refresh_token":5,"expires_in":5})", std::nullopt},
      {"short array", R"(["a","i",null])", std::nullopt},
      {"long array", R"(["a","i",null,5,1])", std::nullopt},
      {"trailing text", R"({"access_token":"a","expires_in":5} x)", std::nullopt},
      {"not JSON", "<html>", std::nullopt},
      {"empty", "", std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto tokens = parse_tokens(c.body);
    ASSERT_EQ(tokens.has_value(), c.expected.has_value());
    if (!tokens) continue;
    EXPECT_EQ(tokens->access_token, c.expected->access_token);
    EXPECT_EQ(tokens->id_token, c.expected->id_token);
    EXPECT_EQ(tokens->refresh_token, c.expected->refresh_token);
    EXPECT_EQ(tokens->expires_in, c.expected->expires_in);
  }
}

TEST(TokenAnswer, reads_the_error_of_a_refusal) {
  const std::pair<std::string_view, std::optional<std::string>> cases[] = {
      {R"({"error":"invalid_grant","error_description":"x"})", "invalid_grant"},
      {R"(["invalid_client"])", "invalid_client"},
      {R"({"error":"a","error":"b"})", std::nullopt},
      {R"({"error":5})", std::nullopt},
      {R"({})", std::nullopt},
      {R"({"error":"invalid_grant"}{})", std::nullopt},
      {"Bad request", std::nullopt},
  };
  for (const auto& [body, expected] : cases) {
    SCOPED_TRACE(body);
    EXPECT_EQ(parse_refusal(body), expected);
  }
}

std::string id_token_with(std::string_view claims) {
  return "eyJhbGciOiJub25lIn0." + base64url_encode(bytes_of(claims)) + ".sig";
}

TEST(IdentityToken, gives_the_email_claim_or_nothing) {
  struct Case {
    const char* name;
    std::string id_token;
    std::optional<std::string> expected;
  };
  const Case cases[] = {
      {"three parts", id_token_with(R"({"email":"a@x","sub":"1"})"), "a@x"},
      {"two parts: the second", "h." + base64url_encode(bytes_of(R"({"email":"b@x"})")), "b@x"},
      {"no dot", base64url_encode(bytes_of(R"({"email":"b@x"})")), std::nullopt},
      {"padding in the middle part", "h." + base64url_encode(bytes_of(R"({"email":"a@x"})")) + "=.s", std::nullopt},
      {"clean low bits", "h.eyJlbWFpbCI6ImFiQHgifQ.s", "ab@x"},
      {"stray low bits", "h.eyJlbWFpbCI6ImFiQHgifR.s", std::nullopt},
      {"not an object", id_token_with(R"(["a@x"])"), std::nullopt},
      {"email not text", id_token_with(R"({"email":5})"), std::nullopt},
      {"no email claim", id_token_with(R"({"sub":"1"})"), std::nullopt},
      {"not JSON", id_token_with("email"), std::nullopt},
      {"empty middle part", "h..s", std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(email_from_id_token(c.id_token), c.expected);
  }
}

}  // namespace
}  // namespace tarrow
