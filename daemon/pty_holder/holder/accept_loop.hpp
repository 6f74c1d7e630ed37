#pragma once
// The holder's accept loop: each connection from the holder's own account (or root) is served
// on a strand of its own; others are closed unanswered. Kept apart from daemon/pty_holder/holder/server.cpp: the accept
// on a local socket instantiates most of Asio's acceptor machinery.

#include <memory>

#include <boost/asio/awaitable.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/local/stream_protocol.hpp>

#include "daemon/pty_holder/holder/state.hpp"

namespace wendro::daemon::pty_holder {

using Acceptor = boost::asio::local::stream_protocol::acceptor;

// Ends when the acceptor is closed; a failed accept is logged and retried after 100 ms.
boost::asio::awaitable<void> accept_connections(Acceptor& acceptor, std::shared_ptr<HolderState> state,
                                                boost::asio::io_context& io);

}  // namespace wendro::daemon::pty_holder
