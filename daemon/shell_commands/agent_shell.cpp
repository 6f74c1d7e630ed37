#include "daemon/shell_commands/agent_shell.hpp"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>

#include <boost/asio/this_coro.hpp>
#include <fmt/format.h>

#include "daemon/core/logging.hpp"
#include "daemon/core/run_as_helper.hpp"
#include "daemon/shell_commands/shell_transcript.hpp"
#include "protocol/server_message/agents/agents.hpp"
#include "util/clock.hpp"
#include "util/platform/programs/run_as.hpp"
#include "util/run_blocking.hpp"
#include "util/text/ascii.hpp"
#include "util/text/unicode.hpp"

namespace wendro::daemon::shell_commands {

namespace {

const Log& shell_log() {
  static const Log log("wendro_daemon::server::agent_shell");
  return log;
}

std::optional<std::int32_t> frame_code(std::optional<std::uint32_t> code) {
  if (!code) return std::nullopt;
  return static_cast<std::int32_t>(*code);
}

// The daemon's own account name, empty when it cannot be read.
std::string own_account() {
  auto account = platform::current_account();
  return account ? account->name : std::string();
}

// The program and arguments that run the command, wrapped for another account.
Result<ShellCommandSpec> command_for(const AgentShellServices& services, const std::string& command,
                                     const std::optional<std::string>& user, const std::string& folder) {
  ShellCommandSpec spec = shell_command_line(services.shell, command);
  spec.working_dir = folder;
  if (user && *user != own_account()) {
    auto wrapped = build_run_as_helper_command(*user, spec.program, spec.args, folder);
    if (!wrapped) return std::unexpected(std::move(wrapped.error()));
    spec.program = wrapped->program.string();
    spec.args = std::move(wrapped->args);
  }
  return spec;
}

struct ShellRunRelay;
void agent_shell_pump(const ShellRunRelay& run, ShellEvent event);

// Holds the run's events back until the run is registered and announced, without blocking the
// command's strand: what comes before is kept and handed on, in order, by the announcement.
class Announced {
 public:
  void deliver(const ShellRunRelay& run, ShellEvent event) {
    std::lock_guard lock(mutex_);
    if (!done_) {
      held_.push_back(std::move(event));
      return;
    }
    agent_shell_pump(run, std::move(event));
  }
  void open(const ShellRunRelay& run) {
    std::lock_guard lock(mutex_);
    done_ = true;
    for (auto& event : held_) agent_shell_pump(run, std::move(event));
    held_.clear();
  }

 private:
  std::mutex mutex_;
  bool done_ = false;
  std::vector<ShellEvent> held_;
};

// What one run's events need: where frames go, the run, and the gate of its announcement.
struct ShellRunRelay {
  std::shared_ptr<const AgentShellServices> services;
  Uuid agent_id;
  Uuid run_id;
  std::shared_ptr<Announced> announced;
};

void record_line(const ShellRunRelay& run, std::string line, std::string_view failure) {
  if (!run.services->record) return;
  if (auto r = run.services->record(run.agent_id, std::move(line)); !r)
    shell_log().warn(failure, {kv("agent_id", run.agent_id.to_string()), kv("run_id", run.run_id.to_string()),
                               kv("error", r.error().to_string())});
}

std::int64_t now_ms() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::real().now_system().time_since_epoch()).count();
}

// One event of a run as its frame; the end also takes the run out of the registry and records
// its result before clients hear of it.
void agent_shell_pump(const ShellRunRelay& run, ShellEvent event) {
  const auto& services = *run.services;
  if (auto* output = std::get_if<ShellOutput>(&event)) {
    send_agent_shell_frame(services, run.agent_id, ServerMessage::make(server_message::AgentShellOutput{run.agent_id, run.run_id, std::move(output->text)}));
  } else if (auto* prompt = std::get_if<ShellPrompt>(&event)) {
    send_agent_shell_frame(services, run.agent_id, ServerMessage::make(server_message::AgentShellPrompt{run.agent_id, run.run_id, prompt->echo_off}));
  } else if (auto* finished = std::get_if<ShellFinished>(&event)) {
    services.registry->remove(run.run_id);
    shell_log().info("agent shell command finished",
                     {kv("agent_id", run.agent_id.to_string()), kv("run_id", run.run_id.to_string()),
                      kv("code", finished->exit_code ? std::to_string(*finished->exit_code) : std::string("none")),
                      kv("truncated", finished->truncated)});
    const ShellResult result{.output = std::move(finished->text),
                             .code = frame_code(finished->exit_code),
                             .truncated = finished->truncated,
                             .stopped = finished->stop};
    record_line(run, shell_result_line(run.run_id, result, now_ms()), "could not record an agent shell result");
    send_agent_shell_frame(services, run.agent_id, ServerMessage::make(server_message::AgentShellExited{run.agent_id, run.run_id, result.code}));
  }
}

