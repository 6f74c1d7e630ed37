#pragma once
// The one shared object behind every piece of factory work in a daemon: the loop and its tick,
// the request handler and the board publisher hold it. It keeps no business rules: the store,
// this node's id, the wake-up signals, the runs a request works on now, and the small maps the
// tick fills and the dispatcher reads. Nothing in it is persisted: after a restart every map
// starts empty.

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>

#include "daemon/db/engine/database.hpp"
#include "util/async/single_wake.hpp"
#include "protocol/agent/providers/provider.hpp"
#include "protocol/factory/board.hpp"
#include "protocol/factory/item.hpp"
#include "protocol/notification/notification_record.hpp"
#include "util/error.hpp"
#include "util/timestamp.hpp"
#include "util/uuid.hpp"

namespace wendro::daemon {
template <class T>
class Broadcast;
}  // namespace wendro::daemon

namespace wendro::factory {

class RecordCaches;
struct RunForgeAccess;  // daemon/factory/forge/run_access.hpp

// A factory share's node snapshots, as they changed (an empty list: the share brings none now).
struct SharedSnapshotsUpdate {
  Uuid share_id;
  std::vector<FactorySnapshot> snapshots;
};

// A stored factory record, as the engine hands it on to the other nodes.
using FactoryChange = std::variant<FactoryProject, FactoryProjectBoard, FactoryCard, FactoryCardEntry, FactoryDefaults>;

inline constexpr std::string_view kNoStore = "factory storage is unavailable";
inline constexpr std::uint32_t kRunCapacity = 8;  // runs that hold an agent, per node

class FactoryEngine {
 public:
  struct Options {
    db::DatabaseHandle store;  // none: every accessor fails with kNoStore
    std::filesystem::path factory_dir;
    std::optional<Uuid> node_id;  // none: every project and account is local
  };
  explicit FactoryEngine(Options options);

  // The store, or kNoStore.
  Result<db::Database*> store() const;
  const std::optional<Uuid>& node_id() const { return node_id_; }
  // What a card's claim names: this node's id, the nil id on a node without one.
  Uuid claim_id() const { return node_id_.value_or(Uuid{}); }
  // Whether `node` is this node (always, on a node without an id).
  bool is_this_node(const Uuid& node) const { return !node_id_ || *node_id_ == node; }
  const std::filesystem::path& factory_dir() const { return factory_dir_; }
  // The parsed copies of the stored records (engine/record_cache.hpp).
  RecordCaches& record_caches() const { return *record_caches_; }

  // --- Runs a request or a step works on now: one at a time per id.
  bool try_mark_inflight(const Uuid& run_id) const;
  void clear_inflight(const Uuid& run_id) const;
  bool inflight(const Uuid& run_id) const;
  // An agent whose turn ended while one of its runs was marked: looked at again once a mark
  // is let go (the run's new turn may only be stored after the agent took it).
  void defer_idle_agent(const Uuid& agent_id) const;

  // --- Wake-ups: the loop runs its next tick; the publisher sends the board.
  async::SingleWake& wake() const { return wake_; }
  async::SingleWake& board_changed() const { return board_changed_; }
  void wake_factory() const {
    board_changed_.notify();
    wake_.notify();
  }
  // The daemon stops: the loop and the publisher end after their current pass.
  void stop();
  // Run once by stop(): the tasks beside the loop end with it.
  void on_stop(std::function<void()> hook);
  bool stopping() const { return stopping_; }

  // --- Holds and releases of holds, one at a time (a blocking lock: nothing awaits under it),
  // and the holds last seen on each card, which only the holder of `hold_lock` touches.
  std::unique_lock<std::mutex> hold_lock() const { return std::unique_lock(hold_mutex_); }
  std::map<Uuid, FactoryHold>& held_cards() const { return held_cards_; }
  // Whether a holder still exists on this node; none bound: this node cannot tell.
  struct HolderChecks {
    std::function<bool(const Uuid&)> agent_exists;
    std::function<bool(const Uuid&)> session_running;
  };
  void bind_holder_checks(HolderChecks checks);
  HolderChecks holder_checks() const;

