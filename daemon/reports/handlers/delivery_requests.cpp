/*
 * Adds the handler that puts a report into an agent at a client's request. It unpacks the payload,
 * lets `serve_deliver_report` run the delivery and sends the resulting list back. Success and
 * failure both become one message, so a refused delivery reaches the client as an ordinary error
 * reply and not as a failed handler.
 */
#include "daemon/reports/handlers/delivery_requests.hpp"

#include "daemon/reports/delivery/deliver.hpp"
#include "protocol/server_message/auth.hpp"

namespace wendro::daemon::reports {

namespace asio = boost::asio;
namespace cm = client_message;
namespace sm = server_message;

asio::awaitable<std::vector<ServerMessage>> serve_deliver_report(std::shared_ptr<const ReportDelivery> delivery,
                                                                 cm::DeliverReportToAgent request) {
  std::vector<ServerMessage> out;
  auto accepted = co_await deliver_report_into_agent(*delivery, request);
  if (accepted) out.push_back(ServerMessage::make(*accepted));
  else out.push_back(ServerMessage::make(sm::Error{accepted.error().to_string()}));
  co_return out;
}

void add_report_delivery_handlers(server::HandlerTable& table, std::shared_ptr<const ReportDelivery> delivery) {
  table.add(ClientMessageKind::DeliverReportToAgent,
            [delivery](server::RequestContext ctx, ClientMessage request) -> asio::awaitable<Result<void>> {
              cm::DeliverReportToAgent payload = server::handler_detail::take<cm::DeliverReportToAgent>(request);
              std::vector<ServerMessage> replies;
              // Without a delivery object the kind stays registered and answers with this error,
              // so `serve_deliver_report` may dereference its pointer unchecked.
              if (delivery) replies = co_await serve_deliver_report(delivery, std::move(payload));
              else replies.push_back(ServerMessage::make(sm::Error{"agent storage is unavailable"}));
              co_return server::handler_detail::send(ctx, replies);
            });
}

}  // namespace wendro::daemon::reports
