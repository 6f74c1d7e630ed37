#pragma once
// The properties fixed per request kind, read from the kind table (kinds.def): where a
// connection runs it, its ordering key on the request runner, who besides an admin may send
// it, and what happens before or instead of a local handler. Pure and constant-time; none
// allocates.

#include <compare>
#include <cstdint>
#include <optional>
#include <string_view>
#include <variant>

#include "protocol/client_message/client_message.hpp"
#include "util/uuid.hpp"

namespace wendro {

// Where a connection runs a request of a kind (kinds.def's route column).
enum class RequestRoute : std::uint8_t {
  in_loop,      // awaited by the loop itself: short, never blocking
  settled,      // the loop applies it without a handler (watch_cluster_metrics, close_agent)
  io_task,      // the connection's terminal input task, in order
  stream_task,  // the connection's output-stream task, in order
  own_task,     // a task of its own per request (new_session and the off-loop kinds)
  runner,       // the connection's request runner (serial keys, exclusive otherwise)
  unknown,      // a kind this node does not understand
};

// How the runner orders a request of the kind against the others of its connection.
enum class SerialKeyRule : std::uint8_t {
  none,   // runs alone
  kind,   // after the earlier requests of the same kind
  agent,  // after the earlier requests of the same kind family naming the same agent
};

// What happens before or instead of a local handler (kinds.def's serve column).
enum class ServeRule : std::uint8_t {
  local,           // this node: the kind's handler serves it, in a cluster too
  session,         // the node that owns the session the request names
  session_stream,  // the same, reached by the connection's stream or input task itself (remote
                   // output, direct terminal input, claims): a request forward cannot carry them
  agent,           // the node that serves the agent the request names (or the node it names)
  account,         // the node that serves the forge account the request names
  merged,          // every node, the answers merged
  node,            // the node its `node_id` names
  project,         // the node that serves the project it names; the kind's handler carries it there
  handoff,         // the handler hands it to the cluster node, for the node its `node_id` names
  handshake,       // refused once authenticated
  internal,        // refused: only daemons send it to each other
  connection,      // answered by the dispatcher itself (keepalive, user activity)
  workspace_node,  // its `node_id` (a UUID) names the node that serves it
  config_node,     // the same, for the agent document and asset requests
  notes_node,      // its `node_id` text is taken out and the request forwarded to that node
  report_node,     // the same, for the report kinds that act on one stored report
  member_files,    // a team member's request goes to the member file worker
  plugin_run,      // served on the plugin path
  gitlab,          // as account, and a failure is answered with `gitlab_error`
  factory,         // the factory's router picks the node (the project's runner, the folder's node,
                   // the node named); the kind's handler carries it there
};

// Who besides an admin connection may send a kind: a set of these bits.
enum KindAccess : std::uint8_t {
  kAccessAdmin = 0,
  kAccessSession = 1,  // a session credential
  kAccessMember = 2,   // a team member
  kAccessShare = 4,    // a factory share
  // With kAccessSession: a bound credential's session is compared with the payload's top-level
  // `session_id` only, as the payload carries whole records that name other sessions.
  kAccessSessionTopOnly = 8,
};

struct ClientKindRules {
  RequestRoute route;
  SerialKeyRule key;
  std::uint8_t access;  // KindAccess bits
  ServeRule serve;
};

const ClientKindRules& client_kind_rules(ClientMessageKind kind);

inline RequestRoute request_route(ClientMessageKind kind) { return client_kind_rules(kind).route; }
inline ServeRule serve_place(ClientMessageKind kind) { return client_kind_rules(kind).serve; }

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
