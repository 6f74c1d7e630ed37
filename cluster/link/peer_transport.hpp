#pragma once
// The peer transport: this node's end of every peer link. It listens on the peer port (its own
// listener, with its own limits for strangers), dials peers, admits a link only for an
// admitted member whose key matches its pin, keeps exactly one canonical link per peer, and
// sends each message on its lane under its delivery policy.
//
// The owner (the cluster node) hears of messages, new links, ended links and pins through the
// events it installs; the tables here are its state of who may link.

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <shared_mutex>
#include <string>
#include <vector>

#include <boost/asio/awaitable.hpp>
#include <boost/asio/any_io_executor.hpp>

#include "cluster/admission/peer_admission.hpp"
#include "cluster/link/lanes/peer_link.hpp"
#include "cluster/link/breakers/overload_history.hpp"
#include "cluster/link/peer_tls.hpp"
#include "cluster/link/breakers/timeout_streak.hpp"
#include "cluster/membership/membership_set.hpp"
#include "cluster/wire/rate_limited_warning.hpp"
#include "protocol/node/node_metrics.hpp"
#include "protocol/peer_message/link.hpp"
#include "protocol/peer_message/peer_message.hpp"
#include "util/clock.hpp"
#include "util/error.hpp"
#include "util/net/byte_stream.hpp"
#include "util/identity/node_identity.hpp"
#include "util/net/socket_fwd.hpp"

namespace wendro::cluster {

inline constexpr std::chrono::seconds kHandshakeDeadline{10};
inline constexpr std::chrono::seconds kDialTimeout{30};
inline constexpr std::chrono::seconds kPingPeriod{5};
// The step of a link reader's wait for room on the owner's full inbound queue: after each, the
// peer still counts as heard from while its link is current.
inline constexpr std::chrono::seconds kInboundWait{1};
inline constexpr std::size_t kPeerMaxMessage = 268'435'456;

struct IdentityPin {
  crypto::Key32 key{};
  std::int64_t updated_at = 0;  // ms since the Unix epoch
};
struct PinNotice {
  crypto::Key32 identity{};
  Uuid node_id;
  std::int64_t updated_at = 0;
};
struct IdentityConflictNotice {
  crypto::Key32 pinned{};
  Uuid node_id;
  crypto::Key32 presented{};
};

enum class PinCheck { Match, PinnedNow, Mismatch };

// A failed dial, of a kind the reconnect loop tells apart by its type.
struct DialFailure {
  enum class Kind { Other, SelfConnection, NotClusterMember, IdentityRefused } kind = Kind::Other;
  Error error;
};
template <class T>
using DialResult = std::expected<T, DialFailure>;

// Opens streams to a peer's tunnel endpoint; the tunnel subsystem installs one when its
// endpoint is up. The stream it gives is authenticated by the endpoint key itself and carries
// messages from its start (no upgrade).
class TunnelDialer {
 public:
  virtual ~TunnelDialer() = default;
  virtual boost::asio::awaitable<Result<std::unique_ptr<net::WebSocket>>> open_peer_stream(
      std::string endpoint_id, std::optional<std::string> relay) = 0;
};
// The tunnel endpoint's handle as the transport keeps it (what it is belongs to the tunnel).
class TunnelEndpoint {
 public:
  virtual ~TunnelEndpoint() = default;
};

enum class HelloVerdict { Accept, SelfConnection, NotMember, NilNodeId, RemovedNode, IdentityMismatch };

// What the transport tells its owner. Each may be empty; each is called on a link's executor.
struct PeerTransportEvents {
  std::function<void(const Uuid& peer, PeerMessage message)> message;
  // Every decoded message, awaited by the link reader (a full inbound queue holds the reader
  // back); used instead of `message` when set. `still_full` is called each time a wait of
  // `kInboundWait` for room ends without it. False: the owner takes no more messages (its queue
  // closed), and the link ends.
  std::function<boost::asio::awaitable<bool>(Uuid peer, PeerMessage message, std::function<void()> still_full)> inbound;
  std::function<void(const Uuid& peer)> connected;
  std::function<void(const Uuid& peer)> disconnected;
  std::function<void(const PinNotice&)> pinned;
  std::function<void(const IdentityConflictNotice&)> conflict;
  // Every running reconnect loop's peer refuses this node as not a member (self-healing leave).
  std::function<void()> all_peers_refused;
  // A peer's membership records changed this node's set (the owner saves them).
  std::function<void(const std::vector<MemberRecord>& records)> membership_changed;
};

// The cluster token as this node holds it now, for the proof a hello carries (never the token
// itself); an empty token: none held, nothing checked.
struct ClusterTokenView {
  std::string token;
  std::int64_t rotated_at = 0;  // 0: never rotated
};

struct PeerTransportSettings {
  Uuid node_id;
  identity::IdentityKeyPair identity;
  Uuid instance_id;
  NodeMetadata metadata;  // this node's, announced in hellos and acceptances
  std::optional<std::string> own_tunnel_endpoint;
  std::optional<std::string> default_relay;
  Clock* clock = nullptr;  // none: the real clock
};

class PeerTransport : public std::enable_shared_from_this<PeerTransport> {
 public:
  static Result<std::shared_ptr<PeerTransport>> create(boost::asio::any_io_executor executor,
                                                       PeerTransportSettings settings, PeerTransportEvents events = {});
  ~PeerTransport();

