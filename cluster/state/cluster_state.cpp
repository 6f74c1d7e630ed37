/*
 * Guards the replicated records with one lock and the access policies with another. A change takes
 * the time first, then the write lock, and leaves the rules themselves to free functions over the
 * records. The policy checks read controllers, scopes and the live-session callback under the
 * policy lock. Dropping left-out agents needs both locks, records first and policies second, so
 * code that holds the policy lock must not go on to take the record lock.
 */
#include "cluster/state/cluster_state.hpp"

#include <mutex>

namespace wendro::cluster {

namespace {

Timestamp to_timestamp(Clock::SystemTime t) {
  const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(t.time_since_epoch()).count();
  std::int64_t s = ns / 1'000'000'000LL, r = ns % 1'000'000'000LL;
  // Division rounds toward zero, so a time before the epoch leaves a negative rest. For -1 ns, s
  // is 0 and r is -1; the borrow makes them -1 and 999,999,999, which fits the unsigned nanosecond
  // field.
  if (r < 0) {
    --s;
    r += 1'000'000'000LL;
  }
  return Timestamp(s, static_cast<std::uint32_t>(r));
}

}  // namespace

// A null clock falls back to the shared real one. A clock passed in is not owned and must outlive
// the state.
ClusterState::ClusterState(Uuid self, Clock* clock) : self_(self), clock_(clock ? clock : &Clock::real()) {}

ClusterState::~ClusterState() = default;

Timestamp ClusterState::now() const { return to_timestamp(clock_->now_system()); }

void ClusterState::apply_mutation(const PeerMessage& m) {
  const Timestamp now = this->now();
  std::unique_lock lock(mutex_);
  cluster::apply_mutation(records_, m, now);
}

void ClusterState::remove_session(const Uuid& session_id, std::uint64_t generation) {
  const Timestamp now = this->now();
  const std::string id = session_id.to_string();
  std::unique_lock lock(mutex_);
  records_.sessions.erase(id);
  auto [g, _] = records_.removed_session_generations.try_emplace(id, 0);
  // A late call with a smaller generation cannot lower the mark: with 5 recorded, 3 leaves 5. The
  // removal time below is refreshed either way, and the version rises even when the session was
  // not held.
  g->second = std::max(g->second, generation);
  records_.removed_sessions[id] = now;
  prune_session_marks(records_, now);
  ++records_.version;
}

StateRecords ClusterState::records() const {
  std::shared_lock lock(mutex_);
  return records_;
}

std::uint64_t ClusterState::version() const {
  std::shared_lock lock(mutex_);
  return records_.version;
}

void ClusterState::read(const std::function<void(const StateRecords&)>& f) const {
  std::shared_lock lock(mutex_);
  // The callback runs with the read lock held. It must not call a method that locks the records
  // again, nor keep references into them after it returns.
  f(records_);
}

void ClusterState::set_controllers(std::optional<std::set<Uuid>> controllers) {
  std::unique_lock lock(policy_mutex_);
  controllers_ = std::move(controllers);
}

bool ClusterState::may_control(const Uuid& node) const {
  // A message looped back from this node, or one with no sender, is this node's own doing.
  if (node.is_nil() || node == self_) return true;
  std::shared_lock lock(policy_mutex_);
  return !controllers_ || controllers_->contains(node);
}

void ClusterState::set_live_owned(LiveOwnedSessions live_owned) {
  std::unique_lock lock(policy_mutex_);
  live_owned_ = std::move(live_owned);
}

bool ClusterState::is_self_owned_ghost(const std::optional<Uuid>& owner, const Uuid& session_id) const {
  if (self_.is_nil() || !owner || *owner != self_) return false;
  std::shared_lock lock(policy_mutex_);
  // The callback runs under the policy lock, so it must not call back into the policy setters.
  return live_owned_ && !live_owned_(session_id);
}

void ClusterState::set_restricted_scopes(std::vector<std::set<Uuid>> scopes) {
  std::unique_lock lock(policy_mutex_);
  scopes_ = std::move(scopes);
}

bool ClusterState::is_scope_restricted(const std::optional<Uuid>& scope_node, const Uuid& node) const {
  if (node.is_nil()) return false;
  if (scope_node && *scope_node == node) return false;  // a node is never left out of its own records
  std::shared_lock lock(policy_mutex_);
  // With scopes {A, B} and {C}, records of A are closed to C, since the first scope holds A but
  // not C, and open to B. Without a scope node B is restricted, because {C} lacks it.
  for (const auto& scope : scopes_) {
    if (scope_node) {
      if (scope.contains(*scope_node) && !scope.contains(node)) return true;
    } else if (!scope.contains(node)) {
      return true;  // an empty scope too
    }
  }
  return false;
}

bool ClusterState::agent_visible_to(const AgentRecord& agent, const Uuid& peer) const {
  return scope_allows(agent_home_node(agent), peer);
}

bool ClusterState::is_agent_left_out(const AgentRecord& agent) const {
  const auto home = agent_home_node(agent);
  // An agent without a home node is kept. Passed on without a home, it would meet the stricter
  // rule, where one scope lacking this node is enough to drop it.
  return home && is_scope_restricted(home, self_);
}

std::vector<Uuid> ClusterState::remove_left_out_agents() {
  std::vector<Uuid> removed;
  if (self_.is_nil()) return removed;
  std::unique_lock lock(mutex_);
  for (auto it = records_.agents.begin(); it != records_.agents.end();) {
    if (!is_agent_left_out(it->second)) {
      ++it;
      continue;
    }
    // The id is copied before the erase destroys the record.
    removed.push_back(it->second.id);
    it = records_.agents.erase(it);
  }
  if (!removed.empty()) ++records_.version;  // once per pass; no removal mark: the owners keep them
  return removed;
}

}  // namespace wendro::cluster
