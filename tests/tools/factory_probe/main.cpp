// A small client of the daemon's factory requests for tests and for people trying the board
// out before the `wendro factory` commands: it authenticates with a token, sends each request
// given (a JSON text, one argument each) and prints the first reply of a factory reply type to
// standard output, one line per request; other messages go to standard error.
//
//   factory_probe --url ws://127.0.0.1:PORT/ws --token TOKEN REQUEST_JSON...
//     e.g. '{"type":"get_factory_board"}'
//   --timeout MS (default 10000) bounds the whole run.
//
// Exit status: 0 when every request was answered, 1 when the time ran out or the link failed,
// 2 for a usage error.

#include <chrono>
#include <iostream>
#include <optional>
#include <string>
#include <vector>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_future.hpp>

#include "util/client_auth/connect_node.hpp"
#include "util/json/writer.hpp"

namespace {

namespace asio = boost::asio;
using namespace wendro;
using Clock = std::chrono::steady_clock;

struct Options {
  std::string host = "127.0.0.1";
  std::uint16_t port = 0;
  std::string token;
  std::vector<std::string> requests;
  std::chrono::milliseconds timeout{10000};
};

int usage(const std::string& why) {
  std::cerr << "factory_probe: " << why << "\n"
            << "usage: factory_probe --url ws://HOST:PORT/ws --token TOKEN [--timeout MS] REQUEST_JSON...\n";
  return 2;
}

std::optional<Options> parse(int argc, char** argv, std::string& why) {
  Options o;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    if (a == "--url" || a == "--token" || a == "--timeout") {
      if (i + 1 >= argc) {
        why = a + " needs a value";
        return std::nullopt;
      }
      const std::string v = argv[++i];
      if (a == "--token") {
        o.token = v;
      } else if (a == "--timeout") {
        o.timeout = std::chrono::milliseconds(std::stoul(v));
      } else {
        const std::string prefix = "ws://";
        const auto colon = v.rfind(':');
        if (!v.starts_with(prefix) || colon == std::string::npos || colon < prefix.size()) {
          why = "--url must be ws://HOST:PORT/ws";
          return std::nullopt;
        }
        o.host = v.substr(prefix.size(), colon - prefix.size());
        o.port = static_cast<std::uint16_t>(std::stoul(v.substr(colon + 1)));
      }
    } else {
      o.requests.push_back(a);
    }
  }
  if (o.port == 0 || o.token.empty()) why = "--url and --token are required";
  else if (o.requests.empty()) why = "give at least one request";
  else return o;
  return std::nullopt;
}

std::string quoted(std::string_view text) {
  json::Writer w;
  w.string(text);
  return w.take();
}

// The factory's reply types; every other message is something else the daemon sends.
bool is_factory_reply(std::string_view m) {
  for (std::string_view type : {"factory_action_result", "factory_board", "factory_overview", "factory_error", "factory_users",
                                "factory_repos", "factory_inspection", "factory_repo_rules", "factory_files",
                                "factory_file_text", "factory_card_journal", "factory_holdouts", "error"})
    if (m.starts_with(R"({"type":")" + std::string(type) + "\"")) return true;
  return false;
}

class Probe {
 public:
  Probe(net::WebSocket& ws, const Options& o) : ws_(ws), o_(o), deadline_(Clock::now() + o.timeout) {}

  asio::awaitable<int> run() {
    const std::string auth = R"({"type":"auth","token":)" + quoted(o_.token) + R"(,"client_name":"factory_probe"})";
    if (co_await ws_.write_text(auth)) co_return fail("the link closed before the handshake");
    auto answer = co_await next_text();
    if (!answer || answer->find(R"("success":true)") == std::string::npos)
      co_return fail("authentication failed: " + answer.value_or("no answer"));
    for (const auto& request : o_.requests) {
      if (co_await ws_.write_text(request)) co_return fail("the link closed");
      for (;;) {
        auto m = co_await next_text();
        if (!m) co_return fail("no answer to " + request);
        if (is_factory_reply(*m)) {
          std::cout << *m << "\n" << std::flush;
          break;
        }
        std::cerr << "message: " << *m << "\n";
      }
    }
    co_return 0;
  }

 private:
  static int fail(const std::string& why) {
    std::cerr << "factory_probe: " << why << "\n";
    return 1;
  }

  asio::awaitable<std::optional<std::string>> next_text() {
    for (;;) {
      if (Clock::now() >= deadline_) co_return std::nullopt;
      asio::steady_timer timer(co_await asio::this_coro::executor);
      timer.expires_at(deadline_);
      timer.async_wait([this](const boost::system::error_code& ec) {
        if (!ec) ws_.stream().close();
      });
      auto [ec, m] = co_await ws_.read();
      timer.cancel();
      if (ec) co_return std::nullopt;
      if (m.text) co_return std::move(m.data);
    }
  }

  net::WebSocket& ws_;
  const Options& o_;
  Clock::time_point deadline_;
};

}  // namespace

int main(int argc, char** argv) {
  std::string why;
  auto options = parse(argc, argv, why);
  if (!options) return usage(why);
  asio::io_context io;
  auto done = asio::co_spawn(
      io,
      [&]() -> asio::awaitable<int> {
        auto ws = co_await client_auth::connect_node_plain(options->host, options->port, options->timeout);
        if (!ws) {
          std::cerr << "factory_probe: cannot connect: " << ws.error().to_string() << "\n";
          co_return 1;
        }
        (*ws)->set_max_message(128u << 20);
        Probe probe(**ws, *options);
        co_return co_await probe.run();
      },
      asio::use_future);
  io.run();
  return done.get();
}
