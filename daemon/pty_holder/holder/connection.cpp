#include "daemon/pty_holder/holder/connection.hpp"

#include <boost/asio/this_coro.hpp>

#include "daemon/core/logging.hpp"
#include "daemon/core/spawn_logged.hpp"
#include "daemon/pty_holder/holder/attached_daemon.hpp"
#include "daemon/pty_holder/holder/settled_memory.hpp"
#include "daemon/pty_holder/log.hpp"
#include "util/crypto/secure.hpp"
#include "util/within.hpp"

namespace wendro::daemon::pty_holder {
namespace asio = boost::asio;
using holder::Frame;

namespace {

// How long after a daemon attached the holder gives back what the attach touched.
constexpr auto kSettleAfterAttach = std::chrono::seconds(1);

const Log& log() {
  static const Log l(kHolderTarget);
  return l;
}

asio::awaitable<Result<std::optional<Frame>>> read_frame_within(Socket& socket, std::chrono::seconds limit) {
  auto frame_arg = read_frame(socket);
  auto first = co_await within(limit, std::move(frame_arg));
  if (!first) co_return fail("no frame in time");
  co_return std::move(*first);
}

// True when the secret was adopted (the first daemon) or matches the adopted one.
bool accept_secret(HolderState& state, const std::string& offered) {
  std::lock_guard lock(state.mutex);
  if (!state.secret) {
    state.secret = offered;
    return true;
  }
  return crypto::constant_time_eq(offered, *state.secret);
}

asio::awaitable<void> serve_other_protocol(Connection& c, std::uint32_t version) {
  log().info("daemon speaks another holder protocol", {kv("daemon_proto", version), kv("ours", holder::kProtocolVersion)});
  const Frame ok = holder::HelloOk{holder::kProtocolVersion, c.state->hello_ok_body()};
  if (!co_await send_frame(c.socket, ok)) co_return;
  auto next = co_await read_frame_within(c.socket, kHelloTimeout);
  // Only a terminate is honoured: a daemon of another version may stop this holder.
  if (next && *next && std::holds_alternative<holder::Terminate>(**next)) c.state->terminate_child();
}

}  // namespace

asio::awaitable<void> serve_holder_connection(Socket socket, std::shared_ptr<HolderState> state) {
  auto c = std::make_shared<Connection>(std::move(socket), std::move(state));
  c->session = c->state->session_id.to_string();
  auto first = co_await read_frame_within(c->socket, kHelloTimeout);
  if (!first || !*first) {
    if (!first) log().debug("holder connection read failed", {kv("error", first.error().to_string())});
    co_return;
  }
  auto* hello = std::get_if<holder::Hello>(&**first);
  if (!hello) co_return;
  if (!hello->body) {
    co_await serve_other_protocol(*c, hello->version);
    co_return;
  }
  if (!accept_secret(*c->state, hello->body->secret)) {
    log().warn("holder refused a daemon with the wrong secret", {kv("session_id", c->session)});
    const Frame refused = holder::ErrorBody{"wrong attach secret"};
    (void)co_await send_frame(c->socket, refused);
    co_return;
  }
  c->generation = c->state->attach_daemon();
  log().info("daemon attached", {kv("session_id", c->session), kv("daemon_version", hello->body->daemon_version),
                                 kv("replay_from", hello->body->replay_from ? std::to_string(*hello->body->replay_from) : "none")});
  const Frame ok = holder::HelloOk{holder::kProtocolVersion, c->state->hello_ok_body()};
  if (!co_await send_frame(c->socket, ok)) {
    c->state->detach_daemon(c->generation);
    co_return;
  }
  std::uint64_t start;
  if (hello->body->replay_from) {
    start = *hello->body->replay_from;
  } else {
    std::lock_guard lock(c->state->mutex);
    start = c->state->ring.end();
  }
  auto executor = co_await asio::this_coro::executor;
  spawn_logged(executor, "holder output pump", run_pump(c, start));
  // A returning daemon's attach and replay ran code an idle holder had let go of.
  spawn_logged(executor, "holder attach settled", release_settled_memory_after(kSettleAfterAttach), [] {});
  co_await serve_requests(c);
  c->stopped = true;
  c->state->changed.notify();
  c->state->detach_daemon(c->generation);
  boost::system::error_code ignored;
  c->socket.close(ignored);
}

}  // namespace wendro::daemon::pty_holder
