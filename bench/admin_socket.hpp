#pragma once
// A blocking, signed-in WebSocket connection to a bench daemon (the token `Home` writes), for
// benchmarks that send requests and wait for their answers; and the clean-up of the terminal
// holders such a daemon leaves (they outlive it by design).

#include <chrono>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core/buffers_to_string.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/websocket.hpp>

#include "util/platform/process/kill.hpp"
#include "util/platform/process/tree.hpp"

namespace wendro::bench {

// The admin token `Home` writes into the configuration.
inline const std::string& bench_token() {
  static const std::string token(64, 'b');
  return token;
}

inline std::string auth_text(std::string_view client = "bench") {
  return R"({"type":"auth","token":")" + bench_token() + R"(","client_name":")" + std::string(client) + R"("})";
}

class AdminSocket {
 public:
  explicit AdminSocket(unsigned short port, std::string_view client = "bench") : ws_(io_) {
    ws_.next_layer().connect({boost::asio::ip::make_address("127.0.0.1"), port});
    // As the daemon's own clients do: a request is never held back for the answer's
    // acknowledgement of the one before.
    ws_.next_layer().set_option(boost::asio::ip::tcp::no_delay(true));
    ws_.handshake("127.0.0.1", "/ws");
    ws_.write(boost::asio::buffer(auth_text(client)));
    (void)until("auth_result", std::chrono::seconds(10));
  }
  // Sends `text` and returns the first reply of type `type` (empty after `limit`).
  std::string request(const std::string& text, std::string_view type,
                      std::chrono::milliseconds limit = std::chrono::seconds(30)) {
    ws_.write(boost::asio::buffer(text));
    return until(type, limit);
  }

  // Reads until a text frame of `type` arrives or the time is up; a read still under way when
  // the time is up goes on into the next call.
  std::string until(std::string_view type, std::chrono::milliseconds limit) {
    const auto end = std::chrono::steady_clock::now() + limit;
    const std::string tag = "\"type\":\"" + std::string(type) + "\"";
    while (std::chrono::steady_clock::now() < end) {
      if (!reading_) {
        reading_ = true;
        done_ = false;
        ws_.async_read(buf_, [this](boost::beast::error_code ec, std::size_t) {
          ec_ = ec;
          done_ = true;
        });
      }
      io_.restart();
      io_.run_for(std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now()));
      if (!done_) return {};
      reading_ = false;
      if (ec_) return {};
      auto text = boost::beast::buffers_to_string(buf_.data());
      buf_.consume(buf_.size());
      // A long reply comes as chunk frames (binary); its first one holds the type.
      if (text.find(tag) != std::string::npos) return text;
    }
    return {};
  }

 private:
  bool reading_ = false, done_ = false;
  boost::beast::error_code ec_;
  boost::beast::flat_buffer buf_;
  boost::asio::io_context io_;
  boost::beast::websocket::stream<boost::asio::ip::tcp::socket> ws_;
};

// Ends the terminal holders (and what they run) of the daemon homed at `root`.
inline void end_holders_under(const std::filesystem::path& root) {
  for (const auto& p : platform::list_processes().value_or(std::vector<platform::ProcessInfo>{})) {
    auto args = platform::read_cmdline(p.pid);
    if (args.size() == 6 && args[1] == "pty-hold" && args[5].starts_with(root.string() + "/"))
      platform::kill_process_tree(p.pid);
  }
}

}  // namespace wendro::bench
