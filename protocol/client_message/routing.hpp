#pragma once
// The two routing decisions that are fixed per request kind: which kinds run as a task of
// their own beside the connection (the off-loop kinds), and the ordering key of the requests a
// connection's request runner serves. Pure and constant-time; neither allocates.

#include <compare>
#include <optional>
#include <string_view>
#include <variant>

#include "protocol/client_message/client_message.hpp"
#include "util/uuid.hpp"

namespace wendro {

// True for the kinds a connection hands to a task of their own (history, export, git
// history, archives, SSH, voice, forges, the factory, time connectors, usage, plugin views).
bool is_offloop_message(ClientMessageKind kind);

// The key of a keyed request: requests with equal keys run one after another in arrival order,
// keyed requests with different keys may run side by side.
struct RequestSerialKey {
  // The kind's own name (static text), or the agent the request names.
  std::variant<std::string_view, Uuid> key;
  friend bool operator==(const RequestSerialKey&, const RequestSerialKey&) = default;
  friend auto operator<=>(const RequestSerialKey&, const RequestSerialKey&) = default;
};

// None for every kind outside the keyed table (such a request runs alone).
std::optional<RequestSerialKey> request_serial_key(const ClientMessage& request);

}  // namespace wendro
