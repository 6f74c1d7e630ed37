// The loop's HTTP client against loopback servers that answer by script: a body streamed piece
// by piece as the server sends it, a reader that holds back holding the server, failures read as
// the blocking client reads them, a stopped transfer ending at once, and many transfers at once
// on one thread.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <future>
#include <functional>
#include <mutex>
#include <optional>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/use_future.hpp>
#include <gtest/gtest.h>

#include "util/clock.hpp"
#include "util/http/async_http_client.hpp"
#include "util/http/body_sink.hpp"

namespace wendro::http {
namespace {

namespace asio = boost::asio;
using namespace std::chrono_literals;

// One send may take part of the bytes, so the view is cut from the front until it is empty. False
// means the peer is gone or the socket failed.
bool send_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    // Without MSG_NOSIGNAL, writing to a closed connection would raise SIGPIPE and end the whole
    // test process.
    ssize_t n = ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    if (n <= 0) return false;
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

// Reads until the peer closes or fails; true when that came within `limit`.
bool wait_for_close(int fd, std::chrono::milliseconds limit) {
  // 300 ms becomes 0 s and 300000 us. The limit holds for each recv, so bytes that arrive start it
  // anew.
  timeval tv{.tv_sec = static_cast<time_t>(limit.count() / 1000), .tv_usec = static_cast<suseconds_t>(limit.count() % 1000 * 1000)};
  ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  char buf[4096];
  for (;;) {
    ssize_t n = ::recv(fd, buf, sizeof buf, 0);
    // A reset counts as a close as well as an orderly end does. EAGAIN and EWOULDBLOCK mean that
    // the receive time-out ran out, which gives false below.
    if (n == 0 || (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR)) return true;
    if (n < 0 && errno != EINTR) return false;
  }
}

// A server on 127.0.0.1 that runs `script` on each connection, on a thread of its own, after
// reading the request's head and body.
class ScriptedServer {
 public:
  using Script = std::function<void(int fd, const std::string& request)>;
  // The socket is already listening when the constructor returns, so a client may connect before
  // the accepter thread has run.
  explicit ScriptedServer(Script script) : script_(std::move(script)) {
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    // The port stays zero, which lets the system choose a free one at bind. getsockname reads it
    // back below.
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    ::inet_pton(AF_INET, "127.0.0.1", &addr.sin_addr);
    ::bind(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    ::listen(fd_, 64);
    socklen_t len = sizeof addr;
    ::getsockname(fd_, reinterpret_cast<sockaddr*>(&addr), &len);
    port_ = ntohs(addr.sin_port);
    accepter_ = std::thread([this] {
      for (;;) {
        int c = ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
        // The destructor shuts the listening socket down, which makes accept4 fail and ends this
        // loop.
        if (c < 0) return;
        std::lock_guard lock(mutex_);
        connections_.emplace_back([this, c] {
          std::string in;
          char buf[4096];
          std::size_t head_end;
          // If the peer goes away before the blank line, head_end is left at npos and the body
          // step below is skipped.
          while ((head_end = in.find("\r\n\r\n")) == std::string::npos) {
            ssize_t n = ::read(c, buf, sizeof buf);
            if (n <= 0) break;
            in.append(buf, static_cast<std::size_t>(n));
          }
          // The header is matched with exactly this spelling. It is 16 characters long, so the
          // number starts at at + 16, and stoul stops at the line end.
          if (auto at = in.find("Content-Length: "); at != std::string::npos && head_end != std::string::npos) {
            // Counts from the start of the request: with the blank line found at 100 and a body of
            // 1 byte, want is 100 + 4 + 1 = 105.
            const std::size_t want = head_end + 4 + std::stoul(in.substr(at + 16));
            while (in.size() < want) {
              ssize_t n = ::read(c, buf, sizeof buf);
              if (n <= 0) break;
              in.append(buf, static_cast<std::size_t>(n));
            }
          }
          script_(c, in);
          ::close(c);
        });
      }
    });
  }
  ~ScriptedServer() {
    ::shutdown(fd_, SHUT_RDWR);
    ::close(fd_);
    // The accepter goes first, so connections_ no longer grows while its threads are joined. A
    // script that still waits on its client holds up the destructor, so waits in scripts carry a
    // limit.
    accepter_.join();
    for (auto& t : connections_) t.join();
  }
  std::string url(std::string_view path = "/") const { return "http://127.0.0.1:" + std::to_string(port_) + std::string(path); }

 private:
  Script script_;
  int fd_ = -1;
  std::uint16_t port_ = 0;
  std::mutex mutex_;
  std::thread accepter_;
  std::vector<std::thread> connections_;
};

// Each header line in `extra` must bring its own "\r\n", since the next header follows directly.
std::string reply(int status, std::string_view body, std::string_view extra = "") {
  return "HTTP/1.1 " + std::to_string(status) + " X\r\n" + std::string(extra) + "Content-Length: " + std::to_string(body.size()) +
         "\r\nConnection: close\r\n\r\n" + std::string(body);
}
// The size is written in hex: "one" gives "3\r\none\r\n". Empty data would give "0\r\n\r\n", which
// ends the body.
std::string chunk(std::string_view data) {
  char size[32];
  std::snprintf(size, sizeof size, "%zx\r\n", data.size());
  return size + std::string(data) + "\r\n";
}
constexpr std::string_view kChunkedHead = "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\nConnection: close\r\n\r\n";

template <class T>
T run_on(asio::io_context& io, asio::awaitable<T> task) {
  // Until the task ends, not until the loop has no work: transfers may still be open.
  auto done = asio::co_spawn(io, std::move(task), asio::use_future);
  // A loop that ran out of work stays stopped, and run_one would then return at once forever. The
  // restart lets one io_context serve several calls in turn.
  io.restart();
  while (done.wait_for(std::chrono::seconds(0)) != std::future_status::ready) io.run_one();
  // An exception that left the task is thrown again here, in the test.
  return done.get();
}

// A latch with a time limit, for a server that waits on its client.
struct Signal {
  std::mutex mutex;
  std::condition_variable cv;
  // Remembers a raise that came before the wait, which the condition variable alone would lose.
  bool set = false;
  void raise() {
    std::lock_guard lock(mutex);
    set = true;
    cv.notify_all();
  }
  bool wait(std::chrono::milliseconds limit) {
    std::unique_lock lock(mutex);
    // The predicate also filters spurious wake-ups. False means the limit passed with no raise.
    return cv.wait_for(lock, limit, [&] { return set; });
  }
};

TEST(AsyncHttp, AStreamedBodyComesPieceByPieceAsTheServerSendsIt) {
  // Declared before the server, as the flag below is: the server is destroyed first and joins the
  // threads that use them.
  Signal got_first;
  std::atomic<bool> waited_out{false};
  ScriptedServer server([&](int fd, const std::string&) {
    send_all(fd, std::string(kChunkedHead) + chunk("one"));
    // The second piece goes only once the client has read the first.
    if (!got_first.wait(10s)) waited_out = true;
    send_all(fd, chunk("two") + "0\r\n\r\n");
  });
  asio::io_context io;
  AsyncHttpClient client(io.get_executor(), build_http_client());
  auto stream = client.open({.url = server.url("/events")});
  auto head = run_on(io, stream->head());
  ASSERT_TRUE(head) << head.error().error.to_string();
  EXPECT_EQ(head->status, 200);
  auto first = run_on(io, stream->next());
  // The result says whether the transfer failed. The optional inside it is empty once the body has
  // ended, as the third read shows.
  ASSERT_TRUE(first && *first);
  EXPECT_EQ(**first, "one");
  got_first.raise();
  auto second = run_on(io, stream->next());
  ASSERT_TRUE(second && *second);
  EXPECT_EQ(**second, "two");
  auto end = run_on(io, stream->next());
  ASSERT_TRUE(end);
  EXPECT_FALSE(*end);
  // If the client gathered the whole body first, the server would wait its full 10 s and set this
  // flag.
  EXPECT_FALSE(waited_out) << "the first piece was held back until the body ended";
  // The stream object still exists here, so a finished transfer stops counting without being
  // dropped.
  EXPECT_EQ(client.active(), 0u);
}

TEST(AsyncHttp, AReaderThatHoldsBackHoldsTheServerAndLosesNothing) {
  // 64 MiB, sent as 256 blocks of 256 KiB. The body must stay a multiple of the block size, or the
  // loop would send more than Content-Length says.
  constexpr std::size_t kBody = 64u << 20;
  std::atomic<std::size_t> sent{0};
  ScriptedServer server([&](int fd, const std::string&) {
    if (!send_all(fd, "HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(kBody) + "\r\nConnection: close\r\n\r\n")) return;
    const std::string block(256 * 1024, 'x');
    for (std::size_t done = 0; done < kBody; done += block.size()) {
      if (!send_all(fd, block)) return;
      sent += block.size();
    }
  });
  asio::io_context io;
  AsyncHttpClient client(io.get_executor(), build_http_client());
  auto stream = client.open({.url = server.url()});
  ASSERT_TRUE(run_on(io, stream->head()));
  // Nothing is read for a while, yet the loop runs: the transfer is held, not buffered.
  run_on(io, [&]() -> asio::awaitable<bool> {
    co_await Clock::real().wait_for(500ms);
    co_return true;
  }());
  // `sent` counts what the sockets have taken, not what the client has read, so the bound of 32
  // MiB leaves room for their buffers.
  EXPECT_LT(sent.load(), kBody / 2);
  std::size_t total = 0;
  for (;;) {
    auto piece = run_on(io, stream->next());
    ASSERT_TRUE(piece) << piece.error().error.to_string();
    if (!*piece) break;
    total += (*piece)->size();
  }
  EXPECT_EQ(total, kBody);
}

TEST(AsyncHttp, FailuresReadAsTheBlockingClientsDo) {
  ScriptedServer server([](int fd, const std::string& request) {
    if (request.starts_with("GET /slow")) {
      // Sends nothing and waits for the client to give up, which its 300 ms time-out brings about
      // long before the 10 s.
      wait_for_close(fd, 10s);
    } else if (request.starts_with("GET /big")) {
      send_all(fd, reply(200, "0123456789"));
    } else if (request.starts_with("GET /missing")) {
      send_all(fd, reply(404, "no"));
    } else if (request.starts_with("GET /cut")) {
      // Promises 10 bytes and sends 3 before the connection closes, so the failure comes in the
      // middle of the body.
      send_all(fd, "HTTP/1.1 200 OK\r\nContent-Length: 10\r\nConnection: close\r\n\r\n012");
    } else if (request.starts_with("POST /moved")) {
      // After a 303 the client must go on with GET. If it repeated the POST, the request would
      // fall through to the 500 below.
      send_all(fd, reply(303, "", "Location: /landed\r\n"));
    } else if (request.starts_with("GET /landed")) {
      send_all(fd, reply(200, "landed"));
    } else {
      send_all(fd, reply(500, "unexpected " + request.substr(0, request.find('\r'))));
    }
  });
  // A port nobody listens on (taken after the server's, so it is not the same).
  int probe = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  ::inet_pton(AF_INET, "127.0.0.1", &addr.sin_addr);
  ::bind(probe, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
  socklen_t len = sizeof addr;
  ::getsockname(probe, reinterpret_cast<sockaddr*>(&addr), &len);
  const std::string refused = "http://127.0.0.1:" + std::to_string(ntohs(addr.sin_port)) + "/";
  ::close(probe);

  struct Case {
    const char* name;
    std::string url;
    std::string method = "GET";
    std::optional<std::chrono::milliseconds> timeout;
    std::optional<std::size_t> limit;
    bool check_status = false;
  };
  const Case cases[] = {
      {"refused", refused},
      {"time-out", server.url("/slow"), "GET", 300ms},
      {"limit", server.url("/big"), "GET", std::nullopt, 4},
      {"status", server.url("/missing"), "GET", std::nullopt, std::nullopt, true},
      {"cut", server.url("/cut")},
      {"redirect", server.url("/moved"), "POST"},
  };
  HttpClientConfig config = build_http_client();
  // Accepts every redirect target. Both clients get this same config, so a difference in outcome
  // comes from the clients.
  config.redirects = [](std::string_view, std::size_t) -> Result<void> { return {}; };
  HttpClient blocking(config);
  asio::io_context io;
  AsyncHttpClient looped(io.get_executor(), config);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Makes a new sink on each call, since a sink keeps the status and body of its transfer. The
    // two clients need equal but separate ones.
    auto sink = [&] {
      BodySink s = c.limit ? BodySink(*c.limit, "too large") : BodySink();
      if (c.check_status) s.check_status([](int status) -> Result<void> { return status == 404 ? fail("missing") : Result<void>(); });
      return s;
    };
    const Request request{.url = c.url, .body = c.method == "POST" ? std::optional<std::string>("x") : std::nullopt, .timeout = c.timeout,
                          .method = c.method};
    BodySink want_sink = sink(), got_sink = sink();
    // The blocking client's outcome is the expected value; the table of cases lists none of its
    // own.
    auto want = blocking.send(request, want_sink);
    auto got = run_on(io, looped.send(request, got_sink));
    ASSERT_EQ(got.has_value(), want.has_value()) << (want ? "" : want.error().error.to_string());
    if (!want) {
      // Numbers aside (a time-out names the milliseconds it took).
      const auto head = [](const HttpFailure& f) { return std::regex_replace(f.error.to_string(), std::regex("[0-9]+"), "N"); };
      EXPECT_EQ(head(got.error()), head(want.error()));
      EXPECT_FALSE(head(got.error()).empty());
      EXPECT_EQ(got.error().in_receiver, want.error().in_receiver);
      EXPECT_EQ(got.error().during_body, want.error().during_body);
    }
    // Compared after failures too: what was received before the break must be the same in both
    // clients.
    EXPECT_EQ(got_sink.status, want_sink.status);
    EXPECT_EQ(got_sink.body, want_sink.body);
  }
}

TEST(AsyncHttp, AStoppedTransferEndsAtOnce) {
  struct Way {
    const char* name;
    bool cancel;  // the client's cancel(); else the stream is dropped
  };
  for (const Way way : {Way{"cancel", true}, Way{"drop", false}}) {
    SCOPED_TRACE(way.name);
    std::atomic<bool> closed_promptly{false};
    // Held in an optional so that the test can destroy it early and read the flag after its
    // threads have ended.
    std::optional<ScriptedServer> server;
    server.emplace([&](int fd, const std::string&) {
      send_all(fd, std::string(kChunkedHead) + chunk("first"));
      closed_promptly = wait_for_close(fd, 5s);
    });
    asio::io_context io;
    AsyncHttpClient client(io.get_executor(), build_http_client());
    auto stream = client.open({.url = server->url()});
    auto first = run_on(io, stream->next());
    ASSERT_TRUE(first && *first);
    const auto before = std::chrono::steady_clock::now();
    if (way.cancel) {
      client.cancel();
      auto next = run_on(io, stream->next());
      ASSERT_FALSE(next);
      EXPECT_EQ(next.error().error.to_string(), "the request was cancelled");
      // The first piece had been read, so the cancel falls within the body.
      EXPECT_TRUE(next.error().during_body);
      // Later requests fail at their start.
      BodySink sink;
      auto later = run_on(io, client.send({.url = server->url()}, sink));
      ASSERT_FALSE(later);
      EXPECT_EQ(later.error().error.to_string(), "the request was cancelled");
    } else {
      stream.reset();
    }
    // After a drop the loop has not run again, so the stream's destructor itself must take the
    // transfer off the count.
    EXPECT_EQ(client.active(), 0u);
    server.reset();  // joins the connection's thread, which waited for the client to go
    EXPECT_TRUE(closed_promptly);
    // If the connection stayed open, the server would wait its full 5 s, well over this bound.
    EXPECT_LT(std::chrono::steady_clock::now() - before, 2s);
  }
}

TEST(AsyncHttp, ManyTransfersRunAtOnceOnOneThread) {
  // Each connection is answered only once all are open: one at a time would never finish.
  constexpr int kTransfers = 24;
  std::mutex mutex;
  std::condition_variable all_open;
  int open = 0;
  ScriptedServer server([&](int fd, const std::string& request) {
    std::unique_lock lock(mutex);
    // The count never goes down, so a thread that wakes late still finds the condition met.
    ++open;
    all_open.notify_all();
    // The wait gives up the lock while it sleeps, which lets the other connections add themselves.
    const bool together = all_open.wait_for(lock, 20s, [&] { return open >= kTransfers; });
    lock.unlock();
    const auto sp = request.find(' ');
    // For "GET /7 HTTP/1.1" the spaces are at 3 and 6, so this takes 6 - 3 - 1 = 2 characters from
    // 4 on: "/7".
    const std::string path = request.substr(sp + 1, request.find(' ', sp + 1) - sp - 1);
    send_all(fd, together ? reply(200, path) : reply(503, "alone"));
  });
  asio::io_context io;
  AsyncHttpClient client(io.get_executor(), build_http_client());
  std::vector<std::future<std::string>> answers;
  for (int i = 0; i < kTransfers; ++i) {
    answers.push_back(asio::co_spawn(
        io,
        [&client, &server, i]() -> asio::awaitable<std::string> {
          BodySink sink;
          auto sending = client.send(Request{.url = server.url("/" + std::to_string(i))}, sink);
          auto sent = co_await std::move(sending);
          co_return sent ? std::to_string(sink.status) + " " + sink.body : sent.error().error.to_string();
        },
        asio::use_future));
  }
  // Runs until no work is left, so the futures are ready below. A get() before this would block
  // forever, as this thread runs the loop.
  io.run();
  // Each body repeats its own path, so answers swapped between transfers would show.
  for (int i = 0; i < kTransfers; ++i) EXPECT_EQ(answers[i].get(), "200 /" + std::to_string(i));
}

}  // namespace
}  // namespace wendro::http