// Held by the run's event sink: when the supervisor lets go of the sink without having reported
// the end (it failed or was torn down), the run leaves the registry all the same, so that it
// does not count against the limits for ever. No result is recorded and no frame is sent then.
struct RunEndGuard {
  std::shared_ptr<AgentShellRegistry> registry;
  Uuid run_id;
  std::atomic<bool> finished{false};
  RunEndGuard(std::shared_ptr<AgentShellRegistry> r, Uuid id) : registry(std::move(r)), run_id(id) {}
  RunEndGuard(const RunEndGuard&) = delete;
  RunEndGuard& operator=(const RunEndGuard&) = delete;
  ~RunEndGuard() {
    if (!finished.load()) registry->remove(run_id);
  }
};

// The sink the run hands its events to, in order; none reaches clients before the run is
// registered and announced.
ShellEventSink forward_agent_shell_events(ShellRunRelay run) {
  auto guard = std::make_shared<RunEndGuard>(run.services->registry, run.run_id);
  return [run = std::move(run), guard = std::move(guard)](ShellEvent event) {
    if (std::holds_alternative<ShellFinished>(event)) guard->finished = true;
    run.announced->deliver(run, std::move(event));
    return true;
  };
}

}  // namespace

Result<std::string> validate_shell_command(std::string_view command) {
  const std::string_view trimmed = text::trim_unicode_space(command);
  if (trimmed.empty()) return fail("type a command after the !");
  if (trimmed.size() > kMaxCommandBytes) return failf("the command is too long (at most {} bytes)", kMaxCommandBytes);
  if (trimmed.find('\0') != std::string_view::npos) return fail("the command contains a NUL character");
  return std::string(trimmed);
}

Result<std::optional<std::string>> check_agent_run_as_user(const std::optional<std::string>& user) {
  if (!user) return std::optional<std::string>{};
  const std::string_view trimmed = text::trim_unicode_space(*user);
  if (trimmed.empty()) return std::optional<std::string>{};
  if (text::ascii_lower(trimmed) == "root") {
    return fail(
        "agents cannot run as root, and this agent's run-as user is root. Pick a non-root run-as user in the project "
        "or agent settings, then try again");
  }
  return std::optional<std::string>(std::string(trimmed));
}

std::uint16_t clamp_shell_cols(std::uint16_t cols) { return std::clamp<std::uint16_t>(cols, 20, 500); }
std::uint16_t clamp_shell_rows(std::uint16_t rows) { return std::clamp<std::uint16_t>(rows, 4, 200); }

void send_agent_shell_frame(const AgentShellServices& services, const Uuid& agent_id, const ServerMessage& frame) {
  if (services.gossip) services.gossip(agent_id, frame);
  if (services.publish) services.publish(frame);
}

Result<void> handle_agent_shell_input(const AgentShellServices& services, const client_message::AgentShellInput& input) {
  return services.registry->write_input(input.agent_id, input.run_id, input.data);
}

Result<void> handle_cancel_agent_shell(const AgentShellServices& services, const client_message::CancelAgentShell& cancel) {
  return services.registry->cancel(cancel.agent_id, cancel.run_id);
}

Result<void> AgentShellRegistry::check_room(const Uuid& agent_id) const {
  auto lock = lock_agent_shells();
  if (runs_.size() >= kMaxRunsPerNode) return failf("{} shell commands are already running on this node", kMaxRunsPerNode);
  if (count_agent_shells(runs_, agent_id) >= kMaxRunsPerAgent)
    return failf("{} shell commands are already running in this agent", kMaxRunsPerAgent);
  return {};
}

std::size_t AgentShellRegistry::count_agent_shells(const std::map<Uuid, Run>& runs, const Uuid& agent_id) {
  return static_cast<std::size_t>(
      std::ranges::count_if(runs, [&](const auto& entry) { return entry.second.agent_id == agent_id; }));
}

std::size_t AgentShellRegistry::count_agent_shells(const Uuid& agent_id) const {
  auto lock = lock_agent_shells();
  return count_agent_shells(runs_, agent_id);
}

void AgentShellRegistry::insert(const Uuid& run_id, const Uuid& agent_id, ShellCommandHandle handle) {
  auto lock = lock_agent_shells();
  runs_.insert_or_assign(run_id, Run{agent_id, std::move(handle)});
}

void AgentShellRegistry::remove(const Uuid& run_id) {
  auto lock = lock_agent_shells();
  runs_.erase(run_id);
}