  const Uuid& node_id() const { return settings_.node_id; }
  const crypto::Key32& identity_key() const { return settings_.identity.public_key(); }

  // Who may link.
  bool add_member(const MemberRecord& record);
  // A record this node has just signed itself (issuer this node, for `identity`): stored
  // without checking the signature it made.
  bool add_signed_member(const MemberRecord& record, const crypto::Key32& identity);
  // Signs and stores a record for `node_id` issued by this node.
  MemberRecord record_membership(const Uuid& node_id, const crypto::Key32& identity, bool admitted);
  // Merges a peer's records; closes the links of nodes that stopped being members.
  std::size_t apply_membership_and_prune_links(const std::vector<MemberRecord>& records) {
    return merge_membership_and_prune_links(records).size();
  }
  // The same, giving the records that changed this node's set.
  std::vector<MemberRecord> merge_membership_and_prune_links(const std::vector<MemberRecord>& records);
  MembershipSet membership() const;
  void set_removed(std::set<Uuid> removed);
  std::optional<IdentityPin> pinned_identity(const Uuid& node_id) const;
  // A node whose pin is this key; any one when several are.
  std::optional<Uuid> node_pinned_to(const crypto::Key32& key) const;
  // Where hellos read the cluster token from; none set: hellos carry no proof and any proof
  // is accepted.
  void set_cluster_token_source(std::function<ClusterTokenView()> source);
  ClusterTokenView cluster_token() const;
  // The last key the node presented that differs from its pin.
  std::optional<crypto::Key32> identity_conflict_of(const Uuid& node_id) const;
  // Replaces pins; the link of a peer whose pin changed is closed.
  void update_identity_pins(const std::map<Uuid, IdentityPin>& pins);
  void set_stall_signal(std::function<std::chrono::steady_clock::duration()> stall);
  // Whether `node_id` may act on this node; none: every member may.
  void set_may_control(std::function<bool(const Uuid&)> may_control);

  std::chrono::steady_clock::duration host_stall() const;
  Clock& clock() const { return *clock_; }

  // Tables other subsystems read and change.
  void forget_node(const Uuid& node_id);
  void forget_peer(const Uuid& node_id) { forget_node(node_id); }
  void readmit_node(const Uuid& node_id);
  std::vector<NodeCommand> own_node_commands() const;
  void set_own_node_commands(std::vector<NodeCommand> commands);
  // Changes what the hellos from now on say about this node (its name, its defaults).
  void update_own_metadata(const std::function<void(NodeMetadata&)>& change);
  void set_tunnel_endpoint(std::shared_ptr<TunnelEndpoint> endpoint);
  // Not kept alive here: its owner holds it for the run (a transport a lingering task still
  // holds must not keep the dialer, and its executor, past the event loop).
  void set_tunnel_dialer(std::shared_ptr<TunnelDialer> dialer);
  std::map<Uuid, PeerLink> link_details_by_node() const;
  std::vector<PeerLink> linked_links() const;
  // Every live link, then the last link of each peer that has none now.
  std::vector<PeerLink> known_peers() const;
  // The last link of each peer that has none now.
  std::vector<PeerLink> departed_links() const;
  bool is_linked_address(const std::string& address) const;
  bool has_link(const Uuid& peer) const;
  std::vector<MemberRecord> member_records() const;
  std::vector<MemberRecord> membership_records() const { return member_records(); }
  void add_removed_addresses(const std::vector<std::string>& addresses);
  // Whether any pin names this identity (always, for a tunnel address).
  bool identity_known(std::string_view address, const crypto::Key32& identity) const;
  bool is_admitted_member(const crypto::Key32& identity, const Uuid& node_id) const;
  void update_peer_commands(const Uuid& peer, std::vector<NodeCommand> commands);
  void update_peer_defaults(const Uuid& peer, std::optional<std::string> pty_shell,
                            std::optional<std::string> session_user, std::optional<std::string> agent_dir,
                            std::optional<std::string> workspaces_dir);
  void update_peer_cli_version(const Uuid& peer, std::optional<std::string> version);
  void update_peer_display_name(const Uuid& peer, std::optional<std::string> name);
  // A peer's announced figures, kept for any peer that announces them (linked or not).
  void store_peer_metrics(const Uuid& peer, NodeMetricsSample sample);
  void store_peer_storage(const Uuid& peer, NodeStorageInfo storage);
  std::optional<NodeMetricsSample> peer_metrics(const Uuid& peer) const;
  std::optional<NodeStorageInfo> peer_storage(const Uuid& peer) const;
  // Per peer, how many overload disconnects it had within the last hour.
  std::map<Uuid, std::size_t> overload_history();
  // Per peer, how many times its link ended within the last hour, named by the peer's display
  // name (else its id); a peer with none in that hour is left out.
  std::vector<std::pair<std::string, std::uint64_t>> link_resets();

