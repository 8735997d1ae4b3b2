#include "app/platform/single_instance.hpp"

#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <utility>

namespace tarrow {
namespace {

using Clock = std::chrono::steady_clock;

constexpr char kAck = 'k';
// How long the first copy gives a connected peer to send its message. Peers
// are served side by side, so one that stays silent holds up no other.
constexpr std::chrono::milliseconds kReadWait{2000};
// Peers served at once; more wait in the listen queue until one is done.
constexpr std::size_t kMaxPeers = 32;
// After accept() fails for want of descriptors or memory, the queue stays
// readable: wait this long before trying again instead of spinning.
constexpr std::chrono::milliseconds kAcceptBackoff{100};
// Between attempts to reach a first copy that does not listen yet or whose
// queue is full.
constexpr std::chrono::milliseconds kConnectRetry{20};

int remaining_ms(Clock::time_point deadline) {
  const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
  return left <= 0 ? 0 : static_cast<int>(left);
}

bool wait_for(int fd, short events, Clock::time_point deadline) {
  for (;;) {
    pollfd entry{fd, events, 0};
    const int ready = ::poll(&entry, 1, remaining_ms(deadline));
    if (ready > 0) return true;
    if (ready == 0) return false;
    if (errno != EINTR) return false;
  }
}

// A socket of its own kind: non-blocking, bounded by a deadline, and never
// raising SIGPIPE when the peer has gone.
bool send_all(int fd, std::string_view bytes, Clock::time_point deadline) {
  while (!bytes.empty()) {
    if (!wait_for(fd, POLLOUT, deadline)) return false;
    const ssize_t written = ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    if (written < 0 && (errno == EINTR || errno == EAGAIN)) continue;
    if (written <= 0) return false;
    bytes.remove_prefix(static_cast<std::size_t>(written));
  }
  return true;
}

bool read_exact(int fd, char* out, std::size_t size, Clock::time_point deadline) {
  while (size > 0) {
    if (!wait_for(fd, POLLIN, deadline)) return false;
    const ssize_t got = ::recv(fd, out, size, 0);
    if (got < 0 && (errno == EINTR || errno == EAGAIN)) continue;
    if (got <= 0) return false;
    out += got;
    size -= static_cast<std::size_t>(got);
  }
  return true;
}

std::optional<sockaddr_un> socket_address(const std::filesystem::path& path) {
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  const std::string text = path.string();
  if (text.size() >= sizeof address.sun_path) return std::nullopt;
  std::memcpy(address.sun_path, text.c_str(), text.size() + 1);
  return address;
}

bool same_user(int fd) {
  ucred peer{};
  socklen_t size = sizeof peer;
  return ::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &peer, &size) == 0 && peer.uid == ::getuid();
}

void pause_until_retry(Clock::time_point deadline) {
  ::poll(nullptr, 0, std::min(remaining_ms(deadline), static_cast<int>(kConnectRetry.count())));
}

// A non-blocking connect, so that a first copy that is stopped or whose queue
// is full cannot hold a later copy past its deadline.
bool connect_before(int fd, const sockaddr_un& address, Clock::time_point deadline) {
  if (::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0) return true;
  if (errno != EINPROGRESS) return false;
  if (!wait_for(fd, POLLOUT, deadline)) return false;
  int error = 0;
  socklen_t size = sizeof error;
  return ::getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &size) == 0 && error == 0;
}

std::expected<SingleInstance::Claim, SingleInstanceError> hand_over(const sockaddr_un& address,
                                                                    const SingleInstanceMessage& mine,
                                                                    std::chrono::milliseconds wait) {
  const auto deadline = Clock::now() + wait;
  const std::string message = encode_handover(mine);
  // The first copy may hold the lock but not listen yet, or have its queue
  // full: try until the deadline.
  while (Clock::now() < deadline) {
    UniqueFd fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
    if (fd.get() < 0) return std::unexpected(SingleInstanceError::handover_failed);
    if (!connect_before(fd.get(), address, deadline)) {
      pause_until_retry(deadline);
      continue;
    }
    char ack = 0;
    if (same_user(fd.get()) && send_all(fd.get(), message, deadline) && read_exact(fd.get(), &ack, 1, deadline) &&
        ack == kAck) {
      return SingleInstance::HandedOver{};
    }
    return std::unexpected(SingleInstanceError::handover_failed);
  }
  return std::unexpected(SingleInstanceError::handover_failed);
}

