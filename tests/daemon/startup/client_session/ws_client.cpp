/*
 * Runs one WebSocket connection on an io_context that a single background thread drives once the
 * constructor has connected. The read loop and the control handler turn what arrives into events,
 * which push() queues under the mutex and next() takes out on the test's thread. Sends are spawned
 * on the same context and block the caller until the write ends, so they need that thread running.
 * next_text() and next_of_type() filter on top of next(), and what they skip is gone from the
 * queue.
 */
#include "ws_client.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/use_future.hpp>

#include <gtest/gtest.h>

#include "util/client_auth/connect_node.hpp"

namespace wendro::testing {
namespace asio = boost::asio;

WsClient::WsClient(std::uint16_t port, bool reading) {
  auto f = asio::co_spawn(io_, client_auth::connect_node_plain("127.0.0.1", port, std::chrono::seconds(10)), asio::use_future);
  // No thread runs the context yet, so the connect is driven to its end here. Running out of work
  // leaves the context stopped, and without restart() the thread's run() would return at once.
  io_.run();
  io_.restart();
  auto ws = f.get();
  if (!ws) return;
  ws_ = std::move(*ws);
  ws_->set_max_message(128u << 20);
  ws_->on_control([this](net::WebSocket::Control c, std::string_view payload) {
    if (c == net::WebSocket::Control::ping) push({WsEvent::Kind::ping, std::string(payload)});
  });
  if (reading) resume();
  thread_ = std::jthread([this] {
    // Keeps run() from returning while nothing is pending, as before resume() or after the read
    // loop has ended.
    auto work = asio::make_work_guard(io_);
    io_.run();
  });
}

void WsClient::resume() {
  asio::co_spawn(
      io_,
      [this]() -> asio::awaitable<void> {
        for (;;) {
          auto [ec, m] = co_await ws_->read();
          if (ec) {
            auto reason = ws_->close_reason();
            push({WsEvent::Kind::closed, ec.message(), reason ? reason->code : std::uint16_t{0},
                  reason ? reason->reason : std::string()});
            co_return;
          }
          push({m.text ? WsEvent::Kind::text : WsEvent::Kind::binary, std::move(m.data)});
        }
      },
      asio::detached);
}

WsClient::~WsClient() {
  if (ws_) {
    asio::post(io_, [this] { ws_->stream().close(); });
  }
  // Ends run() despite the work guard. The jthread is the last member, so it is joined before the
  // queue, the mutex and the context it uses are destroyed.
  io_.stop();
}

void WsClient::push(WsEvent e) {
  {
    std::lock_guard lock(mu_);
    events_.push_back(std::move(e));
  }
  cv_.notify_all();
}

void WsClient::send_text(std::string text) {
  auto f = asio::co_spawn(
      io_, [this, t = std::move(text)]() -> asio::awaitable<void> { co_await ws_->write_text(t); }, asio::use_future);
  f.get();
}

void WsClient::send_binary(std::string bytes) {
  auto f = asio::co_spawn(
      io_, [this, b = std::move(bytes)]() -> asio::awaitable<void> { co_await ws_->write_binary(b); }, asio::use_future);
  f.get();
}

std::optional<WsEvent> WsClient::next(std::chrono::milliseconds limit) {
  std::unique_lock lock(mu_);
  if (!cv_.wait_for(lock, limit, [&] { return !events_.empty(); })) return std::nullopt;
  WsEvent e = std::move(events_.front());
  events_.pop_front();
  return e;
}

std::optional<std::string> WsClient::next_text(std::chrono::milliseconds limit) {
  // One deadline covers the whole call: skipped pings and binary frames use up the limit instead
  // of renewing it.
  auto until = std::chrono::steady_clock::now() + limit;
  for (;;) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - std::chrono::steady_clock::now());
    if (left.count() <= 0) return std::nullopt;
    auto e = next(left);
    if (!e) return std::nullopt;
    if (e->kind == WsEvent::Kind::text) return e->data;
    if (e->kind == WsEvent::Kind::closed) return std::nullopt;
  }
}

std::optional<std::string> WsClient::next_of_type(std::string_view type, std::chrono::milliseconds limit) {
  const std::string prefix = R"({"type":")" + std::string(type) + R"(")";
  std::string skipped;
  for (auto end = std::chrono::steady_clock::now() + limit; std::chrono::steady_clock::now() < end;) {
    auto text = next_text(std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now()));
    if (!text) break;
    if (text->starts_with(prefix)) return text;
    skipped += "\n  " + text->substr(0, 300);
  }
  ADD_FAILURE() << "no " << type << " arrived; skipped:" << skipped;
  return std::nullopt;
}

}  // namespace wendro::testing
