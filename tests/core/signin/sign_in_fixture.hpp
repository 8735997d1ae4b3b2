#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <memory>
#include <string>

#include "build_settings.hpp"
#include "core/signin/browser_sign_in.hpp"
#include "core/signin/session.hpp"
#include "core/signin/tokens.hpp"
#include "identity_server.hpp"
#include "support/eventually.hpp"
#include "support/identity_login.hpp"
#include "support/recording_app.hpp"
#include "support/run_task.hpp"
#include "support/sign_in_fakes.hpp"
#include "support/temp_folder.hpp"

namespace tarrow {

inline constexpr const char* kTestTarget = "com.greywick.tarrow.launcher.test/refresh-token";

// A session against the loopback sign-in domain, with the credential store in
// memory and the browser recorded.
class SignInTest : public ::testing::Test {
 protected:
  SignInTest() {
    if (!identity.start()) ADD_FAILURE() << "the sign-in domain didn't start";
    Settings settings;
    settings.log_path = temp.path() / "launcher.log";
    settings.data_folder = temp.path();
    settings.opened_pages = temp.path() / "opened-pages.txt";
    settings.identity_url = identity.url();
    app.register_launcher(settings);
    session = make_session();
  }

  // Detached tasks hold the session until they end; the app, the server and
  // the run-time must outlive them.
  ~SignInTest() override {
    eventually([this] { return session.use_count() == 1; }, std::chrono::seconds(20));
    EXPECT_EQ(session.use_count(), 1) << "a sign-in task is still running";
  }

  // Registers the launcher state anew with changed settings.
  template <class Change>
  void change_settings(Change change) {
    Settings settings = app.launcher()->settings;
    change(settings);
    app.register_launcher(std::move(settings));
  }

  std::shared_ptr<SignInSession> make_session(std::chrono::milliseconds read_timeout = std::chrono::seconds(10)) {
    HttpClientConfig config = api_client_builder();
    config.connect_timeout = std::chrono::seconds(5);
    config.read_timeout = read_timeout;
    auto endpoints = sign_in_endpoints(identity.url(), HttpClient::build(config).value());
    SignInServices services;
    services.credentials = store;
    services.browser = opener;
    services.clock = [this] { return clock_start + std::chrono::seconds(clock_offset.load()); };
    return std::make_shared<SignInSession>(app, std::move(*endpoints), kTestTarget, std::move(services));
  }

  SignInPhase phase() { return lock_sign_in_state(*session)->phase; }
  std::string screen() { return std::string(sign_in_screen(sign_in_view_snapshot(*session).view)); }
  std::uint64_t revision() { return sign_in_view_snapshot(*session).revision; }

  std::vector<std::string> sign_in_events() const {
    std::vector<std::string> payloads;
    for (auto& event : app.events()) {
      if (event.name == "signin") payloads.push_back(event.payload);
    }
    return payloads;
  }

  // Waits until the phase is `wanted`.
  bool wait_for_phase(const SignInPhase& wanted) {
    return eventually([&] { return phase() == wanted; }, std::chrono::seconds(20));
  }

  bool logged(std::string_view message) const {
    const auto messages = app.log_messages();
    return std::find(messages.begin(), messages.end(), message) != messages.end();
  }

  // From the start to the signed-out screen: no stored login yet.
  void start_signed_out() {
    run_task(runtime, recheck_sign_in(session));
    ASSERT_EQ(phase(), SignInPhase(SignedOut{}));
  }

  // sign_in from the signed-out screen; gives the page the browser got.
  std::string begin_browser_sign_in() {
    start_signed_out();
    sign_in(*session);
    const auto opened = opener->opened();
    if (opened.empty()) {
      ADD_FAILURE() << "no page was opened";
      return {};
    }
    return opened.back();
  }

  std::string confirmed_link(const std::string& page) {
    auto outcome = follow_sign_in_page(page);
    if (!outcome) {
      ADD_FAILURE() << "the login page didn't answer as a browser expects";
      return {};
    }
    return outcome->link;
  }

  void complete(const std::string& link) { run_task(runtime, complete_browser_sign_in(session, link)); }

  TempFolder temp;
  dev::IdentityServer identity;
  std::shared_ptr<MemoryCredentialStore> store = std::make_shared<MemoryCredentialStore>();
  std::shared_ptr<RecordingOpener> opener = std::make_shared<RecordingOpener>();
  // The session's clock stands still unless a test moves it ahead, so that
  // an access token's remaining lifetime is exact.
  const std::chrono::steady_clock::time_point clock_start = std::chrono::steady_clock::now();
  std::atomic<long long> clock_offset{0};
  Runtime runtime{2, 2};
  RecordingApp app{runtime};
  std::shared_ptr<SignInSession> session;
};

}  // namespace tarrow
