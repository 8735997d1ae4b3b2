/*
 * Drives the HTTP client against servers on the loopback interface and checks the answer, or the
 * kind of error, that each request ends with. Ordinary replies come from routes on the fixture's
 * server, set up before it starts; replies that need exact bytes come from a raw socket. Most
 * requests go through run_task, which yields their result, while those the test must act on or
 * time in flight are spawned with a future. Handlers run beside the test on the server's threads,
 * so the counters and flags they share with it are atomic. A handler that has to stall waits at a
 * gate, which must be opened before the server is stopped.
 */
#include "core/shell/http_client.hpp"

#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <new>
#include <optional>
#include <stdexcept>
#include <thread>

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include "support/eventually.hpp"
#include "support/loopback_server.hpp"
#include "support/raw_socket_server.hpp"
#include "support/run_task.hpp"

namespace tarrow {
namespace {

using namespace std::chrono_literals;

// Starts from the shared API client settings and replaces the time-outs and the scheme rule. Plain
// HTTP is allowed by default because the loopback servers don't speak TLS. A configuration that
// can't be built makes value() throw, which fails the test.
std::shared_ptr<HttpClient> client_with(std::chrono::milliseconds read_timeout, bool https_only = false) {
  HttpClientConfig config = api_client_builder();
  config.read_timeout = read_timeout;
  config.connect_timeout = 2s;
  config.https_only = https_only;
  return HttpClient::build(config).value();
}

// Holds a handler back until the test lets it go: a reply that stalls past the
// client's time-out then ends as soon as the client has given up, instead of
// keeping the server's stop waiting. The limit only bounds a broken test.
class StallGate {
 public:
  void hold() {
    std::unique_lock lock(mutex_);
    // The predicate is checked before waiting, so a handler that arrives after the release passes
    // straight through. It also guards against spurious wake-ups. After 20 seconds the handler
    // goes on even without a release.
    changed_.wait_for(lock, 20s, [this] { return released_; });
  }
  // The gate stays open for good, so a second call, as from the fixture's destructor after a test
  // has released it, changes nothing. All waiters are woken, as more than one handler may be held.
  void release() {
    {
      std::lock_guard lock(mutex_);
      released_ = true;
    }
    changed_.notify_all();
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  bool released_ = false;
};

// Answers one connection with bytes written as they are, for line endings an
// HTTP library would never send.
class RawReply {
 public:
  // Binding with the port left at 0 lets the system choose a free one, which getsockname then
  // writes back into the same address. The socket is listening before the constructor returns, so
  // a client may connect before the thread has reached accept.
  explicit RawReply(std::string reply) : reply_(std::move(reply)) {
    listener_ = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t size = sizeof address;
    auto* raw = reinterpret_cast<sockaddr*>(&address);  // NOLINT(cppcoreguidelines-pro-type-reinterpret-cast)
    if (::bind(listener_, raw, size) != 0 || ::listen(listener_, 1) != 0 || ::getsockname(listener_, raw, &size) != 0) {
      ADD_FAILURE() << "no loopback listener";
      // No thread has been started at this point, which is why the destructor asks joinable first.
      return;
    }
    port_ = ntohs(address.sin_port);
    // Started last, once the members that serve reads have their values.
    serving_ = std::thread([this] { serve(); });
  }
  RawReply(const RawReply&) = delete;
  RawReply& operator=(const RawReply&) = delete;
  // Shutting the listener down wakes an accept that no client ever reached; without it the join
  // would wait forever. The descriptor is closed only after the join, so its number can't be given
  // to another file while the thread still uses it.
  ~RawReply() {
    ::shutdown(listener_, SHUT_RDWR);
    if (serving_.joinable()) serving_.join();
    ::close(listener_);
  }
  [[nodiscard]] std::string url() const { return "http://127.0.0.1:" + std::to_string(port_) + "/"; }

 private:
  // Reads the request up to its blank line before answering, since closing a socket with unread
  // bytes can reset the connection and lose the reply. MSG_NOSIGNAL makes a send to a client that
  // has already left fail quietly instead of raising SIGPIPE, which would end the test process.
  void serve() const {
    const int peer = ::accept(listener_, nullptr, nullptr);
    if (peer < 0) return;
    std::string request;
    std::array<char, 1024> buffer{};
    // The search covers everything received so far, because the four bytes of the blank line may
    // be split between two reads.
    while (request.find("\r\n\r\n") == std::string::npos) {
      const auto got = ::recv(peer, buffer.data(), buffer.size(), 0);
      // 0 means the client closed its side and a negative value an error; the reply is tried in
      // both cases.
      if (got <= 0) break;
      request.append(buffer.data(), static_cast<std::size_t>(got));
    }
    (void)::send(peer, reply_.data(), reply_.size(), MSG_NOSIGNAL);
    ::close(peer);
  }