// A connected peer whose message is still arriving.
struct Peer {
  UniqueFd fd;
  std::string received;
  Clock::time_point deadline;
};

enum class PeerState { waiting, done };

// Takes what the peer has sent; a complete message is acknowledged and handed on.
PeerState serve(Peer& peer, const SingleInstance::OnHandover& on_handover) {
  char chunk[65536];
  const ssize_t got = ::recv(peer.fd.get(), chunk, sizeof chunk, 0);
  if (got < 0 && (errno == EINTR || errno == EAGAIN)) return PeerState::waiting;
  if (got <= 0) return PeerState::done;
  peer.received.append(chunk, static_cast<std::size_t>(got));
  SingleInstanceMessage message;
  switch (parse_handover(peer.received, message)) {
    case HandoverParse::incomplete: return PeerState::waiting;
    case HandoverParse::invalid: return PeerState::done;
    case HandoverParse::complete: break;
  }
  // Nothing else was ever sent on this socket, so one byte fits at once.
  if (::send(peer.fd.get(), &kAck, 1, MSG_NOSIGNAL) == 1) on_handover(std::move(message));
  return PeerState::done;
}

bool accept_failed_for_want_of_resources(int error) {
  return error != EAGAIN && error != EWOULDBLOCK && error != EINTR && error != ECONNABORTED;
}

int poll_timeout(const std::vector<Peer>& peers, Clock::time_point accept_resumes) {
  std::optional<Clock::time_point> next;
  if (accept_resumes > Clock::now()) next = accept_resumes;
  for (const Peer& peer : peers) {
    if (!next || peer.deadline < *next) next = peer.deadline;
  }
  return next ? remaining_ms(*next) : -1;
}

}  // namespace

std::string_view describe(SingleInstanceError error) {
  switch (error) {
    case SingleInstanceError::no_private_folder:
      return "there is no private runtime folder for the single-instance lock";
    case SingleInstanceError::path_too_long: return "the single-instance socket path is too long";
    case SingleInstanceError::lock_failed: return "couldn't take the single-instance lock";
    case SingleInstanceError::listen_failed: return "couldn't listen for a second copy";
    case SingleInstanceError::handover_failed: return "couldn't hand over to the running copy";
  }
  return "the single-instance service failed";
}

namespace {

// A folder only this user may enter: a real folder (no link), owned by this
// user, with no rights for group or others.
bool is_private_folder(const std::filesystem::path& folder) {
  struct stat info {};
  return ::lstat(folder.c_str(), &info) == 0 && S_ISDIR(info.st_mode) && info.st_uid == ::getuid() &&
         (info.st_mode & 0077) == 0;
}

}  // namespace

std::string activation_token(const Environment& environment) {
  for (const std::string_view name : {"XDG_ACTIVATION_TOKEN", "DESKTOP_STARTUP_ID"}) {
    auto value = environment(name);
    if (value && !value->empty() && value->size() <= kMaxActivationTokenBytes) return std::move(*value);
  }
  return {};
}

std::expected<std::filesystem::path, SingleInstanceError> single_instance_folder() {
  // A runtime folder that is set but missing, someone else's or open to others
  // is passed over, as when it is unset, rather than stopping the start.
  if (const char* runtime = std::getenv("XDG_RUNTIME_DIR");
      runtime != nullptr && runtime[0] == '/' && is_private_folder(runtime)) {
    return std::filesystem::path(runtime);
  }
  const std::filesystem::path folder =
      std::filesystem::temp_directory_path() / ("tarrow-launcher-" + std::to_string(::getuid()));
  ::mkdir(folder.c_str(), 0700);
  if (!is_private_folder(folder)) return std::unexpected(SingleInstanceError::no_private_folder);
  return folder;
}

