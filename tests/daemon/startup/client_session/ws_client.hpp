#pragma once
// A blocking WebSocket client for the connection tests: it reads on a thread of its own and
// queues every message and every ping it sees, so a test reads them in arrival order.

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>

#include <boost/asio/io_context.hpp>

#include "util/net/websocket/websocket.hpp"

namespace wendro::testing {

struct WsEvent {
  enum class Kind { text, binary, ping, closed } kind = Kind::text;
  std::string data;
  std::uint16_t close_code = 0;  // closed: the code of the peer's close frame, 0 without one
  std::string close_reason;      // closed: the reason it carried
};

class WsClient {
 public:
  // Connects to ws://127.0.0.1:port/ws. `reading` false: reads nothing until resume().
  explicit WsClient(std::uint16_t port, bool reading = true);
  ~WsClient();

  void send_text(std::string text);
  void send_binary(std::string bytes);
  // The next event; none when nothing arrives within the limit.
  std::optional<WsEvent> next(std::chrono::milliseconds limit = std::chrono::seconds(10));
  // The next text message, skipping pings and binary frames.
  std::optional<std::string> next_text(std::chrono::milliseconds limit = std::chrono::seconds(10));
  // The next text message whose "type" is `type`, skipping the others; a test failure naming
  // what was skipped when none comes.
  std::optional<std::string> next_of_type(std::string_view type, std::chrono::milliseconds limit = std::chrono::seconds(30));
  bool connected() const { return ws_ != nullptr; }
  // Starts reading, for a client made not reading.
  void resume();

 private:
  void push(WsEvent e);
  boost::asio::io_context io_;
  std::unique_ptr<net::WebSocket> ws_;
  std::mutex mu_;
  std::condition_variable cv_;
  std::deque<WsEvent> events_;
  std::jthread thread_;
};

}  // namespace wendro::testing
