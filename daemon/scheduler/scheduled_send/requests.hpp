#pragma once
// The five scheduled-send requests: schedule, list, update, send now and cancel. Each success
// is answered with every stored send of the target; each failure with one `error` that carries
// the whole chain of causes. This node serves the targets it holds (a standalone node holds
// every target).

#include <vector>

#include <boost/asio/awaitable.hpp>

#include "daemon/scheduler/scheduled_send/services.hpp"
#include "daemon/server/dispatch/request_handlers.hpp"
#include "protocol/client_message/client_message.hpp"
#include "protocol/server_message/server_message.hpp"

namespace wendro::daemon::scheduler {

boost::asio::awaitable<std::vector<ServerMessage>> handle_scheduled_send_request(const ScheduledSendHandle& services,
                                                                                 const ClientMessage& request);

// The watched agent or terminal of an idle or exit trigger must exist.
boost::asio::awaitable<Result<void>> validate_trigger_targets(const ScheduledSendServices& services,
                                                              const ScheduleTrigger& trigger);
// The same check under its other name.
inline constexpr auto& check_trigger_target = validate_trigger_targets;

void add_scheduled_send_handlers(server::HandlerTable& table, ScheduledSendHandle services);

}  // namespace wendro::daemon::scheduler