  std::string reply_;
  int listener_ = -1;
  std::uint16_t port_ = 0;
  std::thread serving_;
};

class HttpClientTest : public ::testing::Test {
 protected:
  // Runs even when a failed ASSERT has left the test early with a handler still held. The server
  // is stopped here and not left to its own destructor: stall is declared after it and so is
  // destroyed first, while a handler could still be waiting on it.
  ~HttpClientTest() override {
    stall.release();
    server.stop();
  }

  Runtime runtime{2, 2};
  LoopbackServer server;
  StallGate stall;
};

TEST_F(HttpClientTest, post_carries_headers_and_body_and_reads_the_answer) {
  server.routes().Post("/echo", [](const httplib::Request& request, httplib::Response& response) {
    // set_header adds a line and doesn't replace an earlier one of the same name, so two cookies
    // are sent and both must be found below.
    response.set_header("Set-Cookie", "a=1");
    response.set_header("Set-Cookie", "b=2");
    response.set_content(request.get_header_value("Authorization") + "|" + request.body, "text/plain");
  });
  server.start();
  auto client = client_with(5s);
  HttpRequest request{"POST", server.url("/echo"), {{"Authorization", "Bearer t"}}, "x=1&y=2"};
  auto result = run_task(runtime, client->send(request));
  ASSERT_TRUE(result) << result.error().message;
  EXPECT_EQ(result->status, 200);
  EXPECT_EQ(result->body, "Bearer t|x=1&y=2");
  // Asked for in lower case although the server sends "Content-Type", so the lookup must ignore
  // case.
  EXPECT_EQ(result->header("content-type"), "text/plain");
  EXPECT_EQ(result->headers_named("set-cookie").size(), 2u);
}

TEST_F(HttpClientTest, header_lines_lose_their_line_ending_whichever_it_is) {
  struct Case {
    std::string name;
    // Carries its own line ending, which is the thing under test; the lines around it end in
    // carriage return and line feed.
    std::string header_lines;
    std::string value;
  };
  const std::vector<Case> cases = {
      {"carriage return and line feed", "X-Value: kept\r\n", "kept"},
      {"a bare line feed", "X-Value: kept\n", "kept"},
      {"a bare line feed after blanks", "X-Value: kept \t\n", "kept"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A new server for each case, as one answers a single connection. The stated length matches
    // the two bytes of "ok", so the body is complete whatever becomes of the header line.
    RawReply reply("HTTP/1.1 200 OK\r\n" + c.header_lines + "Content-Length: 2\r\nConnection: close\r\n\r\nok");
    auto result = run_task(runtime, client_with(5s)->send({"GET", reply.url(), {}, {}}));
    ASSERT_TRUE(result) << result.error().message;
    EXPECT_EQ(result->status, 200);
    EXPECT_EQ(result->header("x-value"), c.value);
    EXPECT_EQ(result->body, "ok");
  }
}

TEST_F(HttpClientTest, https_only_client_refuses_http_before_connecting) {
  std::atomic<int> hits = 0;
  server.routes().Get("/", [&](const httplib::Request&, httplib::Response& response) {
    ++hits;
    response.set_content("x", "text/plain");
  });
  server.start();
  auto result = run_task(runtime, client_with(5s, true)->send({"GET", server.url("/"), {}, {}}));
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().kind, HttpErrorKind::bad_scheme);
  EXPECT_EQ(hits, 0);
  // The same request from a client without the rule gets through, so the zero hits come from the
  // refusal and not from a broken route.
  EXPECT_TRUE(run_task(runtime, client_with(5s)->send({"GET", server.url("/"), {}, {}})));
}

TEST_F(HttpClientTest, a_header_with_a_control_character_is_never_sent) {
  std::atomic<int> hits = 0;
  server.routes().Get("/", [&](const httplib::Request&, httplib::Response& response) {
    ++hits;
    response.set_content("x", "text/plain");
  });
  server.start();
  auto client = client_with(5s);
  struct Case {
    std::string name;
    HttpHeader header;
  };
  // The value with a NUL is built with its length, 10, because a string made from the bare literal
  // would end after "Bearer a" and contain nothing to refuse.
  const Case cases[] = {
      {"line break in a value", {"Authorization", "Bearer t\r\nX-Injected: yes"}},
      {"lone line feed", {"Authorization", "Bearer t\nX: y"}},
      {"NUL in a value", {"Authorization", std::string("Bearer a\0b", 10)}},
      {"DEL in a value", {"Authorization", "Bearer \x7f"}},
      {"colon in a name", {"X:Y", "v"}},
      {"empty name", {"", "v"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto result = run_task(runtime, client->send({"GET", server.url("/"), {c.header}, {}}));
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().kind, HttpErrorKind::bad_header);
  }
  EXPECT_EQ(hits, 0);
  // A tab is the control character that a header value may contain, so this request must be sent
  // and answered.
  EXPECT_TRUE(run_task(runtime, client->send({"GET", server.url("/"), {{"Authorization", "Bearer a\tb"}}, {}})));
}

TEST_F(HttpClientTest, a_silent_server_fails_with_a_time_out) {
  server.routes().Get("/silent", [this](const httplib::Request&, httplib::Response& response) {
    stall.hold();
    response.set_content("late", "text/plain");
  });
  server.start();
  // The client gives up after 300 ms while the gate would hold the handler for up to 20 s, so it
  // is the read time-out that ends the request.
  auto result = run_task(runtime, client_with(300ms)->send({"GET", server.url("/silent"), {}, {}}));
  stall.release();
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().kind, HttpErrorKind::timeout);
}

// Pieces spaced closer than the read time-out keep the request alive however
// long it takes in all; a gap longer than it ends the request.
TEST_F(HttpClientTest, read_time_out_is_the_gap_between_body_pieces) {
  // Builds a handler that sends count pieces of ten bytes and waits for the gap before each one.
  // The server calls the provider again and again until it reports done; sent lives in the
  // provider, so each request starts counting at 0. The captures are copies because the handler
  // outlives this call.
  auto pieces_after = [](std::function<void()> gap, int count) {
    return [gap, count](const httplib::Request&, httplib::Response& response) {
      response.set_chunked_content_provider("application/octet-stream",
                                            [gap, count, sent = 0](size_t, httplib::DataSink& sink) mutable {
                                              if (sent == count) {
                                                sink.done();
                                                return true;
                                              }
                                              gap();
                                              sink.write("0123456789", 10);
                                              ++sent;
                                              return true;
                                            });
    };
  };
  // Eight gaps of 100 ms add up to about 800 ms, twice the client's time-out of 400 ms, yet no
  // single gap comes near it. A time-out on the whole request would fail here.
  server.routes().Get("/steady", pieces_after([] { std::this_thread::sleep_for(100ms); }, 8));
  // The gate holds back the very first piece, so no body byte arrives before the time-out.
  server.routes().Get("/stalls", pieces_after([this] { stall.hold(); }, 3));
  server.start();
  auto client = client_with(400ms);

  std::string received;
  auto steady = run_task(
      runtime, client->send_streamed({"GET", server.url("/steady"), {}, {}}, {nullptr, [&](std::string_view piece) {
                                                                                received += piece;
                                                                                return true;
                                                                              }}));
  ASSERT_TRUE(steady) << steady.error().message;
  EXPECT_EQ(received.size(), 80u);

  auto stalls = run_task(runtime, client->send({"GET", server.url("/stalls"), {}, {}}));
  stall.release();
  ASSERT_FALSE(stalls);
  EXPECT_EQ(stalls.error().kind, HttpErrorKind::timeout);
}

TEST_F(HttpClientTest, stream_sink_can_stop_the_request_at_the_head) {
  server.routes().Get("/missing", [](const httplib::Request&, httplib::Response& response) {
    response.status = 404;
    response.set_content("not here", "text/plain");
  });
  server.start();
  long seen_status = 0;
  auto result = run_task(
      runtime, client_with(5s)->send_streamed({"GET", server.url("/missing"), {}, {}}, {[&](const HttpResponse& head) {
                                                                                          seen_status = head.status;
                                                                                          return false;
                                                                                        },
                                                                                        nullptr}));
  EXPECT_EQ(seen_status, 404);
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().kind, HttpErrorKind::aborted);
}

TEST_F(HttpClientTest, a_body_past_the_requests_limit_fails_the_request) {
  server.routes().Get("/stated", [](const httplib::Request&, httplib::Response& response) {
    response.set_content("0123456789a", "text/plain");
  });
  server.routes().Get("/chunked", [](const httplib::Request&, httplib::Response& response) {
    // A chunked reply states no length, so the client can find the excess only by counting what
    // arrives. The first call sends the eleven bytes and the second ends the body.
    response.set_chunked_content_provider("text/plain", [sent = false](size_t, httplib::DataSink& sink) mutable {
      if (sent) {
        sink.done();
        return true;
      }
      sent = true;
      return sink.write("0123456789a", 11);
    });
  });
  server.start();
  // A head that states 1 TiB and then closes: only the stated length can
  // tell the client that the body is too long.
  const std::string huge_head = "HTTP/1.1 200 OK\r\nContent-Length: 1099511627776\r\nConnection: close\r\n\r\n{";
  struct Case {
    std::string name;
    // Empty for the cases answered by the raw server with the huge stated length.
    std::string path;
    // The limit itself is allowed: the body has eleven bytes, so 11 passes and 10 fails.
    std::uint64_t limit;
    bool streamed;
    std::optional<HttpErrorKind> error;
  };
  const std::vector<Case> cases = {
      {"a stated body of the limit", "/stated", 11, false, std::nullopt},
      {"a stated body above it", "/stated", 10, false, HttpErrorKind::too_large},
      {"a chunked body above it", "/chunked", 10, false, HttpErrorKind::too_large},
      {"a chunked body above it, streamed", "/chunked", 10, true, HttpErrorKind::too_large},
      {"a stated length far above it", "", 1 << 20, false, HttpErrorKind::too_large},
      {"a stated length far above it, streamed", "", 1 << 20, true, HttpErrorKind::too_large},
  };
  auto client = client_with(5s);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::optional<RawReply> raw;
    // The server sends a single "{" as its body, far below the limit of 1,048,576 bytes, so a
    // client that only counted bytes would never report too_large.
    if (c.path.empty()) raw.emplace(huge_head);
    HttpRequest request{"GET", raw ? raw->url() : server.url(c.path), {}, {}, c.limit};
    std::string streamed_body;
    auto result = c.streamed ? run_task(runtime, client->send_streamed(request, {nullptr,
                                                                                 [&](std::string_view piece) {
                                                                                   streamed_body += piece;
                                                                                   return true;
                                                                                 }}))
                             : run_task(runtime, client->send(request));
    if (!c.error) {
      ASSERT_TRUE(result) << result.error().message;
      EXPECT_EQ(result->body, "0123456789a");
      continue;
    }
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().kind, *c.error) << result.error().message;
    // Pieces may reach the sink before the excess is noticed, but never more than the limit in
    // total. When the request isn't streamed the string stays empty and this holds by itself.
    EXPECT_LE(streamed_body.size(), c.limit);
  }
}

