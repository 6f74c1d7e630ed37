#pragma once
// The cluster node: this daemon's membership in a cluster at run time. It owns the peer
// transport, the replicated state and its replication, the replies it still expects from
// peers, the local output subscriptions and the node event channel to the cluster bridge.
//
// Two tasks serve it: the event loop (`run_node_events`) takes one link event or peer message
// at a time and runs the node's reaction to completion (control gate, state change, replies,
// node events); the streaming worker (`run_stream_worker`) applies terminal output and input,
// so that they never wait behind the loop.

#include <chrono>
#include <map>
#include <memory>
#include <functional>
#include <mutex>
#include <optional>
#include <set>
#include <shared_mutex>
#include <string>
#include <vector>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>

#include "cluster/node/bounded_channel.hpp"
#include "cluster/node/node_events.hpp"
#include "cluster/node/node_queues.hpp"
#include "cluster/node/remote/output_broadcast.hpp"
#include "cluster/node/forward/pending.hpp"
#include "protocol/cluster/cluster_info.hpp"
#include "protocol/cluster/membership.hpp"
#include "protocol/fs/file_change_batch.hpp"
#include "protocol/node/node_metrics.hpp"
#include "util/clock.hpp"
#include "util/error.hpp"
#include "util/uuid.hpp"

namespace wendro {
struct NodeCommand;
}
namespace wendro::peer_message {
struct PeerUpdateNodeDefaults;
}

namespace wendro::cluster {

// Held by pointer: the files that reach into them include their headers.
class PeerTransport;
class ClusterState;
class Replicator;
struct PeerTransportSettings;
struct PeerTransportEvents;
struct SessionOwnerLookup;

inline constexpr std::size_t kPtyInputCapacity = 1024;
inline constexpr std::chrono::seconds kForwardTimeout{30};
inline constexpr std::uint8_t kForwardHops = 4;

// Terminal input from a peer, on its way to the daemon's input applier.
struct PtyInputItem {
  Uuid session_id;
  std::string data;
  std::string connection_id;
  Uuid sender;
};
using PtyInputChannel = BoundedChannel<PtyInputItem>;

struct ClusterNodeOptions {
  Clock* clock = nullptr;  // none: the real clock
  std::vector<PeerEntry> configured_peers;
  std::size_t event_capacity = kNodeEventCapacity;
};

class ClusterNode : public std::enable_shared_from_this<ClusterNode> {
 public:
  // The node, its queues and its transport (whose events feed the queues). Nothing runs until
  // `start`.
  static Result<std::shared_ptr<ClusterNode>> create(boost::asio::any_io_executor executor,
                                                     PeerTransportSettings settings, ClusterNodeOptions options = {});
  ~ClusterNode();

  // Starts the event loop and the streaming worker.
  void start();
  // Closes the queues and the event sender and stops the transport; the tasks end.
  void stop();
  // Called once by `stop` (at once when the node stopped already): how tasks that wait on
  // something else than the node's own queues learn that it is gone.
  void on_stop(std::function<void()> stopped);

  const Uuid& node_id() const { return node_id_; }
  PeerTransport& transport() { return *transport_; }
  std::shared_ptr<PeerTransport> transport_handle() const { return transport_; }
  ClusterState& state() { return *state_; }
  std::shared_ptr<ClusterState> state_handle() const { return state_; }
  Replicator& replicator() { return *replicator_; }
  Clock& clock() const { return *clock_; }
  NodeQueues& queues() { return queues_; }
  // A membership change merged from a peer and not announced yet (the event loop's alone).
  bool membership_unannounced() const { return membership_unannounced_; }
  void set_membership_unannounced(bool unannounced) { membership_unannounced_ = unannounced; }
  // The bridge's end of the node event channel.
  NodeEventChannel& events() { return *events_; }
  PendingForwards& pending_forwards() { return pending_forwards_; }
  PendingAcks& pending_acks() { return pending_acks_; }
  const std::vector<PeerEntry>& configured_peers() const { return options_.configured_peers; }

  // Hands one event to the bridge, waiting for room; dropped silently when the bridge is gone.
  boost::asio::awaitable<void> raise(NodeEvent event);

  // Asks the loop to start anti-entropy with every linked peer; waits while 16 requests queue.
  boost::asio::awaitable<void> trigger_anti_entropy();