  // Reconnect loops' tables.
  void add_own_address(std::string address);
  bool is_own_address(const std::string& address) const;
  void prune_address(std::string address);
  // Consumes the address's pruned mark; true when it was there.
  bool take_pruned(const std::string& address);
  void unprune(const std::string& address);
  // False when a loop already runs for the address.
  bool add_running_loop(const std::string& address, bool check_duplicate);
  void remove_running_loop(const std::string& address);
  std::set<std::string> running_loops() const;
  // The roster's addresses, known before their loops start: the peer port opens a moment
  // before the dials, and the peers of one host dialling in then must not meet a stranger's cap.
  // The loops take them over when they start (dial_configured_peers clears them).
  void expect_configured_dials(std::vector<std::string> addresses);
  void configured_dials_started();
  std::optional<Uuid> removed_at_address(const std::string& address) const;
  std::uint32_t note_membership_refusal(const std::string& address);
  void clear_membership_refusals(const std::string& address);
  // True when every running loop's address was refused as not a member 3 times or more.
  bool all_running_loops_refused() const;
  // True when an identity refusal at this address should warn (once an hour per address).
  bool identity_refusal_warning_due(const std::string& address);
  std::optional<std::string> tunnel_relay_for(const std::string& endpoint_id) const;
  void note_tunnel_relay(const std::string& endpoint_id, const std::string& relay);
  const std::optional<std::string>& own_tunnel_endpoint() const { return settings_.own_tunnel_endpoint; }
  const std::optional<std::string>& default_relay() const { return settings_.default_relay; }
  std::shared_ptr<TunnelDialer> tunnel_dialer() const;
  void signal_all_peers_refused();

  // The peer port: binds (failing with "binding peer server to <address>: <cause>"), records
  // the port the listener got and starts the accept task; the bound port.
  Result<std::uint16_t> start_peer_server(const net::TcpEndpoint& at);
  std::uint16_t peer_port() const { return peer_port_; }
  // Stops accepting and closes every link; reconnect loops and the watchdog end.
  void stop();
  bool stopped() const { return stopped_; }

  // One dial: TCP, TLS, the upgrade and the hello (or a tunnel stream and the hello for a
  // "tunnel:" address); the peer's node id once the link runs.
  boost::asio::awaitable<Result<Uuid>> dial_peer(std::string address);
  boost::asio::awaitable<DialResult<Uuid>> dial_address(std::string address);

