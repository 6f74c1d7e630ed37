/*
 * Runs one background task per agent that brings in its pending workspace files until none is
 * left. start_workspace_fetch looks for pending rows and claims the agent in WorkspaceFetches;
 * fetch_task then makes passes, and each pass reads the agent and its list anew and gives the
 * files to the transfer hook in turn. A request that finds the agent claimed leaves a mark, which
 * the task takes up after its pass. Between passes that leave files missing the task waits, still
 * holding its claim, and it gives the claim back when it ends.
 */
#include "daemon/agent/workspace/sync/fetches.hpp"

#include <algorithm>
#include <chrono>

#include "daemon/core/logging.hpp"
#include "daemon/core/spawn_logged.hpp"
#include "daemon/db/agents/agents.hpp"
#include "util/run_blocking.hpp"

namespace wendro::daemon::agent {

namespace asio = boost::asio;

namespace {

const Log& agent_log() {
  static const Log l("wendro_daemon::server::agent_handlers");
  return l;
}

constexpr std::chrono::seconds kFirstRetry{30}, kLongestRetry{600};

// Counts of one pass, for its log line. A skipped file is part of the total but of neither other
// count, so fetched and failed need not add up to it.
struct Pass {
  std::size_t total = 0, fetched = 0, failed = 0, sources = 0;
};

// Gives zero counts, without a log line, when the agent is gone or has nothing pending. A file
// that ends as failed does not stop the pass, but an error from the transfer does, and the files
// after it wait for the next pass.
asio::awaitable<Result<Pass>> fetch_pass(const AgentServices& s, const WorkspaceFetchHooks& hooks, const Uuid& agent_id) {
  const std::string id = agent_id.to_string();
  auto loaded = co_await run_blocking(*s.blocking, [&]() -> Result<std::optional<std::pair<db::AgentInfoRow, std::vector<db::PendingWorkspaceFile>>>> {
    auto agent = db::load_agent(*s.db, id);
    if (!agent) return std::unexpected(std::move(agent.error()));
    if (!*agent) return std::nullopt;
    auto pending = db::load_agent_workspace_pending(*s.db, id);
    if (!pending) return std::unexpected(std::move(pending.error()));
    return std::make_pair(std::move(**agent), std::move(*pending));
  });
  if (!loaded) co_return std::unexpected(std::move(loaded.error()));
  Pass pass;
  if (!*loaded || (*loaded)->second.empty()) co_return pass;
  // Asked once per pass, so a peer that links up meanwhile is used from the next pass on. Without
  // the hook no peer counts as linked and the sources stay empty.
  const auto linked = hooks.linked_peers ? hooks.linked_peers() : std::vector<std::string>{};
  const auto sources = workspace_fetch_sources((*loaded)->first, linked, s.this_node);
  pass.total = (*loaded)->second.size();
  pass.sources = sources.size();
  // One transfer at a time: well within the node's four concurrent file transfers.
  for (auto& file : (*loaded)->second) {
    auto outcome = co_await hooks.transfer(agent_id, std::move(file), sources);
    if (!outcome) co_return std::unexpected(std::move(outcome.error()));
    if (*outcome == FileFetch::fetched) ++pass.fetched;
    if (*outcome == FileFetch::failed) ++pass.failed;
  }
  agent_log().info("agent workspace fetch pass",
                   {kv("agent_id", id), kv("total", std::to_string(pass.total)), kv("fetched", std::to_string(pass.fetched)),
                    kv("failed", std::to_string(pass.failed)), kv("sources", std::to_string(pass.sources))});
  co_return pass;
}

// Takes its shared pointers by value, so the coroutine keeps the services, claims and hooks alive
// across its waits. A failed pass is logged and then treated like one that left files missing.
asio::awaitable<void> fetch_task(std::shared_ptr<const AgentServices> services, std::shared_ptr<WorkspaceFetches> fetches,
                                 std::shared_ptr<const WorkspaceFetchHooks> hooks, Uuid agent_id) {
  const auto& s = *services;
  const std::string id = agent_id.to_string();
  std::chrono::seconds delay = kFirstRetry;
  for (;;) {
    if (auto pass = co_await fetch_pass(s, *hooks, agent_id); !pass)
      agent_log().warn("agent workspace fetch failed", {kv("agent_id", id), kv("error", pass.error().to_string())});
    // A request made during the pass, or during the wait before it, leads to another pass at once
    // and puts the delay back to 30 seconds.
    if (fetches->take_again(agent_id)) {
      delay = kFirstRetry;
      continue;
    }
    // Asks the database instead of using the counts of the pass, since rows may have been added or
    // removed while it ran.
    auto left = co_await run_blocking(*s.blocking, [&] { return db::agent_has_pending_workspace_files(*s.db, id, std::nullopt); });
    if (!left) {
      agent_log().warn("could not read pending agent workspace files", {kv("agent_id", id), kv("error", left.error().to_string())});
      break;
    }
    if (!*left) break;
    agent_log().info("agent workspace files still missing; retrying", {kv("agent_id", id), kv("retry_secs", std::to_string(delay.count()))});
    co_await s.clock->wait_for(delay);
    // From 480 the doubling gives 960, which the cap turns into 600; it stays there until a new
    // request resets it.
    delay = std::min(delay * 2, kLongestRetry);
  }
  fetches->end(agent_id);
}

}  // namespace

// Test and claim happen under one lock, so of two callers arriving together just one gets true and
// starts a task.
bool WorkspaceFetches::begin(const Uuid& agent_id) {
  std::lock_guard hold(mutex_);
  if (in_progress_.insert(agent_id).second) return true;
  requested_again_.insert(agent_id);
  return false;
}

// Reading the mark also clears it, so several requests during one pass add up to a single further
// pass.
bool WorkspaceFetches::take_again(const Uuid& agent_id) {
  std::lock_guard hold(mutex_);
  return requested_again_.erase(agent_id) > 0;
}

void WorkspaceFetches::end(const Uuid& agent_id) {
  std::lock_guard hold(mutex_);
  in_progress_.erase(agent_id);
  requested_again_.erase(agent_id);
}

// The order of preference comes from the order of the calls, and duplicates keep their first
// place. On node n0 with n1, n2 and n3 linked, runtime node n3 and pinned node n0, the result is
// n3, n1, n2.
std::vector<std::string> workspace_fetch_sources(const db::AgentInfoRow& agent, const std::vector<std::string>& linked,
                                                 const std::optional<std::string>& this_node) {
  std::vector<std::string> out;
  auto add = [&](const std::optional<std::string>& node) {
    if (!node || (this_node && *node == *this_node)) return;
    if (std::find(linked.begin(), linked.end(), *node) == linked.end()) return;
    if (std::find(out.begin(), out.end(), *node) == out.end()) out.push_back(*node);
  };
  add(agent.runtime_node_id);
  add(agent.pinned_node_id);
  for (const auto& peer : linked) add(peer);
  return out;
}

void start_workspace_fetch(std::shared_ptr<const AgentServices> services, std::shared_ptr<WorkspaceFetches> fetches,
                           std::shared_ptr<const WorkspaceFetchHooks> hooks, Uuid agent_id) {
  if (!hooks || !hooks->transfer || !fetches) return;
  auto pending = db::agent_has_pending_workspace_files(*services->db, agent_id.to_string(), std::nullopt);
  if (!pending) {
    agent_log().warn("could not read pending agent workspace files",
                     {kv("agent_id", agent_id.to_string()), kv("error", pending.error().to_string())});
    return;
  }
  // The claim is taken last, once there is work for it: a claim without a task would turn away
  // later requests for this agent, as nothing would release it.
  if (!*pending || !fetches->begin(agent_id)) return;
  auto loop = services->loop;
  spawn_logged(loop, "agent workspace fetch", [services, fetches, hooks, agent_id]() -> asio::awaitable<void> {
    co_await fetch_task(services, fetches, hooks, agent_id);
  });
}

void schedule_pending_workspace_fetches(std::shared_ptr<const AgentServices> services,
                                        std::shared_ptr<WorkspaceFetches> fetches,
                                        std::shared_ptr<const WorkspaceFetchHooks> hooks) {
  auto ids = db::agents_with_pending_workspace_files(*services->db);
  if (!ids) {
    agent_log().warn("could not list agent workspace files to fetch", {kv("error", ids.error().to_string())});
    return;
  }
  // Ids that do not parse as a UUID are passed over.
  for (const auto& id : *ids)
    if (auto agent = Uuid::parse(id)) start_workspace_fetch(services, fetches, hooks, *agent);
}

}  // namespace wendro::daemon::agent
