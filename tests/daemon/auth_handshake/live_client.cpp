#include "tests/daemon/auth_handshake/live_client.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/thread_pool.hpp>
#include <boost/asio/use_future.hpp>

#include "util/client_auth/connect_node.hpp"
#include "util/client_auth/websocket_link.hpp"
#include "util/json/writer.hpp"

namespace wendro::daemon::handshake_test {
namespace asio = boost::asio;

namespace {

// Blocks until the task is done. The future also carries an exception out of the coroutine, which
// get() rethrows in the test. Callers pass a fresh io_context, since one that has run out of work
// returns from run() at once until restarted.
template <class T>
T run(asio::io_context& io, asio::awaitable<T> task) {
  auto future = asio::co_spawn(io, std::move(task), asio::use_future);
  io.run();
  return future.get();
}

asio::awaitable<Exchange> exchange_task(unsigned short port, std::vector<std::string> frames,
                                        std::chrono::milliseconds wait) {
  Exchange out;
  const std::string host = "127.0.0.1";
  const std::chrono::milliseconds limit = std::chrono::seconds(5);
  auto ws = co_await client_auth::connect_node_plain(host, port, limit);
  if (!ws) {
    // A failed connection looks like a node that closed without answering: closed is set and
    // replies is empty.
    out.closed = true;
    co_return out;
  }
  client_auth::WebSocketLink link(**ws);
  for (const auto& frame : frames) {
    // An empty frame sends nothing but still waits for one message, so {""} with a 15 s wait
    // observes what the node says to a silent client.
    if (!frame.empty()) {
      auto sent = co_await link.send_text(frame);
      if (!sent) break;
    }
    // Each frame gets the full wait for its reply, and the deadline is lifted after the read so
    // that it does not run on into the next send.
    auto started = std::chrono::steady_clock::now();
    (*ws)->stream().expires_at(started + wait);
    auto polled = co_await link.receive();
    (*ws)->stream().expires_at(std::nullopt);
    auto* message = std::get_if<chunked::WsMessage>(&polled);
    // With a 15 s wait, a close after 10 s sets closed, while our deadline ends the read at 15 s
    // or later and leaves it false.
    if (!message || message->kind == chunked::WsMessage::Kind::close) {
      // Our own deadline is silence, not the node closing.
      out.closed = std::chrono::steady_clock::now() - started < wait;
      break;
    }
    out.replies.push_back(message->data);
  }
  co_return out;
}

template <class T, class F>
client_auth::HandshakeResult<T> over_link(unsigned short port, F body) {
  asio::io_context io;
  // The port and body are parameters, not captures, so they live in the coroutine's frame, and
  // what body captured stays valid while its own coroutine is suspended.
  return run(io, [](unsigned short port, F body) -> asio::awaitable<client_auth::HandshakeResult<T>> {
    const std::string host = "127.0.0.1";
    const std::chrono::milliseconds limit = std::chrono::seconds(5);
    auto ws = co_await client_auth::connect_node_plain(host, port, limit);
    if (!ws) co_return std::unexpected(client_auth::HandshakeError{ws.error(), {}});
    client_auth::WebSocketLink link(**ws);
    (*ws)->stream().expires_at(std::chrono::steady_clock::now() + std::chrono::seconds(30));
    co_return co_await body(link);
  }(port, std::move(body)));
}

}  // namespace

Exchange exchange(unsigned short port, const std::vector<std::string>& frames, std::chrono::milliseconds wait) {
  asio::io_context io;
  return run(io, exchange_task(port, frames, wait));
}

client_auth::HandshakeResult<std::string> prove_then_auth(unsigned short port, const std::string& token,
                                                          const identity::NodeIdentity& presented) {
  return over_link<std::string>(port, [token, presented](client_auth::HandshakeLink& link)
                                          -> asio::awaitable<client_auth::HandshakeResult<std::string>> {
    // A failed proof returns here, before the auth frame is written.
    auto node_id = co_await client_auth::client_auth_handshake(link, token, presented);
    if (!node_id) co_return std::unexpected(node_id.error());
    json::Writer w;
    w.begin_object();
    w.key("type");
    w.string("auth");
    w.key("token");
    w.string(token);
    w.end_object();
    std::string text = w.take();
    auto sent = co_await link.send_text(text);
    if (!sent) co_return std::unexpected(client_auth::HandshakeError{sent.error(), {}});
    auto reply = co_await client_auth::recv_handshake_message(link);
    if (!reply) co_return std::unexpected(reply.error());
    co_return json::to_compact(reply->body);
  });
}

client_auth::HandshakeResult<client_auth::PairingOutcome> pair(unsigned short port,
                                                               const identity::NodeIdentity& presented,
                                                               const std::string& typed_secret) {
  // The pool must outlive the handshake that uses its executor, so it is joined only after
  // over_link has returned.
  asio::thread_pool blocking(1);
  auto ex = blocking.get_executor();
  auto result = over_link<client_auth::PairingOutcome>(
      port, [presented, typed_secret, ex](client_auth::HandshakeLink& link)
                -> asio::awaitable<client_auth::HandshakeResult<client_auth::PairingOutcome>> {
        json::Value kind = json::Value(nullptr);
        const std::string name = "auth test";
        co_return co_await client_auth::pair_with_node(link, presented, typed_secret, name, kind, ex);
      });
  blocking.join();
  return result;
}

}  // namespace wendro::daemon::handshake_test