  // --- What the tick learns of each project's rules, read by the dispatcher.
  struct ProjectLimits {
    std::uint32_t max_open_prs = 3;
    std::optional<std::int64_t> daily_limit_micros;
  };
  void set_project_limits(const Uuid& project_id, ProjectLimits limits) const;
  std::map<Uuid, ProjectLimits> project_limits() const;
  // When the tick last loaded a project's rules: the project's and the settings' stamps.
  using RulesStamp = std::pair<Timestamp, Timestamp>;
  std::optional<RulesStamp> rules_loaded_at(const Uuid& project_id) const;
  void note_rules_loaded(const Uuid& project_id, RulesStamp stamp) const;
  // Forgets every project's stamp, so the next pass reads each project's rules afresh (after a
  // rule file, the factory settings or a company changed outside the stamps), and every
  // repository's rules the intake kept: each clear moves the generation on, and the intake
  // uses only what it kept under the current one.
  void clear_intake_cache() const;
  std::uint64_t intake_cache_generation() const { return intake_generation_.load(); }
  // A project whose rules failed to load at `updated_at`; true the first time for that stamp.
  bool mark_harness_blocked(const Uuid& project_id, Timestamp updated_at) const;
  void clear_harness_blocked(const Uuid& project_id) const;
  std::map<Uuid, Timestamp> harness_blocked() const;
  // The dispatcher's weighted counters, kept from pass to pass.
  std::map<Uuid, std::int64_t>& counters_locked(std::unique_lock<std::mutex>& lock) const;

  // --- The forge accounts of the node's configuration, as the factory needs them.
  struct ForgeAccount {
    enum class Kind : std::uint8_t { Github, AzureDevops, Gitlab } kind = Kind::Github;
    Uuid id;
    std::string name;
    bool browse_only = false;
    Uuid host_node_id;
    // What it works in: its organisation or user (GitHub), its group (GitLab), each at most one,
    // or its organisations (Azure DevOps).
    std::vector<std::string> work_scope;
  };
  // In the order GitHub, Azure DevOps, GitLab; none until bound.
  void bind_forge_accounts(std::function<std::vector<ForgeAccount>()> accounts);
  std::vector<ForgeAccount> forge_accounts() const;

  // --- Feature flags: off until bound (set once, at start-up).
  void bind_flags(std::function<bool(std::string_view)> flag_on);
  bool flag_on(std::string_view name) const;

  // --- The board clients follow: the publisher hands the text of each new factory_board
  // message to `board_sink`.
  using BoardSink = std::function<void(std::shared_ptr<const std::string>)>;
  void bind_board_sink(BoardSink sink);
  void publish_board(std::shared_ptr<const std::string> board) const;
  // A new card journal entry, announced to the clients once it is stored.
  void bind_entry_sink(std::function<void(const FactoryCardEntry&)> sink);
  void announce_entry(const FactoryCardEntry& entry) const;

  // --- What other nodes show of their factories, kept until the daemon stops: the latest
  // snapshot each peer sent of itself, and the snapshots each factory share brings in.
  void keep_remote_snapshot(FactorySnapshot snapshot) const;
  std::vector<FactorySnapshot> remote_snapshots() const;  // in node id order
  // A non-empty list replaces the share's snapshots, an empty one drops them; whether the
  // share's list differs from the one kept before ("factory shared snapshots lock"). `given_by`
  // is the peer that passed the list on; none: this node's own link to the share's home.
  bool keep_shared_snapshots(const Uuid& share_id, std::vector<FactorySnapshot> snapshots,
                             std::optional<Uuid> given_by = std::nullopt) const;
  std::vector<FactorySnapshot> shared_snapshots() const;  // in share id order, then as sent
  // One per share kept, in share id order; with `own_only`, those this node's own links brought.
  std::vector<SharedSnapshotsUpdate> shared_snapshot_lists(bool own_only = false) const;
  // Drops every list the peer passed on; the shares whose lists went.
  std::vector<Uuid> drop_shared_snapshots_from(const Uuid& peer) const;
  // Each change of a share's snapshots (32 deep, no receiver kept): the task that tells the
  // peers subscribes (engine/peer_snapshots.hpp).
  const daemon::Broadcast<SharedSnapshotsUpdate>& share_updates() const { return *share_updates_; }
  // This node's snapshot goes to the peers through the sink (bound only in a cluster).
  void bind_snapshot_sink(std::function<void(const FactorySnapshot&)> sink);
  bool sends_snapshots() const;
  // Hands the snapshot to the sink; with `only_changed`, not when it equals the last one sent.
  void send_snapshot(const FactorySnapshot& snapshot, bool only_changed) const;

