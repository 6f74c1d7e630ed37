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
#include <boost/asio/ip/tcp.hpp>

#include "cluster/admission/peer_admission.hpp"
#include "cluster/link/peer_link.hpp"
#include "cluster/link/peer_tls.hpp"
#include "cluster/link/timeout_streak.hpp"
#include "cluster/membership/membership_set.hpp"
#include "cluster/wire/rate_limited_warning.hpp"
#include "protocol/peer_message/link.hpp"
#include "protocol/peer_message/peer_message.hpp"
#include "util/error.hpp"
#include "util/identity/node_identity.hpp"

namespace wendro::cluster {

inline constexpr std::chrono::seconds kHandshakeDeadline{10};
inline constexpr std::chrono::seconds kDialTimeout{30};
inline constexpr std::chrono::seconds kPingPeriod{5};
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

enum class HelloVerdict { Accept, SelfConnection, NotMember, NilNodeId, RemovedNode, IdentityMismatch };

// What the transport tells its owner. Each may be empty; each is called on a link's executor.
struct PeerTransportEvents {
  std::function<void(const Uuid& peer, PeerMessage message)> message;
  std::function<void(const Uuid& peer)> connected;
  std::function<void(const Uuid& peer)> disconnected;
  std::function<void(const PinNotice&)> pinned;
  std::function<void(const IdentityConflictNotice&)> conflict;
};

struct PeerTransportSettings {
  Uuid node_id;
  identity::IdentityKeyPair identity;
  Uuid instance_id;
  NodeMetadata metadata;  // this node's, announced in hellos and acceptances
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
  // Signs and stores a record for `node_id` issued by this node.
  MemberRecord record_membership(const Uuid& node_id, const crypto::Key32& identity, bool admitted);
  // Merges a peer's records; closes the links of nodes that stopped being members.
  std::size_t apply_membership_and_prune_links(const std::vector<MemberRecord>& records);
  MembershipSet membership() const;
  void set_removed(std::set<Uuid> removed);
  std::optional<IdentityPin> pinned_identity(const Uuid& node_id) const;
  // Replaces pins; the link of a peer whose pin changed is closed.
  void update_identity_pins(const std::map<Uuid, IdentityPin>& pins);
  // Addresses of dial loops: their sources are known at the peer port.
  void add_known_address(std::string address);
  void set_stall_signal(std::function<std::chrono::steady_clock::duration()> stall);
  // Whether `node_id` may act on this node; none: every member may.
  void set_may_control(std::function<bool(const Uuid&)> may_control);

  // The peer port: binds and starts accepting; the bound port.
  Result<std::uint16_t> listen(const boost::asio::ip::tcp::endpoint& at);
  std::uint16_t peer_port() const { return peer_port_; }
  // Stops accepting and closes every link.
  void stop();

  // One dial: TCP, TLS, the upgrade and the hello; the peer's node id once the link runs.
  boost::asio::awaitable<Result<Uuid>> dial_peer(std::string address);

  // Links.
  std::vector<Uuid> linked_peers() const;
  std::optional<PeerLink> link_of(const Uuid& peer) const;
  boost::asio::awaitable<Result<void>> send_to_peer(Uuid peer, PeerMessage message);
  // One message to every linked peer, encoded once; per-peer failures are logged.
  boost::asio::awaitable<void> broadcast_to_peers(PeerMessage message);
  // Ends a peer's link at once; the next link starts from a fresh state exchange.
  void disconnect_for_overload(const Uuid& peer);
  std::shared_ptr<PeerAdmission> admission() const { return admission_; }
  std::optional<std::chrono::system_clock::time_point> last_inbound(const Uuid& peer) const;

