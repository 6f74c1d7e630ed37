/*
 * Keeps team records in memory, gives each team a coroutine lock, and converts records to database
 * rows and back. The record map and the lock map have separate mutexes, held within one call,
 * while a team's lock may be held across suspension points. Readers get copies, so a change means
 * acquiring the lock from lock_of, reading with get and handing the edited copy to put. A field
 * missing from either team_row or team_from_row would be lost on reload.
 */
#include "daemon/session_team/store.hpp"

#include <boost/asio/experimental/concurrent_channel.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "protocol/rec/rec.hpp"
#include "util/json/parser.hpp"

namespace wendro::daemon::session_team {

namespace asio = boost::asio;

// Defined here so that the header needs only a pointer to it. The destructor below is in this file
// for the same reason: unique_ptr needs the full type to delete it.
struct TeamMutex::Channel : asio::experimental::concurrent_channel<void(boost::system::error_code)> {
  using basic_concurrent_channel::basic_concurrent_channel;
};

TeamMutex::TeamMutex(const asio::any_io_executor& executor) : slot_(std::make_unique<Channel>(executor, 1)) {}

TeamMutex::~TeamMutex() = default;

// The first send fills the single slot and finishes; a second finds it full and suspends the
// coroutine, not the thread, until unlock empties the slot. The lock is not recursive: a coroutine
// that takes it twice waits for itself.
asio::awaitable<void> TeamMutex::lock() {
  const boost::system::error_code no_error;
  co_await slot_->async_send(no_error, asio::use_awaitable);
}

// Taking the token out lets one waiting sender put its own in, which hands the lock over. Call
// this only while holding the lock, or it frees another holder's.
void TeamMutex::unlock() {
  slot_->try_receive([](boost::system::error_code) {});
}

asio::awaitable<TeamLockGuard> TeamLockGuard::acquire(const std::shared_ptr<TeamMutex>& mutex) {
  co_await mutex->lock();
  co_return TeamLockGuard(mutex);
}

TeamLockGuard::~TeamLockGuard() {
  // A moved-from guard has a null pointer and must not unlock, or the lock would be released
  // twice.
  if (mutex_) mutex_->unlock();
}

TeamStore::TeamStore(asio::any_io_executor executor) : executor_(std::move(executor)) {}

std::optional<Team> TeamStore::get(const Uuid& id) const {
  std::shared_lock lock(mutex_);
  auto found = teams_.find(id);
  if (found == teams_.end()) return std::nullopt;
  return found->second;
}

std::vector<Team> TeamStore::list() const {
  std::shared_lock lock(mutex_);
  std::vector<Team> out;
  out.reserve(teams_.size());
  for (const auto& [id, team] : teams_) out.push_back(team);
  return out;
}

std::map<Uuid, Team> TeamStore::snapshot() const {
  std::shared_lock lock(mutex_);
  return teams_;
}

void TeamStore::put(Team team) {
  std::unique_lock lock(mutex_);
  // Copied first, so that the key does not refer into the record being moved from.
  auto id = team.id;
  teams_.insert_or_assign(id, std::move(team));
}

bool TeamStore::remove(const Uuid& id) {
  std::unique_lock lock(mutex_);
  return teams_.erase(id) > 0;
}

std::shared_ptr<TeamMutex> TeamStore::lock_of(const Uuid& id) {
  std::lock_guard lock(locks_mutex_);
  auto& slot = locks_[id];
  // A new id starts with a null pointer, filled in under the same mutex, so two first callers get
  // the same lock.
  if (!slot) slot = std::make_shared<TeamMutex>(executor_);
  return slot;
}

db::TeamRecordRow team_row(const Team& team) {
  db::TeamRecordRow row;
  row.id = team.id.to_string();
  row.name = team.name;
  row.leader_session_id = team.leader_session_id.to_string();
  for (const auto& w : team.worker_session_ids) row.worker_session_ids.push_back(w.to_string());
  row.status = team.status == TeamStatus::Inactive ? db::TeamStatus::Inactive : db::TeamStatus::Active;
  row.created_at = team.created_at;
  row.last_active = team.last_active;
  if (team.project_id) row.project_id = team.project_id->to_string();
  row.worker_results_json = rec::to_json(team.worker_results);
  row.final_result = team.final_result;
  row.leader_agent_json = rec::to_json(team.leader_agent);
  row.worker_agents_json = rec::to_json(team.worker_agents);
  row.headless = team.headless;
  row.root_dir = team.root_dir;
  row.updated_at = team.updated_at;
  switch (team.permission_mode) {
    case TeamPermissionMode::Bypass: row.permission_mode = db::TeamPermissionMode::Bypass; break;
    case TeamPermissionMode::AcceptEdits: row.permission_mode = db::TeamPermissionMode::AcceptEdits; break;
    case TeamPermissionMode::Plan: row.permission_mode = db::TeamPermissionMode::Plan; break;
  }
  row.worker_roles_json = rec::to_json(team.worker_roles);
  row.leader_instructions = team.leader_instructions;
  row.worker_instructions = team.worker_instructions;
  row.worker_meta_json = rec::to_json(team.worker_meta);
  row.queued_assignments_json = rec::to_json(team.queued_assignments);
  if (team.origin) row.origin_json = rec::to_json(*team.origin);
  return row;
}

// Builds the JSON form of a record and lets rec::read turn it into a Team, so the keys and the
// status and mode words must be the ones it reads.
Result<Team> team_from_row(const db::TeamRecordRow& row) {
  json::Object o;
  auto add = [&](std::string key, json::Value value) { o.push_back(json::Member{std::move(key), std::move(value)}); };
  // Text that does not parse is replaced by the fallback, so one damaged column does not cost the
  // whole team: worker results cut off after an opening brace become an empty object. Text that
  // parses but has the wrong shape goes on to rec::read. The fallback is dereferenced unchecked
  // and must be valid JSON.
  auto stored = [](const std::string& text, const char* fallback) {
    auto v = json::parse(text);
    return v ? std::move(*v) : *json::parse(fallback);
  };
  json::Array workers;
  for (const auto& w : row.worker_session_ids) workers.emplace_back(w);
  add("id", json::Value(row.id));
  add("name", json::Value(row.name));
  add("leader_session_id", json::Value(row.leader_session_id));
  add("worker_session_ids", json::Value(std::move(workers)));
  add("status", json::Value(row.status == db::TeamStatus::Inactive ? "inactive" : "active"));
  add("created_at", rec::to_value(row.created_at));
  add("last_active", rec::to_value(row.last_active));
  add("updated_at", rec::to_value(row.updated_at));
  add("project_id", row.project_id ? json::Value(*row.project_id) : json::Value());
  add("worker_results", stored(row.worker_results_json, "{}"));
  add("final_result", row.final_result ? json::Value(*row.final_result) : json::Value());
  add("leader_agent", stored(row.leader_agent_json, R"({"kind":"claude"})"));
  add("worker_agents", stored(row.worker_agents_json, "{}"));
  add("headless", json::Value(row.headless));
  add("root_dir", row.root_dir ? json::Value(*row.root_dir) : json::Value());
  const char* mode = row.permission_mode == db::TeamPermissionMode::Plan          ? "plan"
                     : row.permission_mode == db::TeamPermissionMode::AcceptEdits ? "accept_edits"
                                                                                   : "bypass";
  add("permission_mode", json::Value(mode));
  add("worker_roles", stored(row.worker_roles_json, "{}"));
  add("leader_instructions", row.leader_instructions ? json::Value(*row.leader_instructions) : json::Value());
  add("worker_instructions", row.worker_instructions ? json::Value(*row.worker_instructions) : json::Value());
  add("worker_meta", stored(row.worker_meta_json, "{}"));
  add("queued_assignments", stored(row.queued_assignments_json, "[]"));
  add("origin", row.origin_json ? stored(*row.origin_json, "null") : json::Value());
  return rec::read<Team>(json::Value(std::move(o)));
}

}  // namespace wendro::daemon::session_team