  // A session ended for good here: dropped from the state with a removal mark (the larger of
  // `generation` and any recorded one), then every linked peer is told.
  boost::asio::awaitable<void> remove_session(Uuid session_id, std::uint64_t generation);

  // Whether a whole-workspace pull for the agent may go out now (at most one per 30 s per
  // agent); true notes it as sent.
  bool note_workspace_pull(const Uuid& agent_id);

  // The owner of a session as the replicated state records it.
  SessionOwnerLookup session_owner(const Uuid& session_id) const;

  // Forwards one client request (JSON text) to `peer` and waits for the owner's answer.
  boost::asio::awaitable<Result<std::string>> forward_to_peer(Uuid peer, std::string payload,
                                                              std::chrono::steady_clock::duration timeout);
  boost::asio::awaitable<Result<std::string>> forward_request(Uuid peer, std::string payload) {
    return forward_to_peer(peer, std::move(payload), kForwardTimeout);
  }

  // Remote output: a local subscription to a session's output, streamed by its owner.
  struct OutputSubscription {
    Uuid subscriber_id;
    OutputReceiver receiver;
  };
  boost::asio::awaitable<Result<OutputSubscription>> subscribe_remote_output(std::optional<std::uint64_t> from_seq,
                                                                              Uuid session_id, Uuid owner);
  // One chunk into a local subscription; false when the id is unknown or nobody reads it.
  bool deliver_local_output(const Uuid& subscriber_id, std::uint64_t seq, std::string data);
  // The same for a chunk a peer streamed: taken only from the owner the subscription asked.
  bool deliver_peer_output(const Uuid& sender, const Uuid& subscriber_id, std::uint64_t seq, std::string data);
  // Ends a local subscription and tells every linked peer, in a task of its own (each peer
  // may take up to the awaitable limit; a connection's clean-up never waits for that).
  void unsubscribe_remote_output(const Uuid& subscriber_id);
  bool has_output_subscription(const Uuid& subscriber_id) const;
  // Ends every local subscription to the session: each gets `text` at `seq` as its last chunk
  // and is removed. The number of them whose chunk reached a reader.
  std::size_t end_output_subscriptions_of(const Uuid& session_id, std::uint64_t seq, const std::string& text);

  // Remote project-file watches: a local watch of a project another node serves, under a
  // subscriber id. `deliver` takes each batch of changes that node relays; `close` ends the
  // local watch's channel when the subscription goes.
  struct ProjectFileSink {
    std::function<void(FileChangeBatch)> deliver;
    std::function<void()> close;
  };
  // Records the subscriber and asks `owner` to relay the project's changes to it; the send's
  // error (the entry removed again) when the owner cannot be reached.
  boost::asio::awaitable<Result<void>> subscribe_project_files(Uuid subscriber_id, Uuid project_id, Uuid owner,
                                                               ProjectFileSink sink);
  // One relayed batch: taken only from the node the subscription asked; false otherwise.
  bool deliver_project_files(const Uuid& sender, const Uuid& subscriber_id, FileChangeBatch changes);
  // Ends a subscription: its entry goes (closing its channel), the bridge is told to stop a
  // watcher it runs for the id, and every linked peer is told in turn (each send awaited, its
  // outcome ignored), since the subscriber does not keep which node served it.
  boost::asio::awaitable<void> unsubscribe_project_files(Uuid subscriber_id);
  bool has_project_file_subscription(const Uuid& subscriber_id) const;

  // Terminal input from peers: the applier takes the receiving side once.
  std::shared_ptr<PtyInputChannel> take_pty_input();
  std::shared_ptr<PtyInputChannel> pty_input() const { return pty_input_; }

  // The activity each peer last announced.
  std::optional<NodeActivity> peer_activity(const Uuid& peer) const;
  // How long ago that announcement arrived, on the node's clock.
  std::optional<std::chrono::steady_clock::duration> peer_activity_age(const Uuid& peer) const;
  void note_peer_activity(const Uuid& peer, NodeActivity activity);

  // The cluster as this node sees it: itself and every peer the transport knows, linked first.
  // Only reads; never fails.
  ClusterInfo cluster_info() const;
  // The nodes with an update in progress (shown in the snapshot).
  void set_update_in_progress(const Uuid& node, bool in_progress);

  // This node's display name as a controlling peer set it.
  std::optional<std::string> display_name() const;
  void set_display_name(std::optional<std::string> name);

