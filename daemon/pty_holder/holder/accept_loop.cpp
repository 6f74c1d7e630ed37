/*
 * Accepts connections to the holder for as long as the acceptor is open and checks the account
 * behind each one. An accepted peer is passed to serve_holder_connection as a task of its own, so
 * the loop goes straight back to accepting while earlier connections are still served.
 */
#include "daemon/pty_holder/holder/accept_loop.hpp"

#include <chrono>
#include <string>
#include <utility>

#include <boost/asio/redirect_error.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "daemon/core/logging.hpp"
#include "daemon/core/spawn_logged.hpp"
#include "daemon/pty_holder/holder/connection.hpp"
#include "daemon/pty_holder/log.hpp"
#include "util/clock.hpp"
#include "util/platform/private_socket.hpp"

namespace wendro::daemon::pty_holder {
namespace asio = boost::asio;

namespace {

const Log& log() {
  static const Log l(kHolderTarget);
  return l;
}

}  // namespace

asio::awaitable<void> accept_connections(Acceptor& acceptor, std::shared_ptr<HolderState> state, asio::io_context& io) {
  for (;;) {
    boost::system::error_code ec;
    Socket socket(asio::make_strand(io));
    co_await acceptor.async_accept(socket, asio::redirect_error(asio::use_awaitable, ec));
    // Tested before other errors, as a closed acceptor would otherwise fail and be retried
    // forever.
    if (ec == asio::error::operation_aborted || !acceptor.is_open()) co_return;
    if (ec) {
      log().warn("holder accept failed", {kv("error", ec.message())});
      // Clock's own compiled wait: a timer's async_wait here would cost this file seconds. No
      // one cancels this task, so the wait never throws.
      co_await Clock::real().wait_for(std::chrono::milliseconds(100));
      // The pause before this keeps a lasting failure, such as running out of descriptors, from
      // spinning the loop.
      continue;
    }
    auto peer = platform::peer_credentials(socket.native_handle());
    // A peer whose credentials cannot be read is turned away too.
    if (!peer || !platform::peer_is_trusted(*peer)) {
      log().warn("holder refused a connection from another account",
                 {kv("uid", peer ? std::to_string(peer->uid) : peer.error().to_string())});
      continue;  // the socket closes here
    }
    // Taken out beforehand, because the order in which arguments are evaluated is not fixed and
    // the socket is moved in the same call.
    auto executor = socket.get_executor();
    spawn_logged(executor, "holder connection", serve_holder_connection(std::move(socket), state));
  }
}

}  // namespace wendro::daemon::pty_holder