  // --- Each project's stage pipeline as its rules last loaded, for the snapshot; true when it
  // changed.
  bool set_pipeline(const Uuid& project_id, std::vector<FactoryStageDef> stages) const;
  std::vector<FactoryPipeline> pipelines() const;  // in project id order

  // --- Every stored project, board, card, journal entry and settings record goes to the sink,
  // which returns at once (bound once at start-up, in a cluster; unbound: dropped).
  void bind_change_sink(std::function<void(FactoryChange)> sink);
  void publish_change(FactoryChange change) const;

  // --- The owner's notifications: stored and delivered by the sink, which returns at once.
  void bind_notification_sink(std::function<void(NotificationRecord)> sink);
  // Kind "factory_waiting_owner" and the like; titled "{repo}: {run title}".
  void notify_owner(std::string_view kind, const FactoryItem& run, std::string message) const;

  // --- The agents of runs, as the agent layer answers for them (unbound: no agent is reached).
  struct AgentTurns {
    // Starts the agent's next turn with `text`; fails when the agent layer refuses it.
    std::function<boost::asio::awaitable<Result<void>>(Uuid agent_id, std::string text)> send;
    // Creates the agent of a run, working in `folder` as the OS account `run_as`; its id.
    struct NewAgent {
      std::string title;
      std::filesystem::path folder;
      std::string run_as;
      Uuid project_id;
      AgentProvider provider = AgentProvider::Claude;
      std::optional<std::string> model;
    };
    std::function<boost::asio::awaitable<Result<Uuid>>(NewAgent agent)> create;
    // Whether the agent's last turn, as its transcript shows it, was cut off.
    std::function<bool(AgentProvider provider, const std::vector<std::string>& lines)> cut_off;
    // Ends the agent's running turn.
    std::function<boost::asio::awaitable<Result<void>>(Uuid agent_id)> interrupt;
    // Drops the agent's provider conversation: its next turn starts a fresh one.
    std::function<boost::asio::awaitable<Result<void>>(Uuid agent_id)> start_fresh;
    // Whether the agent's turn waits for its plan's usage limit to reset.
    std::function<bool(const Uuid& agent_id)> waits_for_usage_reset;
  };
  void bind_agent_turns(AgentTurns turns);
  AgentTurns agent_turns() const;
  // Whether the context guard should look at a run's running turn now: at most every 25 s a run.
  bool context_look_due(const Uuid& item_id, Timestamp now) const;
  // Agents whose turn ended since the loop last looked; each wakes the loop.
  void note_agent_idle(const Uuid& agent_id) const;
  std::vector<Uuid> take_idle_agents() const;

  // --- What forge projects' runs reach their forge with (bound once at start-up; none: a
  // forge project's run has no forge on this node).
  void bind_run_forge(std::shared_ptr<const RunForgeAccess> access);
  std::shared_ptr<const RunForgeAccess> run_forge_access() const;

  // --- Where the engine's background work runs (set once by start_factory; none before).
  void bind_executor(boost::asio::any_io_executor executor);
  std::optional<boost::asio::any_io_executor> executor() const;

  // --- Done cards stored without a summary since the tick last wrote summaries (true at start).
  void note_unsummarized_done() const { unsummarized_done_ = true; }
  bool take_unsummarized_done() const { return unsummarized_done_.exchange(false); }

  // --- Owner-step scripts running now, one per card ("factory step lock").
  bool try_mark_step(const Uuid& card_id) const;
  void clear_step(const Uuid& card_id) const;
  bool step_running(const Uuid& card_id) const;
  // The security audit log; none bound: entries are dropped.
  void bind_audit(std::function<void(std::string_view event, const std::string& detail)> audit);
  void audit(std::string_view event, const std::string& detail) const;

