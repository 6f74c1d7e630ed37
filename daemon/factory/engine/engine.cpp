/*
 * Holds the factory's shared in-memory state and the callbacks that other parts of the daemon bind
 * into it. Separate mutexes guard separate groups of fields, so work on one group does not wait
 * for another. The single callbacks are copied out under bound_mutex_ and called after it is
 * released, so they may call back into the engine; a later binding does not replace one already in
 * place. Idle agents and ledger mail collect in lists that a taker empties in one step, while runs
 * and card steps are marked in sets so that only one caller at a time gets each.
 */
#include "daemon/factory/engine/engine.hpp"

#include <algorithm>

#include "daemon/core/broadcast.hpp"
#include "daemon/factory/engine/record_cache.hpp"
#include "daemon/factory/log.hpp"

namespace wendro::factory {

FactoryEngine::FactoryEngine(Options options)
    : store_(std::move(options.store)), factory_dir_(std::move(options.factory_dir)), node_id_(options.node_id),
      record_caches_(std::make_shared<RecordCaches>()),
      share_updates_(std::make_shared<daemon::Broadcast<SharedSnapshotsUpdate>>("factory share updates", 32)) {}

// The pointer is borrowed and the engine keeps the database. An engine made without a store gives
// an error here, while its in-memory state still works.
Result<db::Database*> FactoryEngine::store() const {
  if (!store_) return fail(std::string(kNoStore));
  return store_.get();
}

void FactoryEngine::stop() {
  // Set before the hooks are taken. on_stop checks it under the lock that guards the swap, so a
  // hook is either in the list taken below or run at once by on_stop; in the other order one could
  // be added after the swap and never run.
  stopping_ = true;
  wake_factory();
  board_changed_.notify();
  std::vector<std::function<void()>> hooks;
  {
    std::lock_guard lock(bound_mutex_);
    hooks.swap(stop_hooks_);
  }
  // Called without the lock, so a hook may use the engine's bound callbacks or even call on_stop.
  // The swap left the list empty, so a second stop does not run the same hooks again.
  for (auto& hook : hooks) hook();
}

void FactoryEngine::on_stop(std::function<void()> hook) {
  {
    std::lock_guard lock(bound_mutex_);
    if (!stopping_) {
      stop_hooks_.push_back(std::move(hook));
      return;
    }
  }
  // The engine is already stopping, so the hook runs here on the caller's own thread, outside the
  // lock.
  hook();
}

bool FactoryEngine::try_mark_inflight(const Uuid& run_id) const {
  std::lock_guard lock(inflight_mutex_);
  // The insert tells whether the run was new, so the test and the mark are one step. Of two
  // callers racing for a run one gets true, and the mark then stays until clear_inflight.
  return inflight_.insert(run_id).second;
}

// Clearing any run's mark also moves all deferred idle agents back to the idle list, whichever run
// they belong to, and wakes the factory if there were any. The two locks are taken one after the
// other and never together, so they set no lock order.
void FactoryEngine::clear_inflight(const Uuid& run_id) const {
  {
    std::lock_guard lock(inflight_mutex_);
    inflight_.erase(run_id);
  }
  bool again = false;
  {
    std::lock_guard lock(idle_mutex_);
    for (const Uuid& agent : std::exchange(deferred_idle_, {})) {
      again = true;
      // An agent may have gone idle again since it was deferred; it is listed once.
      if (std::find(idle_agents_.begin(), idle_agents_.end(), agent) == idle_agents_.end()) idle_agents_.push_back(agent);
    }
  }
  if (again) wake_.notify();
}

bool FactoryEngine::inflight(const Uuid& run_id) const {
  std::lock_guard lock(inflight_mutex_);
  return inflight_.contains(run_id);
}

void FactoryEngine::set_project_limits(const Uuid& project_id, ProjectLimits limits) const {
  std::lock_guard lock(limits_mutex_);
  limits_.insert_or_assign(project_id, limits);
}

std::map<Uuid, FactoryEngine::ProjectLimits> FactoryEngine::project_limits() const {
  std::lock_guard lock(limits_mutex_);
  return limits_;
}

// Empty when no load was noted for the project, or when clear_intake_cache has since forgotten it.
std::optional<FactoryEngine::RulesStamp> FactoryEngine::rules_loaded_at(const Uuid& project_id) const {
  std::lock_guard lock(limits_mutex_);
  const auto at = rules_loaded_.find(project_id);
  if (at == rules_loaded_.end()) return std::nullopt;
  return at->second;
}

void FactoryEngine::note_rules_loaded(const Uuid& project_id, RulesStamp stamp) const {
  std::lock_guard lock(limits_mutex_);
  rules_loaded_.insert_or_assign(project_id, stamp);
}

void FactoryEngine::clear_intake_cache() const {
  std::lock_guard lock(limits_mutex_);
  rules_loaded_.clear();
  // The count goes up with each clear, so code that compares it before and after its work can tell
  // that a clear came between.
  intake_generation_.fetch_add(1);
}

// True when the block is news: the first for the project, or one with another time than the one
// kept. The same time again gives false. Any difference counts, not only a later time, and after
// clear_harness_blocked the same time is news again.
bool FactoryEngine::mark_harness_blocked(const Uuid& project_id, Timestamp updated_at) const {
  std::lock_guard lock(harness_mutex_);
  auto [at, added] = harness_blocked_.try_emplace(project_id, updated_at);
  if (added) return true;
  if (at->second == updated_at) return false;
  at->second = updated_at;
  return true;
}

void FactoryEngine::clear_harness_blocked(const Uuid& project_id) const {
  std::lock_guard lock(harness_mutex_);
  harness_blocked_.erase(project_id);
}

std::map<Uuid, Timestamp> FactoryEngine::harness_blocked() const {
  std::lock_guard lock(harness_mutex_);
  return harness_blocked_;
}

// Hands out the map itself along with the lock that guards it, so the reference may be used only
// while the caller holds that lock. The lock passed in must not already hold counters_mutex_: the
// new lock is taken before the old one is let go, and the call would wait for itself.
std::map<Uuid, std::int64_t>& FactoryEngine::counters_locked(std::unique_lock<std::mutex>& lock) const {
  lock = std::unique_lock(counters_mutex_);
  return counters_;
}

void FactoryEngine::bind_flags(std::function<bool(std::string_view)> flag_on) {
  std::lock_guard lock(bound_mutex_);
  if (!flag_on_) flag_on_ = std::move(flag_on);
}

bool FactoryEngine::flag_on(std::string_view name) const {
  std::function<bool(std::string_view)> read;
  {
    std::lock_guard lock(bound_mutex_);
    read = flag_on_;
  }
  // With no reader bound, every flag reads as off.
  return read && read(name);
}

void FactoryEngine::bind_forge_accounts(std::function<std::vector<ForgeAccount>()> accounts) {
  std::lock_guard lock(bound_mutex_);
  if (!forge_accounts_) forge_accounts_ = std::move(accounts);
}

std::vector<FactoryEngine::ForgeAccount> FactoryEngine::forge_accounts() const {
  std::function<std::vector<ForgeAccount>()> read;
  {
    std::lock_guard lock(bound_mutex_);
    read = forge_accounts_;
  }
  return read ? read() : std::vector<ForgeAccount>{};
}

void FactoryEngine::bind_holder_checks(HolderChecks checks) {
  std::lock_guard lock(bound_mutex_);
  // The pair is replaced only while both checks are empty, so the two callbacks come from one
  // binding and are not mixed.
  if (!holder_checks_.agent_exists && !holder_checks_.session_running) holder_checks_ = std::move(checks);
}

FactoryEngine::HolderChecks FactoryEngine::holder_checks() const {
  std::lock_guard lock(bound_mutex_);
  return holder_checks_;
}

void FactoryEngine::bind_board_sink(BoardSink sink) {
  std::lock_guard lock(bound_mutex_);
  if (!board_sink_) board_sink_ = std::move(sink);
}

// A board published before a sink is bound is dropped, not queued.
void FactoryEngine::publish_board(std::shared_ptr<const std::string> board) const {
  BoardSink sink;
  {
    std::lock_guard lock(bound_mutex_);
    sink = board_sink_;
  }
  if (sink) sink(std::move(board));
}

void FactoryEngine::bind_entry_sink(std::function<void(const FactoryCardEntry&)> sink) {
  std::lock_guard lock(bound_mutex_);
  if (!entry_sink_) entry_sink_ = std::move(sink);
}

void FactoryEngine::announce_entry(const FactoryCardEntry& entry) const {
  std::function<void(const FactoryCardEntry&)> sink;
  {
    std::lock_guard lock(bound_mutex_);
    sink = entry_sink_;
  }
  if (sink) sink(entry);
}

void FactoryEngine::bind_change_sink(std::function<void(FactoryChange)> sink) {
  std::lock_guard lock(bound_mutex_);
  if (!change_sink_) change_sink_ = std::move(sink);
}

void FactoryEngine::publish_change(FactoryChange change) const {
  std::function<void(FactoryChange)> sink;
  {
    std::lock_guard lock(bound_mutex_);
    sink = change_sink_;
  }
  if (sink) sink(std::move(change));
}

void FactoryEngine::bind_notification_sink(std::function<void(NotificationRecord)> sink) {
  std::lock_guard lock(bound_mutex_);
  if (!notification_sink_) notification_sink_ = std::move(sink);
}

void FactoryEngine::notify_owner(std::string_view kind, const FactoryItem& run, std::string message) const {
  std::function<void(NotificationRecord)> sink;
  {
    std::lock_guard lock(bound_mutex_);
    sink = notification_sink_;
  }
  // Without a sink no record is built and the message is dropped.
  if (!sink) return;
  NotificationRecord record;
  record.id = Uuid::v4().to_string();
  record.created_at_ms = Timestamp::now().unix_ms();
  record.kind = std::string(kind);
  if (node_id_) record.node_id = node_id_->to_string();
  record.title = run.repo + ": " + run.title;
  record.body = std::move(message);
  record.project_id = run.project_id.to_string();
  sink(std::move(record));
}

void FactoryEngine::bind_agent_turns(AgentTurns turns) {
  std::lock_guard lock(bound_mutex_);
  // As with the holder checks, the callbacks are bound together: one of them set is enough to
  // refuse a later binding.
  if (!agent_turns_.send && !agent_turns_.cut_off) agent_turns_ = std::move(turns);
}

FactoryEngine::AgentTurns FactoryEngine::agent_turns() const {
  std::lock_guard lock(bound_mutex_);
  return agent_turns_;
}

void FactoryEngine::bind_run_forge(std::shared_ptr<const RunForgeAccess> access) {
  std::lock_guard lock(bound_mutex_);
  if (!run_forge_) run_forge_ = std::move(access);
}

std::shared_ptr<const RunForgeAccess> FactoryEngine::run_forge_access() const {
  std::lock_guard lock(bound_mutex_);
  return run_forge_;
}

// A run's first look is due at once, and a later one when 25 seconds have passed since the last
// look that was due. A refused look leaves the kept time alone, so calls at 0, 10, 20 and 30
// seconds give true, false, false, true. An entry more than an hour old is swept out first, and
// its run then counts as new.
bool FactoryEngine::context_look_due(const Uuid& item_id, Timestamp now) const {
  constexpr std::int64_t kEverySeconds = 25;
  std::lock_guard lock(idle_mutex_);
  // Runs that are no longer looked at fall out of the map.
  std::erase_if(context_looks_, [&](const auto& e) { return now.seconds() - e.second.seconds() > 3600; });
  auto [at, added] = context_looks_.try_emplace(item_id, now);
  if (added) return true;
  if (now.seconds() - at->second.seconds() < kEverySeconds) return false;
  at->second = now;
  return true;
}

// An agent noted several times before the next take is listed once, but the factory is woken each
// time.
void FactoryEngine::note_agent_idle(const Uuid& agent_id) const {
  {
    std::lock_guard lock(idle_mutex_);
    if (std::find(idle_agents_.begin(), idle_agents_.end(), agent_id) == idle_agents_.end()) idle_agents_.push_back(agent_id);
  }
  wake_.notify();
}

// Does not wake the factory, unlike note_agent_idle: the agent waits here until some run's
// in-flight mark is cleared, which moves it back to the idle list.
void FactoryEngine::defer_idle_agent(const Uuid& agent_id) const {
  std::lock_guard lock(idle_mutex_);
  if (std::find(deferred_idle_.begin(), deferred_idle_.end(), agent_id) == deferred_idle_.end()) deferred_idle_.push_back(agent_id);
}

std::vector<Uuid> FactoryEngine::take_idle_agents() const {
  std::lock_guard lock(idle_mutex_);
  // Reads and empties the list in one step, so an agent noted after this waits for the next take
  // and is not lost.
  return std::exchange(idle_agents_, {});
}

// Marks by card, not by run: while one step of a card is marked, a second caller gets false until
// clear_step.
bool FactoryEngine::try_mark_step(const Uuid& card_id) const {
  std::lock_guard lock(steps_mutex_);
  return steps_.insert(card_id).second;
}

void FactoryEngine::clear_step(const Uuid& card_id) const {
  std::lock_guard lock(steps_mutex_);
  steps_.erase(card_id);
}

bool FactoryEngine::step_running(const Uuid& card_id) const {
  std::lock_guard lock(steps_mutex_);
  return steps_.contains(card_id);
}

void FactoryEngine::bind_executor(boost::asio::any_io_executor executor) {
  std::lock_guard lock(bound_mutex_);
  if (!executor_) executor_ = std::move(executor);
}

std::optional<boost::asio::any_io_executor> FactoryEngine::executor() const {
  std::lock_guard lock(bound_mutex_);
  return executor_;
}

void FactoryEngine::bind_audit(std::function<void(std::string_view, const std::string&)> audit) {
  std::lock_guard lock(bound_mutex_);
  if (!audit_) audit_ = std::move(audit);
}

void FactoryEngine::audit(std::string_view event, const std::string& detail) const {
  std::function<void(std::string_view, const std::string&)> write;
  {
    std::lock_guard lock(bound_mutex_);
    write = audit_;
  }
  if (write) write(event, detail);
}

void FactoryEngine::add_ledger_mail(std::vector<LedgerMail> mail) const {
  // Mail waits for the company code to deliver it; a node without it must not pile it up.
  constexpr std::size_t kMaxWaitingMail = 200;
  std::lock_guard lock(ledger_mutex_);
  for (auto& m : mail) ledger_mail_.push_back(std::move(m));
  if (ledger_mail_.size() > kMaxWaitingMail) {
    // The oldest mail goes first: with 195 waiting and 10 added, the 5 at the front are dropped.
    const std::size_t dropped = ledger_mail_.size() - kMaxWaitingMail;
    ledger_mail_.erase(ledger_mail_.begin(), ledger_mail_.begin() + static_cast<std::ptrdiff_t>(dropped));
    factory_log().warn("dropped undelivered ledger mail", {log::kv("count", dropped)});
  }
}

std::vector<FactoryEngine::LedgerMail> FactoryEngine::take_ledger_mail() const {
  std::lock_guard lock(ledger_mutex_);
  return std::exchange(ledger_mail_, {});
}

void FactoryEngine::keep_remote_snapshot(FactorySnapshot snapshot) const {
  std::lock_guard lock(remote_mutex_);
  // Copied out first, because the next call moves the snapshot and the key must not refer into it.
  const Uuid node = snapshot.node_id;
  remote_snapshots_.insert_or_assign(node, std::move(snapshot));
}

std::vector<FactorySnapshot> FactoryEngine::remote_snapshots() const {
  std::lock_guard lock(remote_mutex_);
  std::vector<FactorySnapshot> out;
  out.reserve(remote_snapshots_.size());
  for (const auto& [node, snapshot] : remote_snapshots_) out.push_back(snapshot);
  return out;
}

// Returns whether the snapshots kept for the share changed. An empty list removes the share, so no
// empty list is ever stored. A change of giver alone is kept but returns false.
bool FactoryEngine::keep_shared_snapshots(const Uuid& share_id, std::vector<FactorySnapshot> snapshots,
                                          std::optional<Uuid> given_by) const {
  std::lock_guard lock(shared_mutex_);
  auto kept = shared_snapshots_.find(share_id);
  if (kept == shared_snapshots_.end()) {
    if (snapshots.empty()) return false;
    shared_snapshots_.emplace(share_id, KeptShareList{std::move(snapshots), given_by});
    return true;
  }
  // The list now comes from where this one did: a peer that leaves takes only its own lists.
  kept->second.given_by = given_by;
  if (kept->second.snapshots == snapshots) return false;
  if (snapshots.empty()) shared_snapshots_.erase(kept);
  else kept->second.snapshots = std::move(snapshots);
  return true;
}

// With own_only set, lists that a peer gave are left out and only those without a giver are
// returned.
std::vector<SharedSnapshotsUpdate> FactoryEngine::shared_snapshot_lists(bool own_only) const {
  std::lock_guard lock(shared_mutex_);
  std::vector<SharedSnapshotsUpdate> out;
  out.reserve(shared_snapshots_.size());
  for (const auto& [share, kept] : shared_snapshots_)
    if (!own_only || !kept.given_by) out.push_back({share, kept.snapshots});
  return out;
}

std::vector<Uuid> FactoryEngine::drop_shared_snapshots_from(const Uuid& peer) const {
  std::lock_guard lock(shared_mutex_);
  std::vector<Uuid> dropped;
  for (auto it = shared_snapshots_.begin(); it != shared_snapshots_.end();) {
    // A list without a giver matches no peer, so it stays whichever peer leaves.
    if (it->second.given_by == peer) {
      dropped.push_back(it->first);
      // The erase gives the next position, so only the other branch steps forward.
      it = shared_snapshots_.erase(it);
    } else {
      ++it;
    }
  }
  return dropped;
}

std::vector<FactorySnapshot> FactoryEngine::shared_snapshots() const {
  std::lock_guard lock(shared_mutex_);
  std::vector<FactorySnapshot> out;
  for (const auto& [share, kept] : shared_snapshots_) out.insert(out.end(), kept.snapshots.begin(), kept.snapshots.end());
  return out;
}

void FactoryEngine::bind_snapshot_sink(std::function<void(const FactorySnapshot&)> sink) {
  std::lock_guard lock(bound_mutex_);
  if (!snapshot_sink_) snapshot_sink_ = std::move(sink);
}

bool FactoryEngine::sends_snapshots() const {
  std::lock_guard lock(bound_mutex_);
  return static_cast<bool>(snapshot_sink_);
}

void FactoryEngine::send_snapshot(const FactorySnapshot& snapshot, bool only_changed) const {
  std::function<void(const FactorySnapshot&)> sink;
  {
    std::lock_guard lock(bound_mutex_);
    sink = snapshot_sink_;
  }
  // Returns before last_sent_ is touched, so a snapshot that nobody received does not hold back
  // the same one once a sink is bound.
  if (!sink) return;
  {
    std::lock_guard lock(sent_mutex_);
    // With only_changed false an equal snapshot is sent anyway, and it still becomes the one later
    // calls compare with.
    if (only_changed && last_sent_ == snapshot) return;
    last_sent_ = snapshot;
  }
  // Called after both locks are released, so a slow sink does not block other callers.
  sink(snapshot);
}

bool FactoryEngine::set_pipeline(const Uuid& project_id, std::vector<FactoryStageDef> stages) const {
  std::lock_guard lock(pipelines_mutex_);
  auto [at, added] = pipelines_.try_emplace(project_id);
  // A project's first pipeline counts as a change even when it has no stages. The new entry starts
  // empty and would compare equal, so the added flag has to be checked too.
  if (!added && at->second == stages) return false;
  at->second = std::move(stages);
  return true;
}

std::vector<FactoryPipeline> FactoryEngine::pipelines() const {
  std::lock_guard lock(pipelines_mutex_);
  std::vector<FactoryPipeline> out;
  out.reserve(pipelines_.size());
  for (const auto& [project, stages] : pipelines_) out.push_back(FactoryPipeline{project, stages});
  return out;
}

std::shared_ptr<FactoryEngine> new_factory_engine(FactoryEngine::Options options) {
  return std::make_shared<FactoryEngine>(std::move(options));
}

}  // namespace wendro::factory