Result<void> AgentShellRegistry::write_input(const Uuid& agent_id, const Uuid& run_id, std::string bytes) const {
  auto lock = lock_agent_shells();
  auto it = runs_.find(run_id);
  if (it == runs_.end() || it->second.agent_id != agent_id) return fail("that command is no longer running");
  return it->second.handle.write_input(std::move(bytes));
}

Result<void> AgentShellRegistry::cancel(const Uuid& agent_id, const Uuid& run_id) const {
  auto lock = lock_agent_shells();
  auto it = runs_.find(run_id);
  if (it == runs_.end() || it->second.agent_id != agent_id) return fail("that command is no longer running");
  it->second.handle.stop(StopReason::cancelled);
  return {};
}

void AgentShellRegistry::cancel_agent(const Uuid& agent_id) const {
  auto lock = lock_agent_shells();
  for (const auto& [run_id, run] : runs_) {
    if (run.agent_id == agent_id) run.handle.stop(StopReason::cancelled);
  }
}

std::size_t AgentShellRegistry::size() const {
  auto lock = lock_agent_shells();
  return runs_.size();
}

boost::asio::awaitable<Result<void>> handle_run_agent_shell(std::shared_ptr<const AgentShellServices> services,
                                                            client_message::RunAgentShell request) {
  if (services->typing_block_reason)
    if (auto refused = services->typing_block_reason(request.agent_id)) co_return fail(std::move(*refused));
  auto command = validate_shell_command(request.command);
  if (!command) co_return std::unexpected(std::move(command.error()));
  if (!services->find_agent) co_return fail("agent storage is unavailable");
  auto target = services->find_agent(request.agent_id);
  if (!target) co_return std::unexpected(std::move(target.error()));
  if (target->assistant) co_return fail("the Wendro Assistant agent does not run shell commands");
  auto user = check_agent_run_as_user(target->run_as_user);
  if (!user) co_return std::unexpected(std::move(user.error()));
  std::error_code ec;
  if (!std::filesystem::is_directory(target->workspace_dir, ec)) {
    co_return failf("this agent's workspace folder {} is not on {} yet; send the agent a message first",
                    target->workspace_dir, RunAsNode::current().host_name);
  }
  if (auto room = services->registry->check_room(request.agent_id); !room) co_return std::unexpected(std::move(room.error()));

  const Uuid run_id = Uuid::v4();
  auto spec = command_for(*services, *command, *user, target->workspace_dir);
  if (!spec) co_return std::unexpected(std::move(spec.error()));
  spec->cols = clamp_shell_cols(request.cols);
  spec->rows = clamp_shell_rows(request.rows);
  spec->timings = services->timings;
  spec->env = services->base_env;
  spec->env["WENDRO_REAP_ID"] = "chat-shell-" + run_id.to_string();
  spec->env["WENDRO_SHELL_QUOTE"] = "\"";

  if (!services->blocking) co_return fail("the terminal spawn task failed");
  auto announced = std::make_shared<Announced>();
  const ShellRunRelay relay_run{services, request.agent_id, run_id, announced};
  ShellEventSink relay = forward_agent_shell_events(relay_run);
  const auto loop = co_await boost::asio::this_coro::executor;
  const ShellCommandSpec& start = *spec;
  const std::string account = user->value_or(own_account());
  const Uuid agent_id = request.agent_id;
  // Registered and announced before any of its events reaches a client (they are held till then).
  auto started = co_await run_blocking(*services->blocking, [&]() -> Result<void> {
    auto handle = start_shell_command(loop, *services->blocking, start, relay);
    if (!handle) return std::unexpected(std::move(handle.error()));
    services->registry->insert(run_id, agent_id, *handle);
    audit::audit_agent_shell_started(services->audit, fmt::format("agent={} run={} user={} command={}",
                                                                   agent_id.to_string(), run_id.to_string(), account, *command));
    shell_log().info("agent shell command started",
                     {kv("agent_id", agent_id.to_string()), kv("run_id", run_id.to_string()), kv("pid", handle->pid())});
    if (services->record)
      if (auto r = services->record(agent_id, shell_entry_line(run_id, *command, now_ms())); !r)
        shell_log().warn("could not record an agent shell command", {kv("agent_id", agent_id.to_string()),
                                                                      kv("run_id", run_id.to_string()),
                                                                      kv("error", r.error().to_string())});
    send_agent_shell_frame(*services, agent_id, ServerMessage::make(server_message::AgentShellStarted{agent_id, run_id, *command}));
    announced->open(relay_run);
    return {};
  });
  if (!started) co_return std::unexpected(std::move(started.error()));
  co_return Result<void>{};
}

}  // namespace wendro::daemon::shell_commands
