/*
 * Answers an HTTP query for notifications by running the client protocol's own handler inside the
 * process: a request is made, the handler's text replies are collected and parsed, and the
 * notifications among them become the result.
 */
#include "daemon/startup/wiring/services/notifications.hpp"

#include "daemon/notifications/handlers/route.hpp"
#include "daemon/server/dispatch/forward/forwarded_service.hpp"
#include "protocol/client_message/sessions.hpp"

namespace wendro::daemon {

namespace asio = boost::asio;

asio::awaitable<server_message::Notifications> collect_notifications(
    std::shared_ptr<const server::DispatchServices> dispatch, std::int64_t since_ms) {
  server_message::Notifications out;
  // Covers both a missing dispatch table and a table without this handler; either gives the empty
  // answer.
  const server::RequestHandler* handler = dispatch ? dispatch->handlers->find(ClientMessageKind::GetNotifications) : nullptr;
  if (!handler) co_return out;
  ClientMessage request = ClientMessage::make(client_message::GetNotifications{since_ms});
  auto texts = co_await server::collect_handler_replies(*handler, std::move(request));
  for (const auto& text : texts) {
    auto reply = read_server_message(text);
    // Replies that do not parse or are of another type are passed over; if several match, the last
    // one wins.
    if (reply && reply->get<server_message::Notifications>()) out = *reply->get<server_message::Notifications>();
  }
  co_return out;
}

server::Handler notifications_http_route(std::shared_ptr<const server::DispatchServices> dispatch) {
  auto services = std::make_shared<notifications::NotificationRouteServices>();
  services->collect = [dispatch](std::int64_t since_ms) { return collect_notifications(dispatch, since_ms); };
  return notifications::notifications_endpoint(std::move(services));
}

}  // namespace wendro::daemon
