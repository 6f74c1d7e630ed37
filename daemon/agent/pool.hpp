#pragma once
// Blocking file work of the agent engine on its pool; inline when the services have none (tests
// that drive one step without a pool).

#include <type_traits>
#include <utility>

#include <boost/asio/awaitable.hpp>

#include "daemon/agent/services.hpp"
#include "util/run_blocking.hpp"

namespace wendro::daemon::agent {

template <class F>
boost::asio::awaitable<std::invoke_result_t<F>> on_agent_pool(const AgentServices& s, F call) {
  if (s.blocking) co_return co_await run_blocking(*s.blocking, std::move(call));
  co_return call();
}

}  // namespace wendro::daemon::agent