  // The pieces below are the link's own, public for the files that implement it.
  HelloVerdict admit_peer_hello(const Uuid& node_id, const crypto::Key32& presented);
  void record_pin_notice(const PinNotice& n);
  // First contact pins `key` for the node; false when another key is pinned.
  bool check_identity_pin(const Uuid& node_id, const crypto::Key32& key);
  // Registers a link built by either side; false when it skipped registration.
  bool register_link(const PeerLink& link, const char* direction);
  // Starts the link's writer and I/O tasks.
  void start_link_tasks(std::shared_ptr<net::WebSocket> socket, PeerLink link, const char* direction,
                        std::string label, std::optional<std::string> version);
  // The end of a link's I/O task.
  void link_ended(const Uuid& peer, std::uint64_t link_id, const char* direction);
  void note_inbound(const Uuid& peer);
  std::uint64_t next_link_id() { return ++link_counter_; }
  bool is_known_source(const SourceKey& key) const;
  NodeMetadata local_node_metadata() const;
  // A restarted peer (new instance id behind a known node id) clears its streaks.
  void note_peer_instance(const Uuid& peer, const std::optional<Uuid>& instance);
  const PeerTlsConfig& tls() const { return tls_; }
  const PeerTransportEvents& events() const { return events_; }
  boost::asio::any_io_executor executor() const { return executor_; }

 private:
  PeerTransport(boost::asio::any_io_executor executor, PeerTransportSettings settings, PeerTransportEvents events,
                PeerTlsConfig tls);
  boost::asio::awaitable<void> run_peer_accept_loop(std::shared_ptr<boost::asio::ip::tcp::acceptor> acceptor);
  void send_awaitable(const Uuid& peer);
  void clear_timeout_streak(const Uuid& peer);
  void close_non_members();

  boost::asio::any_io_executor executor_;
  PeerTransportSettings settings_;
  PeerTransportEvents events_;
  PeerTlsConfig tls_;
  std::shared_ptr<PeerAdmission> admission_ = PeerAdmission::create();
  std::atomic<std::uint64_t> link_counter_ = 0;
  std::atomic<std::uint16_t> peer_port_ = 0;
  std::shared_ptr<boost::asio::ip::tcp::acceptor> acceptor_;

  mutable std::shared_mutex pins_mutex_;  // held shared across a pin re-check and registration
  std::map<Uuid, IdentityPin> pins_;
  std::map<Uuid, crypto::Key32> conflicts_;

  mutable std::mutex links_mutex_;
  std::map<Uuid, PeerLink> links_;
  std::map<Uuid, PeerLink> closed_links_;

  mutable std::mutex state_mutex_;  // the smaller tables
  MembershipSet members_;
  std::set<Uuid> removed_;
  std::vector<std::string> known_addresses_;
  std::map<Uuid, std::chrono::system_clock::time_point> last_inbound_;
  std::map<Uuid, TimeoutStreak> streaks_;
  std::map<Uuid, Uuid> instances_;
  std::function<std::chrono::steady_clock::duration()> stall_;
  std::function<bool(const Uuid&)> may_control_;
};

// The warning a link logs (once a minute) for frames it cannot decode.
RateLimitedWarning version_skew_warning(const std::string& label, const std::optional<std::string>& version);
// This build's platform text.
std::string_view node_platform();
// The address an inbound link is known by: the source IP and the port the hello announced;
// empty when it announced none.
std::string advertised_peer_address(const boost::asio::ip::tcp::endpoint& source, std::optional<std::uint16_t> peer_port);
std::string tunnel_address(std::string_view endpoint_id);
std::optional<std::string> tunnel_endpoint_of(std::string_view address);
// "{display_name} ({node id})", or the node id alone.
std::string link_label(const Uuid& node_id, const NodeMetadata& metadata);
// TCP_NODELAY and keep-alive (30 s idle, 10 s between probes, 10 probes); failures are DEBUG.
void configure_peer_socket(boost::asio::ip::tcp::socket& socket);
// The answer to a plaintext HTTP request on the peer port.
std::string upgrade_required_reply();
// The hello phase's text for a JSON reader error: its category and column.
std::string hello_parse_reason(const Error& error);

}  // namespace wendro::cluster