// An exception must not unwind through libcurl: the request fails and the
// client goes on serving others.
TEST_F(HttpClientTest, a_stream_callback_that_throws_fails_only_its_request) {
  server.routes().Get(
      "/", [](const httplib::Request&, httplib::Response& response) { response.set_content("body", "text/plain"); });
  server.start();
  struct Case {
    std::string name;
    bool throws_at_head;
    bool throws_out_of_memory;
  };
  const std::vector<Case> cases = {
      {"out of memory at the head", true, true},
      {"out of memory in the body", false, true},
      {"another exception in the body", false, false},
  };
  auto client = client_with(5s);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Throws one of two types, because an allocation failure and an ordinary exception both have
    // to be stopped before they reach libcurl.
    const auto fail = [out_of_memory = c.throws_out_of_memory] {
      if (out_of_memory) throw std::bad_alloc();
      throw std::runtime_error("a collector that failed");
    };
    // For the body cases the head callback returns true, so the transfer goes on to the callback
    // that throws.
    HttpStream stream{[&](const HttpResponse&) {
                        if (c.throws_at_head) fail();
                        return true;
                      },
                      [&](std::string_view) {
                        fail();
                        return true;
                      }};
    auto result = run_task(runtime, client->send_streamed({"GET", server.url("/"), {}, {}}, std::move(stream)));
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().kind, HttpErrorKind::aborted);
    // Sent through the same client, to show that the failed transfer left it usable.
    EXPECT_TRUE(run_task(runtime, client->send({"GET", server.url("/"), {}, {}})));
  }
}