 private:
  ClusterNode(Uuid node_id, ClusterNodeOptions options);
  PeerTransportEvents transport_events();

  Uuid node_id_;
  ClusterNodeOptions options_;
  Clock* clock_;
  std::shared_ptr<PeerTransport> transport_;
  std::shared_ptr<ClusterState> state_;
  std::shared_ptr<Replicator> replicator_;
  NodeQueues queues_;
  std::shared_ptr<NodeEventChannel> events_;
  PendingForwards pending_forwards_;
  PendingAcks pending_acks_;
  std::shared_ptr<PtyInputChannel> pty_input_ = std::make_shared<PtyInputChannel>(kPtyInputCapacity);
  bool pty_input_taken_ = false;
  bool membership_unannounced_ = false;

  mutable std::shared_mutex subscriptions_mutex_;
  std::mutex stop_mutex_;
  bool stopped_ = false;
  std::vector<std::function<void()>> on_stop_;
  struct OutputEntry {
    std::shared_ptr<OutputBroadcast> channel;
    Uuid owner;  // the node asked to stream it
    Uuid session_id;
  };
  std::map<Uuid, OutputEntry> output_subscriptions_;
  struct ProjectFileEntry {
    ProjectFileSink sink;
    Uuid owner;
  };
  std::map<Uuid, ProjectFileEntry> project_file_subscribers_;  // under subscriptions_mutex_

  mutable std::mutex mutex_;  // the small tables below
  std::map<Uuid, std::pair<NodeActivity, std::chrono::steady_clock::time_point>> peer_activity_;
  std::optional<std::string> display_name_;
  std::set<Uuid> updates_in_progress_;
  std::map<Uuid, std::chrono::steady_clock::time_point> recent_workspace_pulls_;
  bool started_ = false;
};

// The event loop and the streaming worker; each holds a share of the node while it runs.
boost::asio::awaitable<void> run_node_events(std::shared_ptr<ClusterNode> node);
boost::asio::awaitable<void> run_stream_worker(std::shared_ptr<ClusterNode> node);

// One peer message, through the control gate, to its handler.
boost::asio::awaitable<void> apply_peer_message(std::shared_ptr<ClusterNode> node, Uuid from, PeerMessage message);
// The gate: the message when `from` may make this node do what it asks; none when refused
// (and answered, for the kinds whose refusal has an answer).
boost::asio::awaitable<std::optional<PeerMessage>> check_peer_control(ClusterNode& node, PeerMessage message, Uuid from);

// Tells `requester` that this node does not serve the session (raised locally when the
// requester is this node).
boost::asio::awaitable<void> report_missing_session(std::shared_ptr<ClusterNode> node, Uuid requester, Uuid session_id);

// Membership records from a peer: merged; a change is left for the event loop to announce once
// no other peer's batch waits behind it (`announce_membership_when_due`).
boost::asio::awaitable<void> handle_peer_membership(std::shared_ptr<ClusterNode> node, Uuid from,
                                                    std::vector<::wendro::MemberRecord> records);
// The node's records, to the bridge (an event) and to every peer.
boost::asio::awaitable<void> announce_membership(std::shared_ptr<ClusterNode> node);
// The announcement of merged changes, once no membership batch is queued: as a cluster forms,
// every peer sends its whole set and most batches change something, so one announcement after
// the burst stands for all of them (each would otherwise go to every peer again).
boost::asio::awaitable<void> announce_membership_when_due(std::shared_ptr<ClusterNode> node);
// Sets a node's command list: this node's is stored, raised for the bridge to save and
// announced to every peer; another node's is sent to it (its send error is the result, and
// nothing changes here).
boost::asio::awaitable<Result<void>> set_node_commands(std::shared_ptr<ClusterNode> node, Uuid target,
                                                       std::vector<NodeCommand> commands);

// This node's defaults for new sessions: for this node the bridge applies the fields present
// (an empty text clears one), saves them and announces the result; another node's are sent to
// it as they are (its send error is the result, and nothing changes here).
boost::asio::awaitable<Result<void>> set_node_defaults(std::shared_ptr<ClusterNode> node, Uuid target,
                                                       peer_message::PeerUpdateNodeDefaults defaults);

// A controlling peer renamed this node: stored, raised, and announced to every peer.
boost::asio::awaitable<void> rename_self(std::shared_ptr<ClusterNode> node, std::optional<std::string> name);

}  // namespace wendro::cluster