  // Links.
  std::vector<Uuid> linked_peers() const;
  std::optional<PeerLink> link_of(const Uuid& peer) const;
  boost::asio::awaitable<Result<void>> send_to_peer(Uuid peer, PeerMessage message);
  boost::asio::awaitable<Result<void>> send_critical(Uuid peer, PeerMessage message) {
    return send_to_peer(peer, std::move(message));
  }
  // The same, telling a Lossy message dropped for a full lane (false) from one queued (true):
  // a stream that must not lose a message silently asks for a resynchronisation instead.
  boost::asio::awaitable<Result<bool>> send_unless_dropped(Uuid peer, PeerMessage message);
  // An anti-entropy send on the Bulk lane, waiting up to 120 s for room whatever the kind; the
  // bytes it takes on the wire. Counts no streak and disconnects nobody.
  boost::asio::awaitable<Result<std::size_t>> send_bulk(Uuid peer, PeerMessage message);
  // Forgets the peer's run of awaited-send time-outs (after a send that got through).
  void note_send_success(const Uuid& peer);
  // One message to every linked peer, encoded once, the sends concurrent; per-peer failures are
  // logged and handled as `send_to_peer` does.
  boost::asio::awaitable<void> broadcast_to_peers(PeerMessage message);
  // The same, offered only to the linked peers `accepts` answers true for (asked while the
  // links are collected, before any send).
  boost::asio::awaitable<void> broadcast_to_peers(PeerMessage message, std::function<bool(const Uuid&)> accepts);
  // A message of `kind` to every linked peer, built for each link by `build` as it is queued
  // there (LinkLanes::push_built): a list of what holds now, which no change this node queued
  // on the link before it contradicts. Never waits; per-peer failures are handled as a
  // broadcast's.
  void broadcast_as_queued(PeerMessageKind kind, const std::function<PeerMessage()>& build);
  // One message on a link record the caller holds: no look-up, no breaker, nobody disconnected.
  boost::asio::awaitable<std::optional<PeerSendError>> send_on_link(PeerLink link, PeerMessage message);
  // Ends a peer's link at once; the next link starts from a fresh state exchange.
  void disconnect_for_overload(const Uuid& peer);
  std::shared_ptr<PeerAdmission> admission() const { return admission_; }
  std::optional<std::chrono::system_clock::time_point> last_inbound(const Uuid& peer) const;

  // The pieces below are the link's own, public for the files that implement it.
  HelloVerdict admit_peer_hello(const Uuid& node_id, const crypto::Key32& presented);
  void record_pin_notice(const PinNotice& n);
  // First contact pins `key` for the node; a different key pinned is a mismatch (reported to
  // the conflict event once per new key).
  PinCheck check_identity_pin(const Uuid& node_id, const crypto::Key32& key);
  // A hello announcing a tunnel endpoint: records its relay and starts a loop for the tunnel
  // address unless the link already runs over it.
  void learn_tunnel_endpoint(const Uuid& peer, const std::string& current_address,
                             const std::optional<std::string>& endpoint_id, const std::optional<std::string>& relay);
  // The one way into the link table, for links built by either side: a peer's first link
  // registers; a tunnel link replaces a direct one (which gets its retire grace); any other
  // second link is skipped. A link at an address another node id held evicts that one.
  struct Registration {
    bool registered = false;
    bool replaced = false;
  };
  Registration upgrade_link_to_tunnel(const PeerLink& link, const char* direction);
  // Starts the link's writer and I/O tasks.
  void start_link_tasks(std::shared_ptr<net::WebSocket> socket, PeerLink link, const char* direction,
                        std::string label, std::optional<std::string> version);
  // The end of a link's I/O task.
  void link_ended(const Uuid& peer, std::uint64_t link_id, const char* direction);
  void note_inbound(const Uuid& peer);
  // A reader still waiting for room for the peer's message: the peer counts as heard from now,
  // if `link_id` is still its current link.
  void note_waiting_inbound(const Uuid& peer, std::uint64_t link_id);
  std::uint64_t next_link_id() { return ++link_counter_; }
  bool is_known_source(const SourceKey& key) const { return known_source_nodes(key) > 0; }
  // How many known peers (running or configured dial loops, live or closed links, counted once
  // per address)
  // sit behind the source; nodes that share a host share its IP.
  std::size_t known_source_nodes(const SourceKey& key) const;
  NodeMetadata local_node_metadata() const;
  // A restarted peer (new instance id behind a known node id) clears its streaks and is
  // marked restarted until the node loop takes the mark at its link-up.
  void note_peer_instance(const Uuid& peer, const std::optional<Uuid>& instance);
  bool take_restarted(const Uuid& peer);

  // The forward breaker: an answered forward closes the peer's streak; a forward that timed
  // out with no inbound traffic since `sent_at` counts, and the second in a row disconnects
  // the peer (a wedged return path) unless the host stalled for 5 s or more meanwhile.
  void note_forward_answered(const Uuid& peer);
  void note_forward_timeout(const Uuid& peer, std::chrono::system_clock::time_point sent_at);
  const PeerTlsConfig& tls() const { return tls_; }
  const PeerTransportEvents& events() const { return events_; }
  boost::asio::any_io_executor executor() const { return executor_; }

 private:
  PeerTransport(boost::asio::any_io_executor executor, PeerTransportSettings settings, PeerTransportEvents events,
                PeerTlsConfig tls);
  boost::asio::awaitable<void> peer_accept_loop(std::shared_ptr<net::TcpAcceptor> acceptor);
  boost::asio::awaitable<DialResult<Uuid>> dial_tunnel(std::string address);
  boost::asio::awaitable<DialResult<Uuid>> finish_dial(std::shared_ptr<net::WebSocket> socket, crypto::Key32 key,
                                                      std::string address,
                                                      std::chrono::steady_clock::time_point deadline);
  void handle_send_outcome(const Uuid& peer, const std::optional<PeerSendError>& error, DeliveryPolicy policy,
                           bool broadcast);
  void send_awaitable(const Uuid& peer);
  void close_non_members();