std::expected<SingleInstance::Claim, SingleInstanceError> SingleInstance::claim(const std::filesystem::path& folder,
                                                                                std::string_view identifier,
                                                                                const SingleInstanceMessage& mine,
                                                                                OnHandover on_handover,
                                                                                std::chrono::milliseconds wait) {
  const std::filesystem::path socket_path = folder / (std::string(identifier) + ".sock");
  const std::filesystem::path lock_path = folder / (std::string(identifier) + ".lock");
  const auto address = socket_address(socket_path);
  if (!address) return std::unexpected(SingleInstanceError::path_too_long);

  UniqueFd lock(::open(lock_path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600));
  if (lock.get() < 0) return std::unexpected(SingleInstanceError::lock_failed);
  if (::flock(lock.get(), LOCK_EX | LOCK_NB) != 0) {
    if (errno != EWOULDBLOCK) return std::unexpected(SingleInstanceError::lock_failed);
    return hand_over(*address, mine, wait);
  }

  // Holding the lock makes this the first copy; a socket file left by a copy
  // that crashed is stale.
  ::unlink(socket_path.c_str());
  UniqueFd listener(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
  if (listener.get() < 0 ||
      ::bind(listener.get(), reinterpret_cast<const sockaddr*>(&*address), sizeof *address) != 0 ||
      ::chmod(socket_path.c_str(), 0600) != 0 || ::listen(listener.get(), 16) != 0) {
    return std::unexpected(SingleInstanceError::listen_failed);
  }
  UniqueFd wake(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
  if (wake.get() < 0) return std::unexpected(SingleInstanceError::listen_failed);

  std::unique_ptr<SingleInstance> self(new SingleInstance());
  self->lock_fd_ = std::move(lock);
  self->listen_fd_ = std::move(listener);
  self->wake_fd_ = std::move(wake);
  self->socket_path_ = socket_path;
  self->on_handover_ = std::move(on_handover);
  self->listener_ = std::thread([raw = self.get()] { raw->listen_loop(); });
  return Claim(std::move(self));
}

SingleInstance::~SingleInstance() {
  if (wake_fd_.is_open()) {
    const std::uint64_t one = 1;
    const std::string_view bytes(reinterpret_cast<const char*>(&one), sizeof one);
    [[maybe_unused]] const auto ignored = write_all(wake_fd_, bytes);
  }
  if (listener_.joinable()) listener_.join();
  ::unlink(socket_path_.c_str());
}

void SingleInstance::listen_loop() {
  std::vector<Peer> peers;
  Clock::time_point accept_resumes{};
  for (;;) {
    const bool accepting = peers.size() < kMaxPeers && Clock::now() >= accept_resumes;
    // poll() passes over a negative descriptor: the listener while not accepting.
    std::vector<pollfd> entries{{wake_fd_.get(), POLLIN, 0}, {accepting ? listen_fd_.get() : -1, POLLIN, 0}};
    for (const Peer& peer : peers) entries.push_back({peer.fd.get(), POLLIN, 0});
    if (::poll(entries.data(), entries.size(), poll_timeout(peers, accept_resumes)) < 0) {
      if (errno == EINTR) continue;
      return;
    }
    if (entries[0].revents != 0) return;

    const auto now = Clock::now();
    std::vector<Peer> still_waiting;
    for (std::size_t i = 0; i < peers.size(); ++i) {
      const bool ready = entries[i + 2].revents != 0;
      if (ready && serve(peers[i], on_handover_) == PeerState::done) continue;
      if (now >= peers[i].deadline) continue;
      still_waiting.push_back(std::move(peers[i]));
    }
    peers = std::move(still_waiting);

    if (entries[1].revents == 0) continue;
    UniqueFd peer(::accept4(listen_fd_.get(), nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK));
    if (peer.get() < 0) {
      if (accept_failed_for_want_of_resources(errno)) accept_resumes = Clock::now() + kAcceptBackoff;
      continue;
    }
    // Only this user's own copies may hand anything over.
    if (!same_user(peer.get())) continue;
    peers.push_back(Peer{std::move(peer), {}, Clock::now() + kReadWait});
  }
}

}  // namespace tarrow
