#pragma once

#include <httplib.h>

#include <optional>
#include <string>
#include <string_view>

namespace tarrow {

struct LoginOutcome {
  std::string location;  // where the login page sends the browser
  std::string link;      // the "greywick-tarrow://signin?..." link the landing page hands on
};

// Does in the loopback sign-in domain's login page what a user does in the
// browser: loads the authorize address and answers with `decision` ("allow"
// or "deny"). Nullopt when the page or the answer is not what a browser gets.
inline std::optional<LoginOutcome> follow_sign_in_page(const std::string& authorize_url,
                                                       std::string_view decision = "allow",
                                                       std::string_view email = "") {
  constexpr std::string_view kBeginning = "http://127.0.0.1:";
  if (!authorize_url.starts_with(kBeginning)) return std::nullopt;
  const std::string rest = authorize_url.substr(kBeginning.size());
  const auto slash = rest.find('/');
  const auto question = rest.find('?');
  if (slash == std::string::npos || question == std::string::npos) return std::nullopt;
  httplib::Client client("127.0.0.1", std::stoi(rest.substr(0, slash)));
  const auto page = client.Get(rest.substr(slash));
  if (!page || page->status != 200 || page->body.find("<form") == std::string::npos) return std::nullopt;

  std::string form = rest.substr(question + 1) + "&decision=" + std::string(decision);
  if (!email.empty()) form += "&email=" + httplib::detail::encode_query_param(std::string(email));
  const auto answer = client.Post("/oauth2/authorize", form, "application/x-www-form-urlencoded");
  if (!answer || answer->status != 303 || !answer->has_header("Location")) return std::nullopt;
  LoginOutcome outcome;
  outcome.location = answer->get_header_value("Location");
  const auto query_at = outcome.location.find('?');
  if (query_at == std::string::npos) return std::nullopt;
  outcome.link = "greywick-tarrow://signin?" + outcome.location.substr(query_at + 1);
  return outcome;
}

}  // namespace tarrow