  boost::asio::any_io_executor executor_;
  PeerTransportSettings settings_;
  PeerTransportEvents events_;
  PeerTlsConfig tls_;
  std::shared_ptr<PeerAdmission> admission_ = PeerAdmission::create();
  std::atomic<std::uint64_t> link_counter_ = 0;
  std::atomic<std::uint16_t> peer_port_ = 0;
  std::shared_ptr<net::TcpAcceptor> acceptor_;

  mutable std::shared_mutex pins_mutex_;  // held shared across a pin re-check and registration
  std::map<Uuid, IdentityPin> pins_;
  std::map<Uuid, crypto::Key32> conflicts_;

  mutable std::mutex links_mutex_;
  std::map<Uuid, PeerLink> links_;
  std::map<Uuid, PeerLink> closed_links_;
  std::map<Uuid, OverloadStamps> overload_history_;
  std::map<Uuid, OverloadStamps> link_reset_history_;  // under state_mutex_
  std::map<Uuid, NodeMetricsSample> peer_metrics_;
  std::map<Uuid, NodeStorageInfo> peer_storage_;

  mutable std::mutex state_mutex_;  // the smaller tables
  MembershipSet members_;
  std::set<Uuid> removed_;
  std::set<std::string> own_addresses_;
  std::set<std::string> pruned_addresses_;
  std::multiset<std::string> running_loops_;
  std::set<std::string> configured_dials_;
  std::map<std::string, std::uint32_t> membership_refusals_;
  std::map<std::string, std::chrono::steady_clock::time_point> identity_refusal_warnings_;
  std::map<std::string, Uuid> removed_addresses_;
  std::map<std::string, std::string> tunnel_relays_;
  std::vector<NodeCommand> own_node_commands_;
  std::shared_ptr<TunnelEndpoint> tunnel_endpoint_;
  std::weak_ptr<TunnelDialer> tunnel_dialer_;
  std::map<Uuid, std::chrono::system_clock::time_point> last_inbound_;
  std::map<Uuid, TimeoutStreak> streaks_;
  std::map<Uuid, Uuid> instances_;
  std::set<Uuid> restarted_;
  std::map<Uuid, TimeoutStreak> forward_streaks_;
  std::function<std::chrono::steady_clock::duration()> stall_;
  std::function<bool(const Uuid&)> may_control_;
  std::function<ClusterTokenView()> cluster_token_;
  Clock* clock_;
  std::atomic<bool> stopped_ = false;
};

// The closed copy of a link: the same record with fresh closed lanes, round-trip estimate and
// control, so that sends on it report Closed at once and nothing signalled on the old link
// reaches it.
PeerLink close_peer_link(PeerLink link);
// Whether the link designates the connection source: its address names the source's IP, or
// the source is the tunnel endpoint the peer announced.
bool link_matches_source(const PeerLink& link, const SourceKey& source);
// A text frame that is not UTF-8, or bytes the pre-auth reader refused.
bool is_malformed_frame_error(const net::error_code& ec);
// The live links whose peer is not an admitted member under its link's key.
std::vector<PeerLink> non_member_links(const std::map<Uuid, PeerLink>& links, const MembershipSet& members);

// The warning a link logs (once a minute) for frames it cannot decode.
RateLimitedWarning version_skew_warning(const std::string& label, const std::optional<std::string>& version);
// This build's platform text.
std::string_view node_platform();
// The address an inbound link is known by: the source IP and the port the hello announced;
// empty when it announced none.
std::string advertised_peer_address(const net::TcpEndpoint& source, std::optional<std::uint16_t> peer_port);
std::string tunnel_address(std::string_view endpoint_id);
std::optional<std::string> tunnel_endpoint_of(std::string_view address);
// "{display_name} ({node id})", or the node id alone.
std::string link_label(const Uuid& node_id, const NodeMetadata& metadata);
// TCP_NODELAY and keep-alive (30 s idle, 10 s between probes, 10 probes); failures are DEBUG.
void configure_peer_socket(net::TcpSocket& socket);
// The answer to a plaintext HTTP request on the peer port.
std::string upgrade_required_reply();
// The hello phase's text for a JSON reader error: its category and column.
std::string hello_parse_reason(const Error& error);

}  // namespace wendro::cluster
