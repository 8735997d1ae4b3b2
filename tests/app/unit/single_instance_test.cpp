#include "app/platform/single_instance.hpp"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <condition_variable>
#include <cstring>
#include <fstream>
#include <map>
#include <mutex>

#include "support/temp_folder.hpp"

namespace tarrow {
namespace {

using namespace std::chrono_literals;

// Collects what a first copy receives.
struct Inbox {
  std::mutex mutex;
  std::condition_variable arrived;
  std::vector<SingleInstanceMessage> messages;

  SingleInstance::OnHandover receiver() {
    return [this](SingleInstanceMessage message) {
      std::lock_guard lock(mutex);
      messages.push_back(std::move(message));
      arrived.notify_all();
    };
  }
  bool wait_for(std::size_t count) {
    std::unique_lock lock(mutex);
    return arrived.wait_for(lock, 10s, [&] { return messages.size() >= count; });
  }
};

TEST(SingleInstance, a_later_copy_hands_its_arguments_and_folder_to_the_first) {
  TempFolder folder;
  Inbox inbox;
  auto first = SingleInstance::claim(folder.path(), "app.id", {}, inbox.receiver(), 1s);
  ASSERT_TRUE(first.has_value());
  ASSERT_TRUE(std::holds_alternative<std::unique_ptr<SingleInstance>>(*first));

  const SingleInstanceMessage mine{{"/usr/bin/tarrow", "greywick-tarrow://signin?code=1", ""}, "/home/u/work dir", ""};
  auto second = SingleInstance::claim(folder.path(), "app.id", mine, nullptr, 5s);
  ASSERT_TRUE(second.has_value());
  EXPECT_TRUE(std::holds_alternative<SingleInstance::HandedOver>(*second));
  ASSERT_TRUE(inbox.wait_for(1));
  EXPECT_EQ(inbox.messages[0].arguments, mine.arguments);
  EXPECT_EQ(inbox.messages[0].working_folder, mine.working_folder);

  auto third = SingleInstance::claim(folder.path(), "app.id", {{"x"}, "/", ""}, nullptr, 5s);
  ASSERT_TRUE(third.has_value());
  EXPECT_TRUE(inbox.wait_for(2));
}

TEST(SingleInstance, the_activation_token_travels_with_the_hand_over) {
  TempFolder folder;
  Inbox inbox;
  auto first = SingleInstance::claim(folder.path(), "app.id", {}, inbox.receiver(), 1s);
  ASSERT_TRUE(first.has_value());
  struct Case {
    std::string name;
    SingleInstanceMessage mine;
  };
  const std::vector<Case> cases{
      {"an X11 startup id", {{"/usr/bin/tarrow", "greywick-tarrow:x"}, "/w", "host-42_TIME1234"}},
      {"no token", {{"/usr/bin/tarrow"}, "/w", ""}},
      {"the longest token", {{"/usr/bin/tarrow"}, "/w", std::string(kMaxActivationTokenBytes, 't')}},
      {"a token and nothing else", {{}, "", "t"}},
  };
  for (std::size_t i = 0; i < cases.size(); ++i) {
    const Case& c = cases[i];
    SCOPED_TRACE(c.name);
    auto second = SingleInstance::claim(folder.path(), "app.id", c.mine, nullptr, 5s);
    ASSERT_TRUE(second.has_value());
    ASSERT_TRUE(inbox.wait_for(i + 1));
    std::lock_guard lock(inbox.mutex);
    EXPECT_EQ(inbox.messages[i].arguments, c.mine.arguments);
    EXPECT_EQ(inbox.messages[i].working_folder, c.mine.working_folder);
    EXPECT_EQ(inbox.messages[i].activation_token, c.mine.activation_token);
  }
}

TEST(SingleInstance, copies_with_other_identifiers_do_not_see_each_other) {
  TempFolder folder;
  Inbox inbox;
  auto ordinary = SingleInstance::claim(folder.path(), "com.x", {}, inbox.receiver(), 1s);
  auto scripted = SingleInstance::claim(folder.path(), "com.x.debug-9222", {}, inbox.receiver(), 1s);
  ASSERT_TRUE(ordinary.has_value() && scripted.has_value());
  EXPECT_TRUE(std::holds_alternative<std::unique_ptr<SingleInstance>>(*scripted));
}

TEST(SingleInstance, a_socket_left_by_a_crashed_copy_does_not_block_the_next_start) {
  TempFolder folder;
  { std::ofstream(folder.path() / "app.id.sock") << "stale"; }
  Inbox inbox;
  auto first = SingleInstance::claim(folder.path(), "app.id", {}, inbox.receiver(), 1s);
  ASSERT_TRUE(first.has_value());
  EXPECT_TRUE(std::holds_alternative<std::unique_ptr<SingleInstance>>(*first));
}

TEST(SingleInstance, the_first_copy_going_away_frees_the_identifier) {
  TempFolder folder;
  Inbox inbox;
  {
    auto first = SingleInstance::claim(folder.path(), "app.id", {}, inbox.receiver(), 1s);
    ASSERT_TRUE(first.has_value());
  }
  auto next = SingleInstance::claim(folder.path(), "app.id", {}, inbox.receiver(), 1s);
  ASSERT_TRUE(next.has_value());
  EXPECT_TRUE(std::holds_alternative<std::unique_ptr<SingleInstance>>(*next));
}

sockaddr_un address_of(const std::filesystem::path& path) {
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::strncpy(address.sun_path, path.c_str(), sizeof address.sun_path - 1);
  return address;
}

// A client that connects and then says nothing, the way any process of the
// user could.
UniqueFd connect_silently(const std::filesystem::path& socket_path, int flags = 0) {
  UniqueFd fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | flags, 0));
  const sockaddr_un address = address_of(socket_path);
  if (::connect(fd.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) return {};
  return fd;
}

std::string u32_bytes(std::uint32_t value) {
  std::string bytes(4, '\0');
  std::memcpy(bytes.data(), &value, 4);
  return bytes;
}

std::string framed(std::string_view text) {
  return u32_bytes(static_cast<std::uint32_t>(text.size())) + std::string(text);
}

// Sends `bytes` and ends the sending side; true when the first copy answered
// with its acknowledgement before closing.
bool acknowledged(const std::filesystem::path& socket_path, const std::string& bytes) {
  UniqueFd fd = connect_silently(socket_path);
  if (!fd.is_open()) return false;
  const timeval wait{5, 0};
  ::setsockopt(fd.get(), SOL_SOCKET, SO_RCVTIMEO, &wait, sizeof wait);
  if (::send(fd.get(), bytes.data(), bytes.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(bytes.size())) return false;
  ::shutdown(fd.get(), SHUT_WR);
  char ack = 0;
  return ::recv(fd.get(), &ack, 1, 0) == 1 && ack == 'k';
}

TEST(SingleInstance, the_first_copy_takes_both_message_forms_and_refuses_broken_ones) {
  TempFolder folder;
  Inbox inbox;
  auto first = SingleInstance::claim(folder.path(), "app.id", {}, inbox.receiver(), 1s);
  ASSERT_TRUE(first.has_value());
  const auto socket_path = folder.path() / "app.id.sock";
  const std::string plain = "tarrow-handover-1\n";
  const std::string with_token = "tarrow-handover-2\n";
  const std::string too_long(kMaxActivationTokenBytes + 1, 't');
  struct Case {
    std::string name;
    std::string bytes;
    bool taken;
  };
  const std::vector<Case> cases{
      {"an older copy's message", plain + u32_bytes(2) + framed("/w") + framed("/p"), true},
      {"with a token", with_token + u32_bytes(3) + framed("/w") + framed("id_TIME1") + framed("/p"), true},
      {"a token form without room for the token", with_token + u32_bytes(1) + framed("/w"), false},
      {"no strings", with_token + u32_bytes(0), false},
      {"a token over the bound", with_token + u32_bytes(2) + framed("/w") + framed(too_long), false},
      {"cut off inside the token", with_token + u32_bytes(2) + framed("/w") + u32_bytes(8) + "id", false},
      {"an unknown form", "tarrow-handover-3\n" + u32_bytes(1) + framed("/w"), false},
  };
  std::size_t taken = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(acknowledged(socket_path, c.bytes), c.taken);
    if (c.taken) {
      ASSERT_TRUE(inbox.wait_for(++taken));
    }
  }
  std::lock_guard lock(inbox.mutex);
  ASSERT_EQ(inbox.messages.size(), 2U);
  EXPECT_EQ(inbox.messages[0].arguments, std::vector<std::string>{"/p"});
  EXPECT_EQ(inbox.messages[0].activation_token, "");
  EXPECT_EQ(inbox.messages[1].working_folder, "/w");
  EXPECT_EQ(inbox.messages[1].activation_token, "id_TIME1");
  EXPECT_EQ(inbox.messages[1].arguments, std::vector<std::string>{"/p"});
}

TEST(SingleInstance, idle_connections_do_not_hold_up_a_real_hand_over) {
  TempFolder folder;
  Inbox inbox;
  auto first = SingleInstance::claim(folder.path(), "app.id", {}, inbox.receiver(), 1s);
  ASSERT_TRUE(first.has_value());
  std::vector<UniqueFd> idle;
  for (int i = 0; i < 3; ++i) {
    idle.push_back(connect_silently(folder.path() / "app.id.sock"));
    ASSERT_TRUE(idle.back().is_open());
  }
  const SingleInstanceMessage mine{{"/usr/bin/tarrow", "greywick-tarrow://signin?code=1"}, "/", ""};
  auto second = SingleInstance::claim(folder.path(), "app.id", mine, nullptr, kHandoverWait);
  ASSERT_TRUE(second.has_value()) << describe(second.error());
  EXPECT_TRUE(std::holds_alternative<SingleInstance::HandedOver>(*second));
  ASSERT_TRUE(inbox.wait_for(1));
  EXPECT_EQ(inbox.messages[0].arguments, mine.arguments);
}

TEST(SingleInstance, a_first_copy_whose_queue_is_full_fails_the_hand_over_within_the_wait) {
  TempFolder folder;
  // A first copy that stopped: it holds the lock and listens but never accepts.
  const int lock = ::open((folder.path() / "app.id.lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  ASSERT_EQ(::flock(lock, LOCK_EX), 0);
  const auto socket_path = folder.path() / "app.id.sock";
  UniqueFd listener(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
  const sockaddr_un address = address_of(socket_path);
  ASSERT_EQ(::bind(listener.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address), 0);
  ASSERT_EQ(::listen(listener.get(), 0), 0);
  std::vector<UniqueFd> queued;
  for (;;) {
    UniqueFd fd = connect_silently(socket_path, SOCK_NONBLOCK);
    if (!fd.is_open()) break;
    queued.push_back(std::move(fd));
    ASSERT_LT(queued.size(), 64U);
  }
  auto second = SingleInstance::claim(folder.path(), "app.id", {{"x"}, "/", ""}, nullptr, 300ms);
  ASSERT_FALSE(second.has_value());
  EXPECT_EQ(second.error(), SingleInstanceError::handover_failed);
  ::close(lock);
}

TEST(SingleInstance, a_first_copy_that_never_answers_fails_the_hand_over_within_the_wait) {
  TempFolder folder;
  // Holds the lock like a first copy that hung before it could listen.
  const int lock = ::open((folder.path() / "app.id.lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  ASSERT_EQ(::flock(lock, LOCK_EX), 0);
  const auto started = std::chrono::steady_clock::now();
  auto second = SingleInstance::claim(folder.path(), "app.id", {{"x"}, "/", ""}, nullptr, 300ms);
  ASSERT_FALSE(second.has_value());
  EXPECT_EQ(second.error(), SingleInstanceError::handover_failed);
  EXPECT_LT(std::chrono::steady_clock::now() - started, 5s);
  ::close(lock);
}

TEST(ActivationToken, is_the_wayland_token_else_the_startup_id) {
  struct Case {
    std::string name;
    std::map<std::string, std::string> variables;
    std::string token;
  };
  const std::vector<Case> cases{
      {"neither", {}, ""},
      {"a startup id", {{"DESKTOP_STARTUP_ID", "host-1_TIME99"}}, "host-1_TIME99"},
      {"both: the activation token wins",
       {{"XDG_ACTIVATION_TOKEN", "wl-token"}, {"DESKTOP_STARTUP_ID", "x11-id"}},
       "wl-token"},
      {"an empty activation token is passed over", {{"XDG_ACTIVATION_TOKEN", ""}, {"DESKTOP_STARTUP_ID", "id"}}, "id"},
      {"an overlong token is passed over",
       {{"XDG_ACTIVATION_TOKEN", std::string(kMaxActivationTokenBytes + 1, 't')}, {"DESKTOP_STARTUP_ID", "id"}},
       "id"},
      {"both empty", {{"XDG_ACTIVATION_TOKEN", ""}, {"DESKTOP_STARTUP_ID", ""}}, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Environment environment = [&](std::string_view name) -> std::optional<std::string> {
      const auto found = c.variables.find(std::string(name));
      if (found == c.variables.end()) return std::nullopt;
      return found->second;
    };
    EXPECT_EQ(activation_token(environment), c.token);
  }
}

}  // namespace
}  // namespace tarrow

namespace tarrow {
namespace {

TEST(SingleInstanceFolder, an_unusable_runtime_folder_is_passed_over_for_a_private_folder_of_our_own) {
  TempFolder temp;
  const auto made = [&](const char* name, std::filesystem::perms perms) {
    const auto folder = temp.path() / name;
    std::filesystem::create_directory(folder);
    std::filesystem::permissions(folder, perms);
    return folder.string();
  };
  const std::string usable = made("runtime", std::filesystem::perms::owner_all);
  const std::string open_to_others =
      made("open", std::filesystem::perms::owner_all | std::filesystem::perms::group_read |
                       std::filesystem::perms::group_exec | std::filesystem::perms::others_read |
                       std::filesystem::perms::others_exec);
  const auto link = temp.path() / "link";
  std::filesystem::create_directory_symlink(usable, link);
  std::ofstream(temp.path() / "file").put('x');
  std::filesystem::create_directory(temp.path() / "tmp");
  ::setenv("TMPDIR", (temp.path() / "tmp").c_str(), 1);
  const std::filesystem::path own = temp.path() / "tmp" / ("tarrow-launcher-" + std::to_string(::getuid()));

  struct Case {
    const char* name;
    std::string runtime;
    std::filesystem::path expected;
  };
  const Case cases[] = {
      {"a private runtime folder", usable, usable},
      {"a missing runtime folder", (temp.path() / "missing").string(), own},
      {"a runtime folder others may enter", open_to_others, own},
      {"a link to a private folder", link.string(), own},
      {"a file", (temp.path() / "file").string(), own},
      {"a relative path", "runtime", own},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ::setenv("XDG_RUNTIME_DIR", c.runtime.c_str(), 1);
    const auto folder = single_instance_folder();
    ASSERT_TRUE(folder);
    EXPECT_EQ(*folder, c.expected);
  }
  ::unsetenv("XDG_RUNTIME_DIR");
  ::unsetenv("TMPDIR");
}

}  // namespace
}  // namespace tarrow
