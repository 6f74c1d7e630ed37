#include "daemon/server/connected_clients.hpp"

#include <fmt/format.h>

#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>

#include "daemon/server/send_to_client.hpp"

namespace wendro::daemon::server {

void ConnectedClients::add(ConnectedClientInfo info, ClientOutbound out) {
  std::lock_guard lock(mutex_);
  std::string id = info.connection_id;
  clients_.insert_or_assign(std::move(id), Entry{std::move(info), std::move(out)});
}

void ConnectedClients::remove(const std::string& connection_id) {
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

std::shared_ptr<ConnectedClients::Waiter> ConnectedClients::take(const Uuid& request_id) {
  std::lock_guard lock(mutex_);
  auto it = waiters_.find(request_id);
  if (it == waiters_.end()) return nullptr;
  auto waiter = std::move(it->second);
  waiters_.erase(it);
  return waiter;
}

std::shared_ptr<ConnectedClients::Waiter> ConnectedClients::forget(const Uuid& request_id) {
  auto waiter = take(request_id);
  if (waiter) waiter->close();
  return waiter;
}

void ConnectedClients::complete(const Uuid& request_id, ClientMessage answer) {
  auto waiter = take(request_id);
  if (!waiter) return;
  (void)waiter->try_push(std::move(answer));
  waiter->close();
}

boost::asio::awaitable<Result<ClientMessage>> ConnectedClients::ask(const std::string& client_id, const Uuid& request_id,
                                                                   const ServerMessage& request,
                                                                   std::chrono::seconds budget) {
  auto waiter = std::make_shared<Waiter>(1);
  std::optional<ClientOutbound> out;
  {
    std::lock_guard lock(mutex_);
    waiters_[request_id] = waiter;
    if (auto it = clients_.find(client_id); it != clients_.end()) out = it->second.out;
  }
  if (!out) {
    forget(request_id);
    co_return failf("no connected client with id {}", client_id);
  }
  // The client's queue never makes the sender wait, so delivery is settled at once.
  const bool sent = send_to_client(*out, request).has_value();
  out.reset();
  if (!sent) {
    forget(request_id);
    co_return failf("client {} disconnected", client_id);
  }
  auto timed_out = std::make_shared<bool>(false);
  boost::asio::steady_timer timer(co_await boost::asio::this_coro::executor, budget);
  timer.async_wait([this, request_id, timed_out](const boost::system::error_code& ec) {
    if (ec) return;
    if (forget(request_id)) *timed_out = true;
  });
  auto answer = co_await waiter->pop();
  timer.cancel();
  if (answer) co_return std::move(*answer);
  if (*timed_out) co_return failf("client {} did not respond within {}s", client_id, budget.count());
  co_return fail("log request waiter was dropped");
}

}  // namespace wendro::daemon::server