// Cancelling ends the transfer at once, not when an answer that never ends
// would: the server sees its connection close.
TEST_F(HttpClientTest, a_cancelled_request_leaves_its_connection) {
  std::atomic<bool> peer_left = false;
  std::atomic<int> requests = 0;
  server.routes().Get("/endless", [&](const httplib::Request&, httplib::Response& response) {
    ++requests;
    response.set_chunked_content_provider("text/plain", [&](size_t, httplib::DataSink& sink) {
      std::this_thread::sleep_for(10ms);
      // A failed write is how the server learns that the client has gone, which is why the handler
      // keeps sending small pieces.
      if (sink.write("x", 1)) return true;
      peer_left = true;
      return false;
    });
  });
  server.start();
  auto cancel = std::make_shared<HttpCancel>();
  std::atomic<int> pieces = 0;
  HttpStream stream{nullptr, [&](std::string_view) {
                      ++pieces;
                      return true;
                    }};
  // The request and the test share the cancel object, so the test can trigger it while the
  // transfer runs.
  HttpRequest request{"GET", server.url("/endless"), {}, {}, std::nullopt, cancel};
  auto client = client_with(5s);
  // Spawned with a future and not passed to run_task, as the test has to cancel while the request
  // is under way.
  auto pending =
      asio::co_spawn(runtime.executor(), client->send_streamed(request, std::move(stream)), asio::use_future);
  // Waits for the first piece, so that the cancellation meets a running transfer and not one that
  // has yet to start.
  ASSERT_TRUE(eventually([&] { return pieces > 0; }, 5s));
  cancel->cancel();
  ASSERT_EQ(pending.wait_for(5s), std::future_status::ready) << "the cancelled request went on";
  const auto result = pending.get();
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().kind, HttpErrorKind::cancelled);
  // Polled, because the server notices the closed connection only at a later write, which may come
  // after the client has its result.
  EXPECT_TRUE(eventually([&] { return peer_left.load(); }, 5s)) << "the connection stayed open";

  // One cancelled before it is sent never reaches the server.
  auto early = run_task(runtime, client->send({"GET", server.url("/endless"), {}, {}, std::nullopt, cancel}));
  ASSERT_FALSE(early);
  EXPECT_EQ(early.error().kind, HttpErrorKind::cancelled);
  // The cancel object stays cancelled, so the second request, which carries the same one, ends
  // without reaching the handler: only the first is counted.
  EXPECT_EQ(requests, 1);
}

