#pragma once
// The template part of scheduled_send_services.hpp.

#include "util/run_blocking.hpp"

namespace wendro::daemon::scheduler {

template <class R>
boost::asio::awaitable<R> run_store_call(const ScheduledSendServices& services, std::move_only_function<R()> call) {
  if (!services.blocking) co_return call();
  co_return co_await run_blocking(*services.blocking, std::move(call));
}

// The result types the requests and the loop use, compiled once in scheduled_send_services.cpp.
extern template boost::asio::awaitable<Result<bool>> run_store_call(const ScheduledSendServices&,
                                                                    std::move_only_function<Result<bool>()>);
extern template boost::asio::awaitable<Result<void>> run_store_call(const ScheduledSendServices&,
                                                                    std::move_only_function<Result<void>()>);
extern template boost::asio::awaitable<Result<ScheduledSend>> run_store_call(const ScheduledSendServices&,
                                                                             std::move_only_function<Result<ScheduledSend>()>);
extern template boost::asio::awaitable<Result<std::vector<ScheduledSend>>> run_store_call(
    const ScheduledSendServices&, std::move_only_function<Result<std::vector<ScheduledSend>>()>);
extern template boost::asio::awaitable<Result<std::optional<db::AgentInfoRow>>> run_store_call(
    const ScheduledSendServices&, std::move_only_function<Result<std::optional<db::AgentInfoRow>>()>);

}  // namespace wendro::daemon::scheduler
