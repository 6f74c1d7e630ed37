#pragma once
// Carrying a request to the node that owns what it names, and back. Never fails: every
// failure is one `error` reply, so callers pass the list on unchanged. Without a cluster there
// is nowhere to carry it, and the answer is "not in a cluster - cannot target another node".

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "protocol/client_message/client_message.hpp"
#include "protocol/server_message/server_message.hpp"
#include "util/clock.hpp"
#include "util/error.hpp"
#include "util/uuid.hpp"

namespace wendro::daemon::server {

// Who runs a session as the cluster records it: unknown (`known` false) differs from a known
// session without a recorded owner.
struct SessionOwner {
  bool known = false;
  std::optional<Uuid> owner;
};

// The cluster's side of a forward: the request's JSON text to the node, its reply text back,
// and the lookups that choose the node. The defaults answer as a node that knows nothing.
class PeerForwarder {
 public:
  virtual ~PeerForwarder() = default;
  virtual boost::asio::awaitable<Result<std::string>> forward_to_peer(const Uuid& node, std::string request_json,
                                                                      std::chrono::seconds timeout) = 0;
  // This node's id in the cluster.
  virtual std::optional<Uuid> local_node() const { return std::nullopt; }
  virtual SessionOwner session_owner(const Uuid& /*session_id*/) const { return {}; }
  // The peers with a live link now, in no particular order.
  virtual std::vector<Uuid> linked_peers() const { return {}; }
  // The owner disclaimed the session: its record leaves the cluster state (with a removal
  // mark) and a local mirror without a live process goes.
  virtual void prune_session(const Uuid& /*session_id*/) {}
  // The clock the routing waits on.
  virtual ::wendro::Clock& clock() { return ::wendro::Clock::real(); }
  // The replicated project record's node (`known` false: the cluster holds no such project).
  virtual SessionOwner project_owner(const Uuid& /*project_id*/) const { return {}; }
};

// Where a project is served: here, by another node, or nowhere known.
struct ProjectLocation {
  enum class Place { Local, Remote, NotFound };
  Place place = Place::NotFound;
  std::optional<Uuid> node;  // for `Remote`
};
// In a cluster only the replicated project table is consulted; standalone only `local` (the
// record's node, `known` false when this node has no such project), so a standalone node never
// answers `Remote`. A record without a node, or naming this node, is `Local`.
ProjectLocation locate_project(const PeerForwarder* cluster, const std::function<SessionOwner(const Uuid&)>& local,
                               const Uuid& project_id);

inline constexpr std::string_view kNotInCluster = "not in a cluster - cannot target another node";

// Where a request that names a node is served: on the named node (`elsewhere`) only in a
// cluster and when it names another node than this one; else here, with the label its replies
// carry as their `node_id` (this node's id, or "standalone" outside a cluster).
struct NodeTarget {
  std::optional<Uuid> elsewhere;
  std::string label;
};
NodeTarget local_node_id_for_target(const std::optional<Uuid>& this_node, const std::optional<Uuid>& target);

// A peer's parsed answer as it is (its own error replies too), or, when it did not parse, one
// "invalid response from peer node" reply after an ERROR naming the request kind
// ("failed to parse peer ListOsUsers response").
std::vector<ServerMessage> peer_reply_or_invalid(Result<std::vector<ServerMessage>> parsed, std::string_view kind_name);

inline constexpr std::chrono::seconds kUploadForwardTimeout{600};

// The upload chunk kinds and the requests that refer to staged uploads (a saved session file,
// a report or factory attachment, an uploaded note, an agent message with attachments).
bool carries_upload(const ClientMessage& request);

// The time a forwarded request may take on its node: the caller's own time-out, raised to
// 600 s for the upload chunk kinds and for requests that refer to staged uploads (moving file
// contents takes longer than the call itself). A longer time-out is never lowered.
std::chrono::seconds forward_timeout_for(const ClientMessage& request, std::chrono::seconds caller_timeout);
// The general forwarding time-out, 30 s, through the rule above.
inline constexpr std::chrono::seconds kForwardTimeout{30};

// The list forwarder: every reply of the node, possibly none. `cluster` null: a standalone
// daemon. Failures: "failed to reach target node: {}", "invalid response from peer node".
boost::asio::awaitable<std::vector<ServerMessage>> forward_and_parse_reply(PeerForwarder* cluster, ClientMessage request,
                                                                           Uuid node);
// The same for an agent request, `label` naming why that node serves it ("pinned agent node",
// "agent runtime node"): a reply that does not read is logged with the label as its subject.
boost::asio::awaitable<std::vector<ServerMessage>> forward_and_parse_reply(PeerForwarder* cluster, ClientMessage request,
                                                                           std::string_view label, Uuid node);

// A task request for the node that holds the task: the list forwarder's answer.
boost::asio::awaitable<std::vector<ServerMessage>> forward_task_request(PeerForwarder* cluster, ClientMessage request,
                                                                        Uuid node);

// The single-reply forwarder: the last reply of the node, or the request's own error reply
// made by `refusal` from one of: `standalone` when there is no cluster, "failed to reach peer
// node: {}", "invalid response from peer: {}", "peer returned no message".
using RefusalReply = std::function<ServerMessage(std::string)>;
boost::asio::awaitable<ServerMessage> forward_request_to_node_with_timeout(PeerForwarder* cluster, const Uuid& node,
                                                                           const ClientMessage& request,
                                                                           std::chrono::seconds timeout,
                                                                           std::string_view standalone, RefusalReply refusal);
// An agent configuration request for another node's files: that node's last reply, or the
// kind's error reply (`agent_asset_error` for the asset kinds, `agent_doc_error` otherwise).
boost::asio::awaitable<ServerMessage> forward_agent_config_request(PeerForwarder* cluster, const ClientMessage& request,
                                                                   const Uuid& node);

boost::asio::awaitable<ServerMessage> forward_request_to_node(PeerForwarder* cluster, const Uuid& node,
                                                              const ClientMessage& request, std::string_view standalone,
                                                              RefusalReply refusal);

}  // namespace wendro::daemon::server
