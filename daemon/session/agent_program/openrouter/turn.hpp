#pragma once
// The built-in agent's turn as its back end (daemon/session/agent_program/openrouter/backend.cpp) starts it: the state the
// two share and the turn itself (daemon/session/agent_program/openrouter/turn.cpp).

#include <atomic>
#include <memory>
#include <string>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/strand.hpp>

#include "daemon/session/agent_program/openrouter/backend.hpp"
#include "util/async/change_signal.hpp"

namespace boost::asio {
class thread_pool;
}  // namespace boost::asio

namespace wendro::http {
class AsyncHttpClient;
}  // namespace wendro::http

namespace wendro::log {
class Log;
}  // namespace wendro::log

namespace wendro::daemon::session {

// The back end's log (its turn's failures).
const log::Log& openrouter_log();

// What the back end shares with its turn: the stop, and the wake-up of a turn waiting for its
// prompt (set once a prompt was offered or the back end closed). The client's transfers end at
// once when the back end is stopped.
struct OpenRouterTurnState {
  std::atomic<bool> killed{false};
  std::atomic<bool> ready{false};
  async::ChangeSignal changed;
  boost::asio::strand<boost::asio::any_io_executor> strand;
  std::weak_ptr<http::AsyncHttpClient> http;
  explicit OpenRouterTurnState(boost::asio::strand<boost::asio::any_io_executor> s) : strand(std::move(s)) {}
  void wake() {
    ready.store(true);
    changed.notify();
  }
};

// One turn. A stop ends it at the next step with nothing more published; a stop during a
// request ends the request at once.
boost::asio::awaitable<Result<void>> run_openrouter_session(OpenRouterTurnContext& c, const std::string& prompt, http::AsyncHttpClient& http,
                                                            const OpenRouterTurnState& state, boost::asio::thread_pool& pool);

}  // namespace wendro::daemon::session
