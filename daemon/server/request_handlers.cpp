#include "daemon/server/request_handlers.hpp"

#include <stdexcept>

#include <fmt/format.h>

#include "protocol/client_message/routing.hpp"

namespace wendro::daemon::server {

using K = ClientMessageKind;

RequestRoute request_route(ClientMessageKind kind) {
  switch (kind) {
    case K::Auth:
    case K::ProveIdentity:
    case K::PairStart:
    case K::PairProof:
    case K::Keepalive:
    case K::UserActive:
    case K::WatchProjectFiles:
    case K::UnwatchProjectFiles:
      return RequestRoute::in_loop;
    case K::WatchClusterMetrics:
    case K::CloseAgent:
      return RequestRoute::settled;
    case K::SendInput:
    case K::ClaimSession:
    case K::SendPtyInput:
    case K::ResizePty:
      return RequestRoute::io_task;
    case K::Attach:
    case K::Detach:
    case K::OpenSession:
    case K::CloseSession:
    case K::SubscribeOutput:
    case K::UnsubscribeOutput:
      return RequestRoute::stream_task;
    case K::NewSession:
      return RequestRoute::own_task;
    case K::Unknown:
      return RequestRoute::unknown;
    default:
      return is_offloop_message(kind) ? RequestRoute::own_task : RequestRoute::runner;
  }
}

std::string_view route_name(RequestRoute route) {
  switch (route) {
    case RequestRoute::in_loop: return "in_loop";
    case RequestRoute::settled: return "settled";
    case RequestRoute::io_task: return "io_task";
    case RequestRoute::stream_task: return "stream_task";
    case RequestRoute::own_task: return "own_task";
    case RequestRoute::runner: return "runner";
    case RequestRoute::unknown: return "unknown";
  }
  return "unknown";
}

HandlerTable::HandlerTable() : handlers_(client_message_set().kinds().size()) {}

void HandlerTable::add(ClientMessageKind kind, RequestRoute route, RequestHandler handler) {
  auto tag = client_message_set().kinds()[static_cast<std::size_t>(kind)].tag;
  if (request_route(kind) != route) {
    throw std::logic_error(fmt::format("handler for {} registered on route {}, but the kind runs on {}", tag,
                                       route_name(route), route_name(request_route(kind))));
  }
  if (route == RequestRoute::settled || route == RequestRoute::unknown) {
    throw std::logic_error(fmt::format("{} takes no handler", tag));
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

std::string not_served_text(std::string_view tag) { return fmt::format("{} is not served by this build", tag); }

}  // namespace wendro::daemon::server
