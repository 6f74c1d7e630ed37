#pragma once
// `deliver_report_to_agent` served on the node that serves the agent: the agent routing carries
// it there from clients and peers, and the delivery loop of the report's node sends it.

#include <memory>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "daemon/reports/delivery/service.hpp"
#include "daemon/server/dispatch/request_handlers.hpp"

namespace wendro::daemon::reports {

// [`report_delivery_accepted`], or [`error`] with the failure and its causes.
boost::asio::awaitable<std::vector<ServerMessage>> serve_deliver_report(std::shared_ptr<const ReportDelivery> delivery,
                                                                        client_message::DeliverReportToAgent request);

void add_report_delivery_handlers(server::HandlerTable& table, std::shared_ptr<const ReportDelivery> delivery);

}  // namespace wendro::daemon::reports