  // --- Ledger mail of company runs, waiting for the company code to deliver it.
  struct LedgerMail {
    std::string to;
    std::string text;
    Uuid item_id;
    // The company: a forge project's organisation on its account, or the folder project itself.
    std::optional<Uuid> account_id;
    std::string organization;
    std::optional<Uuid> project_id;
  };
  void add_ledger_mail(std::vector<LedgerMail> mail) const;
  std::vector<LedgerMail> take_ledger_mail() const;

 private:
  db::DatabaseHandle store_;
  std::filesystem::path factory_dir_;
  std::optional<Uuid> node_id_;
  std::shared_ptr<RecordCaches> record_caches_;
  std::atomic<bool> stopping_{false};
  mutable std::atomic<bool> unsummarized_done_{true};
  mutable async::SingleWake wake_;
  mutable async::SingleWake board_changed_;

  mutable std::mutex hold_mutex_;
  mutable std::map<Uuid, FactoryHold> held_cards_;
  HolderChecks holder_checks_;
  mutable std::mutex inflight_mutex_;  // "factory inflight lock"
  mutable std::set<Uuid> inflight_;
  mutable std::mutex limits_mutex_;  // "factory open pull limits lock" and "factory daily limits lock"
  mutable std::map<Uuid, ProjectLimits> limits_;
  mutable std::map<Uuid, std::pair<Timestamp, Timestamp>> rules_loaded_;
  mutable std::atomic<std::uint64_t> intake_generation_{0};
  mutable std::mutex harness_mutex_;  // "factory harness blocked lock"
  mutable std::map<Uuid, Timestamp> harness_blocked_;
  mutable std::mutex counters_mutex_;  // "factory counters lock"
  mutable std::map<Uuid, std::int64_t> counters_;
  mutable std::mutex bound_mutex_;
  std::function<bool(std::string_view)> flag_on_;
  std::function<std::vector<ForgeAccount>()> forge_accounts_;
  BoardSink board_sink_;
  std::function<void(const FactoryCardEntry&)> entry_sink_;
  std::function<void(NotificationRecord)> notification_sink_;
  std::function<void(FactoryChange)> change_sink_;
  AgentTurns agent_turns_;
  std::shared_ptr<const RunForgeAccess> run_forge_;
  std::vector<std::function<void()>> stop_hooks_;
  mutable std::mutex steps_mutex_;  // "factory step lock"
  mutable std::set<Uuid> steps_;
  std::function<void(std::string_view, const std::string&)> audit_;
  std::optional<boost::asio::any_io_executor> executor_;
  mutable std::mutex idle_mutex_;
  mutable std::vector<Uuid> idle_agents_;
  mutable std::map<Uuid, Timestamp> context_looks_;  // under idle_mutex_
  mutable std::vector<Uuid> deferred_idle_;
  mutable std::mutex remote_mutex_;  // "factory remote snapshots lock"
  mutable std::map<Uuid, FactorySnapshot> remote_snapshots_;
  mutable std::mutex shared_mutex_;  // "factory shared snapshots lock"
  struct KeptShareList {
    std::vector<FactorySnapshot> snapshots;
    std::optional<Uuid> given_by;  // none: this node's own link
  };
  mutable std::map<Uuid, KeptShareList> shared_snapshots_;
  std::shared_ptr<daemon::Broadcast<SharedSnapshotsUpdate>> share_updates_;
  std::function<void(const FactorySnapshot&)> snapshot_sink_;
  mutable std::mutex sent_mutex_;
  mutable std::optional<FactorySnapshot> last_sent_;
  mutable std::mutex pipelines_mutex_;  // "factory pipelines lock"
  mutable std::map<Uuid, std::vector<FactoryStageDef>> pipelines_;
  mutable std::mutex ledger_mutex_;  // "company ledger mail lock"
  mutable std::vector<LedgerMail> ledger_mail_;
};

// A new engine with every map empty and nothing bound.
std::shared_ptr<FactoryEngine> new_factory_engine(FactoryEngine::Options options);
// Hands a stored record to the engine's change sink (dropped while none is bound).
inline void publish_change(const FactoryEngine& engine, FactoryChange change) { engine.publish_change(std::move(change)); }
// The engine's store, or "factory storage is unavailable".
inline Result<db::Database*> factory_store(const FactoryEngine& engine) { return engine.store(); }

}  // namespace wendro::factory
