#include "daemon/server/dispatch/request_handlers.hpp"

#include <stdexcept>

#include <fmt/format.h>

namespace wendro::daemon::server {

namespace handler_detail {

// Each `finish` moves the handler's awaitable into a local first: should the connection end
// while the handler is suspended, locals go before parameters, so the handler's frame (which may
// read the payload) is destroyed before `held`.
boost::asio::awaitable<Result<void>> ready(Result<void> done) { co_return done; }

boost::asio::awaitable<Result<void>> finish([[maybe_unused]] std::unique_ptr<Held> held, boost::asio::awaitable<void> run) {
  auto task = std::move(run);
  co_await std::move(task);
  co_return Result<void>{};
}

boost::asio::awaitable<Result<void>> finish([[maybe_unused]] std::unique_ptr<Held> held, boost::asio::awaitable<Result<void>> run) {
  auto task = std::move(run);
  co_return co_await std::move(task);
}

boost::asio::awaitable<Result<void>> finish(std::unique_ptr<Held> held, boost::asio::awaitable<ServerMessage> run) {
  auto task = std::move(run);
  co_return send(held->ctx, co_await std::move(task));
}

boost::asio::awaitable<Result<void>> finish(std::unique_ptr<Held> held,
                                            boost::asio::awaitable<std::vector<ServerMessage>> run) {
  auto task = std::move(run);
  co_return send(held->ctx, co_await std::move(task));
}

boost::asio::awaitable<Result<void>> finish(std::unique_ptr<Held> held,
                                            boost::asio::awaitable<Result<std::vector<ServerMessage>>> run) {
  auto task = std::move(run);
  co_return send(held->ctx, co_await std::move(task));
}

}  // namespace handler_detail

bool takes_local_handler(ClientMessageKind kind) {
  const auto& rules = client_kind_rules(kind);
  if (rules.route == RequestRoute::settled || rules.route == RequestRoute::unknown) return false;
  return rules.serve != ServeRule::handshake && rules.serve != ServeRule::internal &&
         rules.serve != ServeRule::connection;
}

HandlerTable::HandlerTable() : handlers_(client_message_set().kinds().size()) {}

ClientMessageKind HandlerTable::payload_kind(const rec::RecordDesc& payload) {
  if (payload.owner != client_message_set().name() || payload.kind < 0) {
    throw std::logic_error(fmt::format("{} is not the payload of a client request", payload.name));
  }
  return static_cast<ClientMessageKind>(payload.kind);
}

void HandlerTable::add(ClientMessageKind kind, RequestHandler handler) {
  auto tag = client_message_set().kinds()[static_cast<std::size_t>(kind)].tag;
  if (!takes_local_handler(kind)) {
    throw std::logic_error(fmt::format("{} takes no local handler: its row in the kind table routes it elsewhere", tag));
  }
  auto& slot = handlers_.at(static_cast<std::size_t>(kind));
  if (slot) throw std::logic_error(fmt::format("{} has two handlers", tag));
  slot = std::move(handler);
}

const RequestHandler* HandlerTable::find(ClientMessageKind kind) const {
  const auto& slot = handlers_.at(static_cast<std::size_t>(kind));
  return slot ? &slot : nullptr;
}

std::vector<ClientMessageKind> HandlerTable::served() const {
  std::vector<ClientMessageKind> out;
  for (std::size_t i = 0; i < handlers_.size(); ++i) {
    if (handlers_[i]) out.push_back(static_cast<ClientMessageKind>(i));
  }
  return out;
}

std::vector<ClientMessageKind> HandlerTable::unserved() const {
  std::vector<ClientMessageKind> out;
  for (std::size_t i = 0; i < handlers_.size(); ++i) {
    auto kind = static_cast<ClientMessageKind>(i);
    if (!handlers_[i] && takes_local_handler(kind)) out.push_back(kind);
  }
  return out;
}

std::string not_served_text(std::string_view tag) { return fmt::format("{} is not served by this build", tag); }

}  // namespace wendro::daemon::server
