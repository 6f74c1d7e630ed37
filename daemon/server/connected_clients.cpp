#include "daemon/server/connected_clients.hpp"

#include <algorithm>
#include <variant>

#include <fmt/format.h>

#include <boost/asio/this_coro.hpp>

#include "daemon/server/ws/send_to_client.hpp"
#include "util/clock.hpp"

namespace wendro::daemon::server {

void ConnectedClients::register_client_route(ConnectedClientInfo info, ClientOutbound out) {
  std::lock_guard lock(mutex_);
  std::string id = info.connection_id;
  clients_.insert_or_assign(std::move(id), Entry{std::move(info), std::move(out)});
}

void ConnectedClients::release_log_route(const std::string& connection_id) {
  std::lock_guard lock(mutex_);
  clients_.erase(connection_id);
}

std::vector<ConnectedClientInfo> ConnectedClients::list() const {
  std::lock_guard lock(mutex_);
  std::vector<ConnectedClientInfo> out;
  out.reserve(clients_.size());
  for (const auto& [id, e] : clients_) out.push_back(e.info);
  return out;
}

std::size_t ConnectedClients::size() const {
  std::lock_guard lock(mutex_);
  return clients_.size();
}

std::size_t ConnectedClients::count_app_clients() const {
  std::lock_guard lock(mutex_);
  return static_cast<std::size_t>(std::ranges::count_if(clients_, [](const auto& entry) {
    return entry.second.info.kind && std::holds_alternative<ClientKind::App>(entry.second.info.kind->v);
  }));
}

RouteDelivery ConnectedClients::deliver_to_client(const std::string& connection_id, const ServerMessage& message) {
  std::optional<ClientOutbound> out;
  {
    std::lock_guard lock(mutex_);
    if (auto it = clients_.find(connection_id); it != clients_.end()) out = it->second.out;
  }
  if (!out) return RouteDelivery::NotFound;
  // The client's queue never makes the sender wait, so delivery is settled at once.
  return send_to_client(*out, message).has_value() ? RouteDelivery::Delivered : RouteDelivery::Disconnected;
}

void ConnectedClients::register_pending_request(const Uuid& request_id, std::shared_ptr<Waiter> waiter) {
  std::shared_ptr<Waiter> replaced;
  {
    std::lock_guard lock(mutex_);
    auto& slot = waiters_[request_id];
    replaced = std::move(slot);
    slot = std::move(waiter);
  }
  if (replaced) replaced->close();
}

std::shared_ptr<ConnectedClients::Waiter> ConnectedClients::take(const Uuid& request_id) {
  std::lock_guard lock(mutex_);
  auto it = waiters_.find(request_id);
  if (it == waiters_.end()) return nullptr;
  auto waiter = std::move(it->second);
  waiters_.erase(it);
  return waiter;
}

bool ConnectedClients::cancel_pending_request(const Uuid& request_id) {
  auto waiter = take(request_id);
  if (waiter) waiter->close();
  return waiter != nullptr;
}

void ConnectedClients::complete_pending_request(const Uuid& request_id, ClientMessage answer) {
  auto waiter = take(request_id);
  if (!waiter) return;
  (void)waiter->try_push(std::move(answer));
  waiter->close();
}

boost::asio::awaitable<Result<ClientMessage>> ConnectedClients::request_log_from_client(const std::string& client_id,
                                                                                       const Uuid& request_id,
                                                                                       const ServerMessage& request,
                                                                                       std::chrono::seconds budget) {
  auto waiter = std::make_shared<Waiter>(1);
  register_pending_request(request_id, waiter);
  const RouteDelivery delivered = deliver_to_client(client_id, request);
  if (delivered == RouteDelivery::NotFound) {
    cancel_pending_request(request_id);
    co_return failf("no connected client with id {}", client_id);
  }
  if (delivered == RouteDelivery::Disconnected) {
    cancel_pending_request(request_id);
    co_return failf("client {} disconnected", client_id);
  }
  auto timed_out = std::make_shared<bool>(false);
  wendro::Timer timer(co_await boost::asio::this_coro::executor, budget);
  timer.async_wait([this, request_id, timed_out](const boost::system::error_code& ec) {
    if (ec) return;
    if (cancel_pending_request(request_id)) *timed_out = true;
  });
  auto answer = co_await waiter->pop();
  timer.cancel();
  if (answer) co_return std::move(*answer);
  if (*timed_out) co_return failf("client {} did not respond within {}s", client_id, budget.count());
  co_return fail("log request waiter was dropped");
}

}  // namespace wendro::daemon::server