TEST_F(HttpClientTest, refused_connection_is_a_connect_failure) {
  // Starting and stopping the server yields a port on which nothing listens any more, so the
  // connection is refused at once.
  server.start();
  const std::string url = server.url("/");
  server.stop();
  auto result = run_task(runtime, client_with(5s)->send({"GET", url, {}, {}}));
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().kind, HttpErrorKind::connect);
}

// The read time-out is far longer than the test may run, so only the connect
// time-out can end the request; the future's wait only bounds a broken test.
TEST_F(HttpClientTest, a_host_that_never_accepts_fails_with_a_time_out) {
  StalledListener host;
  ASSERT_TRUE(host.full()) << "the listener's backlog never filled";
  // Built here because client_with sets the connect time-out to 2 s, and this test needs its own.
  HttpClientConfig config = api_client_builder();
  config.connect_timeout = 300ms;
  config.read_timeout = 600s;
  auto client = HttpClient::build(config).value();
  auto pending = asio::co_spawn(runtime.executor(), client->send({"GET", host.url("/"), {}, {}}), asio::use_future);
  ASSERT_EQ(pending.wait_for(60s), std::future_status::ready) << "the connect time-out never ended the request";
  const auto result = pending.get();
  ASSERT_FALSE(result);
  // A host that doesn't respond counts as a time-out, whereas the refused connection in the test
  // above is a connect failure.
  EXPECT_EQ(result.error().kind, HttpErrorKind::timeout) << result.error().message;
}

TEST_F(HttpClientTest, many_requests_share_one_client_at_once) {
  server.routes().Get(R"(/n/(\d+))", [](const httplib::Request& request, httplib::Response& response) {
    // The first group of the route's pattern is the number: "/n/3" is answered with "3".
    response.set_content(request.matches[1].str(), "text/plain");
  });
  server.start();
  auto client = client_with(5s);
  std::vector<std::future<HttpResult>> results;
  for (int i = 0; i < 8; ++i) {
    // All eight are started before any result is awaited, so they can overlap on the one client.
    // Each must get its own number back, which would show up answers handed to the wrong request.
    results.push_back(asio::co_spawn(
        runtime.executor(), client->send({"GET", server.url("/n/" + std::to_string(i)), {}, {}}), asio::use_future));
  }
  for (int i = 0; i < 8; ++i) {
    auto result = results[static_cast<size_t>(i)].get();
    ASSERT_TRUE(result);
    EXPECT_EQ(result->body, std::to_string(i));
  }
}

}  // namespace
}  // namespace tarrow
