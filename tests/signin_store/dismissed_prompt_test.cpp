// Keeping a login when the keyring asks for a password and the user closes
// its prompt: on a fresh account the keyring asks for a new keyring's
// password, on a locked one for its password. The prompts are gcr-prompter's
// windows on a display of this suite's own (see CMakeLists.txt), closed with
// Escape as a user would.
#include <atomic>
#include <thread>

#include "secret_service.hpp"
#include "support/launcher_process.hpp"

namespace tarrow {
namespace {

constexpr const char* kPrompter = "/usr/libexec/gcr-prompter";
constexpr const char* kXdotool = "/usr/bin/xdotool";

// The bus starts gcr-prompter with its own environment, which names neither
// the bus nor the display under dbus-run-session.
bool let_the_bus_start_prompts() {
  GVariantBuilder environment;
  g_variant_builder_init(&environment, G_VARIANT_TYPE("a{ss}"));
  for (const char* name : {"DBUS_SESSION_BUS_ADDRESS", "DISPLAY"}) {
    if (const char* value = std::getenv(name)) g_variant_builder_add(&environment, "{ss}", name, value);
  }
  return call_on_session_bus("org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
                             "UpdateActivationEnvironment", g_variant_new("(a{ss})", &environment)) != nullptr;
}

bool delete_default_collection() {
  return call_on_session_bus(kSecretsName, kDefaultCollection, "org.freedesktop.Secret.Collection", "Delete",
                             nullptr) != nullptr;
}

bool runs_to_success(const std::vector<std::string>& arguments) {
  LauncherProcess process(kXdotool, {}, arguments);
  return process.wait_for_exit(std::chrono::seconds(10)) == 0;
}

// Presses Escape in each prompt window that shows up, until dropped.
class PromptCloser {
 public:
  PromptCloser()
      : thread_([this] {
          while (!done_) {
            if (runs_to_success({"search", "--onlyvisible", "--class", "gcr-prompter"})) {
              ++closed_;
              (void)runs_to_success({"key", "Escape"});
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
          }
        }) {}
  ~PromptCloser() {
    done_ = true;
    thread_.join();
  }
  PromptCloser(const PromptCloser&) = delete;
  PromptCloser& operator=(const PromptCloser&) = delete;

  [[nodiscard]] bool closed_one() const { return closed_ > 0; }

 private:
  std::atomic<bool> done_ = false;
  std::atomic<int> closed_ = 0;
  std::thread thread_;
};

using DismissedPrompt = SecretServiceTest;

TEST_F(DismissedPrompt, a_login_not_kept_after_a_closed_prompt_says_the_keyring_is_locked) {
  if (std::getenv("DISPLAY") == nullptr) GTEST_SKIP() << "needs a display for the keyring's prompts";
  for (const char* program : {kPrompter, kXdotool}) {
    if (!std::filesystem::exists(program)) GTEST_SKIP() << "needs " << program << " (Debian packages gcr, xdotool)";
  }
  ASSERT_TRUE(let_the_bus_start_prompts());
  struct Case {
    std::string name;
    bool (*prepare)();
  };
  // In this order: the second takes the keyring away for good.
  const std::vector<Case> cases{
      {"the prompt to unlock a locked keyring", lock_default_collection},
      {"the prompt to create a keyring where there is none", delete_default_collection},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_TRUE(c.prepare());
    const PromptCloser closer;
    const auto written = write_credential(store, target, "login");
    ASSERT_FALSE(written);
    EXPECT_EQ(written.error(), CredentialStoreError::locked);
    EXPECT_TRUE(closer.closed_one()) << "the keyring asked, and the prompt was closed";
  }
}

}  // namespace
}  // namespace tarrow
