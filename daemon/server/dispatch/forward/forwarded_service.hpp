#pragma once
// Serving a request another node forwarded here because this node owns what it names. The
// request is read, checked against the sending node, and served by this node's own handlers
// with no client connection: every reply they produce is collected in order. A forwarded
// request is never forwarded again. The answer is always a reply list, never a failure.

#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "daemon/config/sections/notes.hpp"
#include "daemon/server/dispatch/request_handlers.hpp"
#include "protocol/client_message/client_message.hpp"
#include "util/uuid.hpp"

namespace wendro::daemon::server {

inline constexpr std::string_view kNotForwardable = "message not supported for forwarding";
inline constexpr std::string_view kNotAController = "this node does not accept control from the requesting node";

// Who this node is and the vaults it keeps, as the gate of forwarded requests reads them.
struct ForwardedGateView {
  std::string own_id;    // this node's id text; empty: none
  std::string own_name;  // its display name, else its id text
  std::vector<config::VaultSection> vaults;
};

// What the owner serves forwarded requests with. Start-up fills it once its handlers exist;
// until then forwarded requests are told the node is starting.
struct ForwardedServices {
  // The node's handlers as a client connection reaches them, without the routing to owners.
  std::shared_ptr<const HandlerTable> handlers;
  std::string daemon_version;
  // This node's id: a forwarded request is served here whatever node its `node_id` names, so
  // that a request is never carried on to a third node.
  std::optional<Uuid> node_id;
  // Whether the node may make this node act; empty: every node may.
  std::function<bool(const Uuid& node)> may_control;
  // This node and its vaults as they stand; empty: no vault keeps a node out.
  std::function<ForwardedGateView()> gate_view;
  // Whether a session no longer exists from this node's side (no live process here and not
  // owned here); empty: none is gone.
  std::function<bool(const Uuid& session_id)> session_is_gone;
  // A kill for a session that is gone here: the session leaves the cluster's state and every
  // peer is told, so that no node keeps a record of it. Empty: nothing is retracted.
  std::function<void(const Uuid& session_id)> retract_session;
  // Kinds only peers send (a client connection refuses them), served here alone.
  std::map<ClientMessageKind, RequestHandler> peer_only;
};

class ForwardedSlot {
 public:
  void fill(ForwardedServices services);
  std::shared_ptr<const ForwardedServices> get() const;

 private:
  mutable std::mutex mutex_;
  std::shared_ptr<const ForwardedServices> services_;
};

// How long the owner spends on one forwarded request, told by the payload's first bytes: a
// project clone 615 s, anything else 300 s.
std::chrono::seconds forwarded_request_limit(std::string_view payload);

// Keeps what is written before the first white space, "(" or "{"; refuses the rest.
class FirstWordWriter {
 public:
  // False once the first word has ended: the writer takes nothing more.
  bool write(std::string_view piece);
  const std::string& text() const { return text_; }

 private:
  std::string text_;
  bool done_ = false;
};

// The answer to a request of a kind this node does not know, from its raw text (the "type"
// member cut to 64 characters, else "unknown"); no client version travels with a forward.
ServerMessage unsupported_request_reply(std::string_view raw, std::string_view daemon_version,
                                        const std::optional<std::string>& client_version = std::nullopt);
std::string unsupported_request_text(const std::optional<std::string>& kind, std::string_view daemon_version,
                                     const std::optional<std::string>& client_version);

// Whether the request addresses the agent service (names an agent, or is one of the few
// agent-service kinds that name none).
bool is_agent_request(const ClientMessage& request);

// The refusal for a request `from` sends, or none: a node that may not control this one is
// served only a few read-only kinds.
std::optional<std::string> authorize_forwarded_request(bool may_control, const ClientMessage& request);
// The refusal of a forwarded request, or none: the control rule above, then the vault rule: a
// node that keeps a vault the forwarding node `from` does not keep takes only notes requests
// through it (the first such vault, in configuration order, is named).
std::optional<std::string> forwarded_control_refusal(const ForwardedGateView& self, bool may_control,
                                                     const ClientMessage& request, std::string_view from);

// Whether the owner serves a forwarded request of this kind, and the tags of those kinds.
bool served_when_forwarded(ClientMessageKind kind);
std::span<const std::string_view> forwarded_kind_tags();

// Runs a handler with no client connection: what it sends, as JSON texts in order, and its
// failure last as one `error`.
boost::asio::awaitable<std::vector<std::string>> collect_handler_replies(const RequestHandler& handler, ClientMessage request,
                                                                         std::optional<Uuid> forwarded_from = std::nullopt);

// The whole owner-side service of one forwarded request: its reply list, each reply as JSON.
boost::asio::awaitable<std::vector<std::string>> handle_forwarded_request(const ForwardedSlot& slot, const Uuid& from,
                                                                          std::string payload);

// The reply list as the one JSON array a forwarded response carries.
std::string forwarded_reply_array(const std::vector<std::string>& replies);

}  // namespace wendro::daemon::server
