#pragma once
// The template part of scheduled_send_services.hpp.

#include "util/run_blocking.hpp"

namespace wendro::daemon::scheduler {

template <class F>
auto on_store(const ScheduledSendServices& services, F call) -> boost::asio::awaitable<std::invoke_result_t<F&>> {
  if (!services.blocking) co_return call();
  co_return co_await run_blocking(*services.blocking, std::move(call));
}

}  // namespace wendro::daemon::scheduler
