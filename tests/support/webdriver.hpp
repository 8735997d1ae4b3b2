#pragma once

// A small WebDriver client for driving the launcher's own page through
// Debian's WebKitWebDriver, which attaches to a launcher started with
// TARROW_LAUNCHER_DEBUG_PORT:
//
//   WebDriver driver(debug_port);             // starts WebKitWebDriver --target
//   ASSERT_TRUE(driver.open_session());
//   auto value = driver.execute("return document.title");
//   driver.click(driver.find("[aria-label='Close']"));

#include <httplib.h>
#include <nlohmann/json.hpp>

#include <optional>
#include <string>

#include "support/launcher_process.hpp"

namespace tarrow {

#ifndef TARROW_WEBKIT_WEBDRIVER
#define TARROW_WEBKIT_WEBDRIVER "WebKitWebDriver"
#endif

class WebDriver {
 public:
  explicit WebDriver(int debug_port)
      : port_(free_loopback_port()),
        driver_(TARROW_WEBKIT_WEBDRIVER, {},
                {"--target=127.0.0.1:" + std::to_string(debug_port), "--port=" + std::to_string(port_)}),
        client_("127.0.0.1", port_) {
    client_.set_read_timeout(60, 0);
  }
  ~WebDriver() {
    if (!session_.empty()) client_.Delete("/session/" + session_);
  }

  // Waits for the driver, then opens a session on the launcher's page.
  bool open_session() {
    if (!eventually([&] { return static_cast<bool>(client_.Get("/status")); })) return false;
    const auto reply = post("/session", {{"capabilities", {{"alwaysMatch", nlohmann::json::object()}}}});
    if (!reply || !reply->contains("sessionId")) return false;
    session_ = (*reply)["sessionId"].get<std::string>();
    return true;
  }

  // Ends this session and opens another. A session dies with its page's web
  // process; WebKit's driver keeps it, and refuses a new one, until it is
  // deleted. The new session drives the page that replaced it.
  bool reopen_session() {
    if (!session_.empty()) client_.Delete("/session/" + session_);
    session_.clear();
    return open_session();
  }

  // The script's return value; nullopt when the script threw.
  std::optional<nlohmann::json> execute(const std::string& script, nlohmann::json args = nlohmann::json::array()) {
    return post(in_session("/execute/sync"), {{"script", script}, {"args", std::move(args)}});
  }
  // For a script that ends by calling arguments[arguments.length - 1].
  std::optional<nlohmann::json> execute_async(const std::string& script,
                                              nlohmann::json args = nlohmann::json::array()) {
    return post(in_session("/execute/async"), {{"script", script}, {"args", std::move(args)}});
  }
  // The element reference of the first match, or nullopt.
  std::optional<std::string> find(const std::string& css) {
    const auto reply = post(in_session("/element"), {{"using", "css selector"}, {"value", css}});
    if (!reply || !reply->is_object() || reply->empty()) return std::nullopt;
    return reply->begin().value().get<std::string>();
  }
  bool click(const std::string& element) {
    return post(in_session("/element/" + element + "/click"), nlohmann::json::object()).has_value();
  }
  std::optional<nlohmann::json> get(const std::string& path) {
    const auto result = client_.Get(in_session(path));
    return value_of(result);
  }
  bool navigate(const std::string& url) { return post(in_session("/url"), {{"url", url}}).has_value(); }

  // Waits until the page has loaded and the shell's bridge is on it.
  bool wait_for_bridge() {
    return eventually([&] {
      const auto ready = execute("return document.readyState === 'complete' && !!window.__LAUNCHER__");
      return ready && *ready == true;
    });
  }

  // Calls a page command through the page's own bridge: ["ok", reply as JSON
  // text] or ["error", text]; null when the script did not run.
  nlohmann::json invoke(const std::string& command, const nlohmann::json& args = nlohmann::json::object()) {
    const auto result = execute_async(
        "const done = arguments[arguments.length - 1];"
        "window.__LAUNCHER__.invoke(arguments[0], arguments[1]).then("
        "  (value) => done(['ok', JSON.stringify(value)]), (error) => done(['error', String(error)]));",
        nlohmann::json::array({command, args}));
    return result.value_or(nlohmann::json());
  }

  // A view command's reply as the page receives it; null on an error reply.
  nlohmann::json view(const std::string& command) {
    const auto reply = invoke(command);
    if (!reply.is_array() || reply[0] != "ok") return nullptr;
    const auto text = nlohmann::json::parse(reply[1].get<std::string>(), nullptr, false);
    return text.is_string() ? nlohmann::json::parse(text.get<std::string>(), nullptr, false) : text;
  }

 private:
  std::string in_session(const std::string& path) const { return "/session/" + session_ + path; }

  static std::optional<nlohmann::json> value_of(const httplib::Result& result) {
    if (!result || result->status != 200) return std::nullopt;
    const auto body = nlohmann::json::parse(result->body, nullptr, false);
    if (!body.is_object() || !body.contains("value")) return std::nullopt;
    return body["value"];
  }

  std::optional<nlohmann::json> post(const std::string& path, const nlohmann::json& body) {
    return value_of(client_.Post(path, body.dump(), "application/json"));
  }

  int port_;
  LauncherProcess driver_;
  httplib::Client client_;
  std::string session_;
};

}  // namespace tarrow
