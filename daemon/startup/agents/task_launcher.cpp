// The launcher the scheduler starts, messages, stops and checks agent task turns through: it
// finds or creates the agent of a run and hands its turn the prompt.

#include "daemon/startup/agents/task_launcher.hpp"

#include <time.h>

#include <boost/asio/use_awaitable.hpp>

#include "daemon/agent/messaging/messages.hpp"
#include "daemon/agent/requests.hpp"
#include "daemon/core/logging.hpp"
#include "daemon/db/agents/agents.hpp"
#include "daemon/scheduler/runs/agent_task_rules.hpp"
#include "util/run_blocking.hpp"
#include "daemon/flags/features.hpp"

namespace wendro::daemon {

namespace asio = boost::asio;
using scheduler::AgentTaskRequest;

namespace {

const Log& task_agent_log() {
  static const Log log("wendro_daemon::server::task_agent");
  return log;
}

constexpr std::string_view kShuttingDown = "the daemon is shutting down";

// Local wall-clock time to the minute, such as "2031-04-09 07:05", for the titles of new agents.
// localtime_r writes into the caller's struct, so concurrent calls do not share a buffer.
std::string local_minute_now() {
  std::time_t t = std::time(nullptr);
  std::tm local{};
  localtime_r(&t, &local);
  char out[32];
  std::strftime(out, sizeof out, "%Y-%m-%d %H:%M", &local);
  return out;
}

// Returns a view into the argument, which must outlive it. For "  /a b " the first kept index is 2
// and the last 5, so 5 - 2 + 1 = 4 characters remain: "/a b". Blank input gives an empty view.
std::string_view trim(std::string_view s) {
  constexpr std::string_view kSpace = " \t\n\r\v\f";
  auto first = s.find_first_not_of(kSpace);
  if (first == std::string_view::npos) return {};
  return s.substr(first, s.find_last_not_of(kSpace) - first + 1);
}

Result<void> check_task_spec(const ServerState& state, const AgentTaskSpec& spec) {
  // A state without a feature table counts as having the feature off.
  const bool on = state.features && state.features->feature_enabled(scheduler::kAgentExecutorFlag);
  return scheduler::check_agent_task_spec(on, spec);
}

// The agent that takes the run's turn: the previous run's when it is asked for, exists and is
// idle; otherwise a new agent in the task's folder.
asio::awaitable<Result<Uuid>> ensure_task_agent(const std::weak_ptr<ServerState>& weak, const AgentTaskRequest& request) {
  // The strong handle lives in the coroutine frame, so the state stays alive across the waits
  // below, even if the daemon lets go of it meanwhile.
  auto state = weak.lock();
  if (!state) co_return fail(std::string(kShuttingDown));
  // Checked again for each run, because the feature can be switched off after a task was saved.
  if (auto ok = check_task_spec(*state, request.spec); !ok) co_return std::unexpected(std::move(ok.error()));
  if (!state->agents || !state->db || !state->blocking) co_return fail("agent storage is unavailable");
  if (request.continue_agent_id) {
    const auto id = request.continue_agent_id->to_string();
    auto db = state->db;
    auto row = co_await run_blocking(*state->blocking, [&] { return db::load_agent(*db, id); });
    if (!row) co_return std::unexpected(std::move(row.error()));
    if (*row) {
      // A busy agent fails the start and no new agent is made. Only an agent whose row no longer
      // exists falls through to the creation below.
      if ((*row)->activity.is_working) co_return fail("the previous run's agent is still busy");
      co_return *request.continue_agent_id;
    }
  }
  // Comes after the reuse branch: a continued agent already has its folder, so only a new one
  // needs this value.
  if (trim(request.working_dir).empty()) co_return fail("an agent task needs a working directory");
  client_message::CreateAgent create;
  create.title = scheduler::agent_task_title(request.task.name, local_minute_now());
  create.project_id = request.task.project_id;
  create.provider = request.spec.provider;
  create.model = request.spec.model;
  create.effort = request.spec.effort;
  // Set for Claude alone; other providers keep the request's default permission mode.
  if (request.spec.provider == AgentProvider::Claude) create.permission_mode = "bypassPermissions";
  create.run_as_user = request.run_as_user;
  create.workspace_kind = AgentWorkspaceKind::Dedicated;
  create.workspace_dir = request.working_dir;
  // Pins the agent to the scheduler's own node, so that the node running the task also holds its
  // agent.
  if (state->scheduler) create.pinned_node_id = state->scheduler->cluster_node();
  auto created = co_await agent::handle_create_agent(state->agents, create);
  if (!created) co_return std::unexpected(std::move(created.error()));
  task_agent_log().info("agent task agent created", {kv("task_id", request.task.id.to_string()),
                                                    kv("run_id", request.run_id.to_string()),
                                                    kv("agent_id", created->id.to_string())});
  co_return created->id;
}

// Each call locks the weak state afresh and reports shutdown, or in stop_turn just returns, when
// it is gone. The scheduler first calls start_turn for an agent id, then deliver_message with the
// prompt: starting alone sends nothing to the agent.
class TaskAgentLauncher final : public scheduler::AgentTaskLauncher {
 public:
  explicit TaskAgentLauncher(std::weak_ptr<ServerState> state) : state_(std::move(state)) {}

  asio::awaitable<Result<Uuid>> start_turn(const AgentTaskRequest& request) override {
    co_return co_await ensure_task_agent(state_, request);
  }

  asio::awaitable<Result<void>> deliver_message(const Uuid& agent_id, const std::string& prompt) override {
    auto state = state_.lock();
    if (!state) co_return fail(std::string(kShuttingDown));
    if (!state->agents) co_return fail("agent storage is unavailable");
    const std::weak_ptr<const agent::AgentServices> agents = state->agents;
    co_return co_await agent::deliver_task_prompt_locally(agents, agent_id, prompt);
  }

  asio::awaitable<void> stop_turn(const Uuid& agent_id) override {
    auto state = state_.lock();
    if (!state || !state->agents) co_return;
    // The caller gets no result from a stop, so a failure shows up only in the log.
    auto stopped = co_await agent::stop_agent_reply(state->agents, agent_id);
    if (!stopped)
      task_agent_log().warn("could not stop an agent task's turn",
                            {kv("agent_id", agent_id.to_string()), kv("error", stopped.error().to_string())});
  }

  // Applies the same check as start_turn but touches no agent or database, so a spec can be
  // refused before any run exists.
  Result<void> check_spec(const AgentTaskSpec& spec) override {
    auto state = state_.lock();
    if (!state) return fail(std::string(kShuttingDown));
    return check_task_spec(*state, spec);
  }

 private:
  std::weak_ptr<ServerState> state_;
};

}  // namespace

std::shared_ptr<scheduler::AgentTaskLauncher> make_task_agent_launcher(std::weak_ptr<ServerState> state) {
  return std::make_shared<TaskAgentLauncher>(std::move(state));
}

}  // namespace wendro::daemon
