/*
 * Carries out the recovery chosen for a failed agent turn. Scheduling wraps the plan in a shared
 * job, which notes the newest user message, runs the update or the wait, and then looks up the
 * newest message again. If both lookups agree, a marker line goes into the session's output and a
 * prompt follows it; if they differ, the newer message wins and nothing is resent. Usage-limit
 * waits are also registered in the shared tables, where cancelling and querying find them by agent
 * id. The other functions classify transcript lines, or resend a prompt without a job.
 */
#include "daemon/agent/turns/recovery.hpp"

#include <fmt/format.h>

#include "daemon/agent/turns/limit_waits.hpp"
#include "daemon/agent/turns/session_lines.hpp"
#include "daemon/agent/transcript_writer.hpp"
#include "daemon/agent/turns/lines.hpp"
#include "daemon/core/logging.hpp"
#include "daemon/core/spawn_logged.hpp"
#include "daemon/db/agents/transcript/lines.hpp"
#include "daemon/db/engine/time_text.hpp"
#include "daemon/session/output/stream.hpp"
#include "daemon/session/agent_program/sdk_agent_command.hpp"
#include "daemon/session/agent_program/sdk/input.hpp"
#include "daemon/session/agent_program/sdk/process.hpp"
#include "daemon/session/session_manager.hpp"
#include "util/json/parser.hpp"
#include "util/json/writer.hpp"
#include "util/run_blocking.hpp"

namespace wendro::daemon::agent {

namespace asio = boost::asio;

namespace {

const Log& agent_log() {
  static const Log l("wendro_daemon::server::agent_handlers");
  return l;
}

// Returns an empty view when the value is no object, the key is absent or the member is no string,
// so callers can't tell these from an empty string. The view borrows from `v` and must not outlive
// it.
std::string_view string_member(const json::Value& v, std::string_view key) {
  const auto* m = v.is_object() ? v.find(key) : nullptr;
  return m && m->is_string() ? std::string_view(m->as_string()) : std::string_view();
}

// These texts go only into log fields here. The return after the switch covers a value outside the
// enumerators.
std::string_view kind_text(session::AgentFailureKind kind) {
  using K = session::AgentFailureKind;
  switch (kind) {
    case K::cli_missing: return "cli_missing";
    case K::cli_outdated: return "cli_outdated";
    case K::auth_required: return "auth_required";
    case K::model_unavailable: return "model_unavailable";
    case K::usage_limit: return "usage_limit";
    case K::overloaded: return "overloaded";
    case K::network: return "network";
    case K::context_too_long: return "context_too_long";
    case K::crashed: return "crashed";
    case K::unknown: return "unknown";
  }
  return "unknown";
}

// No backend counts as not running. A backend that is not an SdkProcess counts as running, because
// only an SdkProcess can be asked here whether it has exited.
bool process_runs(session::Session& session) {
  return session.with_state([](session::SessionState& st) {
    if (!st.backend) return false;
    auto process = std::dynamic_pointer_cast<session::SdkProcess>(st.backend);
    return !process || !process->exited();
  });
}

// One recovery job: the plan, the agent and session it is for, and its abort handle.
class Recovery : public std::enable_shared_from_this<Recovery> {
 public:
  // `services_` takes its reference first, then `s_` binds to what it points at, and `abort_` is
  // built from `s_.loop`. Initialisation follows the declaration order of the fields, so
  // reordering them would make `s_` read an unset pointer.
  Recovery(std::shared_ptr<const AgentServices> services, Uuid agent_id, Uuid session_id, AgentProvider provider,
           session::AgentFailure plan)
      : services_(std::move(services)),
        s_(*services_),
        agent_id_(agent_id),
        session_id_(session_id),
        provider_(provider),
        plan_(std::move(plan)),
        abort_(std::make_shared<RecoveryAbort>(s_.loop)) {}

  const std::shared_ptr<RecoveryAbort>& abort() const { return abort_; }

  // Dereferences `plan_.recovery` without a check; schedule_agent_recovery has already turned away
  // plans that have none.
  asio::awaitable<void> run_agent_recovery() {
    // Read before the update or wait begins, so that go_on can detect a message that arrives
    // during it. Taken any later, such a message would look like the failed one and be retried.
    const auto snapshot = co_await blocking([&] { return last_user_entry_id(s_, agent_id_); });
    std::optional<std::string> update_error;
    bool updated = false;
    // A plan without a delay gives 0 ms, so the wait is asked for no delay at all.
    const auto delay = std::chrono::milliseconds(plan_.retry_in_ms.value_or(0));
    switch (*plan_.recovery) {
      case session::AgentRecovery::update_cli: {
        agent_log().warn("agent CLI is too old for the agent's model; updating it",
                         {kv("session_id", session_id_.to_string()), kv("provider", provider_name())});
        // A failed update does not end the job. Its error is kept until go_on knows whether the
        // failed turn is still the newest, since only then may a failure line be written.
        auto r = co_await update_program();
        if (r) updated = true;
        else update_error = r.error().to_string();
        break;
      }
      case session::AgentRecovery::retry:
        agent_log().info("retrying a transient agent failure",
                         {kv("session_id", session_id_.to_string()), kv("kind", kind_text(plan_.kind)),
                          kv("delay_ms", static_cast<std::uint64_t>(delay.count()))});
        if (!co_await abort_->wait(*s_.clock, delay)) co_return;
        break;
      case session::AgentRecovery::wait_for_reset: {
        agent_log().info("waiting for the agent's usage limit to reset",
                         {kv("session_id", session_id_.to_string()), kv("delay_ms", static_cast<std::uint64_t>(delay.count()))});
        const bool waited = co_await abort_->wait(*s_.clock, delay);
        // Runs whether the wait elapsed or was aborted, and so stands before the early return;
        // otherwise an aborted wait would skip it.
        s_.tables->limit_waits().finished(agent_id_, abort_.get());
        if (!waited) co_return;
        break;
      }
    }
    // The update branch has no abortable wait of its own, so an abort raised while the updater ran
    // is noticed only here.
    if (abort_->aborted()) co_return;
    // The store reads and the prompt sending in go_on run on the blocking pool, not on the job's
    // strand. Capturing by reference works because this coroutine stays suspended, with its locals
    // alive, until the call returns.
    co_await blocking([&] {
      go_on(snapshot, update_error, updated);
      return 0;
    });
  }

 private:
  template <class F>
  asio::awaitable<std::invoke_result_t<F&>> blocking(F f) {
    return run_blocking(*s_.blocking, std::move(f));
  }

  std::string_view provider_name() const {
    switch (provider_) {
      case AgentProvider::Claude: return "claude";
      case AgentProvider::Codex: return "codex";
      case AgentProvider::OpenCode: return "opencode";
      case AgentProvider::OpenRouter: return "openrouter";
    }
    return "claude";
  }

  // Runs the program's own updater (one update at a time in the daemon), then drops the
  // session's process so that the next prompt starts the updated program.
  asio::awaitable<Result<void>> update_program() {
    auto session = s_.sessions->get_session(session_id_);
    if (!session) co_return std::unexpected(std::move(session.error()));
    struct Read {
      AgentProvider provider;
      std::optional<std::string> program, run_as;
    };
    // Copies the needed values out of the session state, so that nothing refers to that state
    // across the awaits below.
    const auto read = (*session)->with_state([](session::SessionState& st) {
      return Read{st.info.provider, st.agent_command, st.info.run_as_user};
    });
    const auto argument = cli_update_argument(read.provider);
    if (!argument) co_return fail("OpenRouter has no CLI to update");
    // The session's own command comes first, then the configured program for the provider. An
    // empty command counts as none, and with neither one the update fails before the lock is
    // requested.
    std::string program = read.program && !read.program->empty() ? *read.program : (s_.program ? s_.program(read.provider) : "");
    if (program.empty()) co_return fail("no agent program is configured to update");
    Result<platform::RunOutput> ran = fail("not run");
    {
      // The inner block limits the lock to the updater's run. It is released before the result is
      // examined and before the session's process is stopped.
      auto cli_update_lock_arg = s_.tables->cli_update_lock(s_.loop);
      auto held = co_await AsyncLockGuard::acquire(std::move(cli_update_lock_arg));
      agent_log().info("updating outdated agent CLI", {kv("session_id", session_id_.to_string()), kv("program", program),
                                                       kv("run_as_user", read.run_as.value_or(""))});
      ran = co_await blocking([&] {
        return session::run_agent_command(program, {std::string(*argument)}, "", read.run_as, {},
                                          std::chrono::duration_cast<std::chrono::seconds>(kCliUpdateTimeout));
      });
    }
    if (!ran) co_return std::unexpected(std::move(ran.error()));
    agent_log().info("agent CLI updated", {kv("session_id", session_id_.to_string())});
    // The backend is taken out of the state in one step and stopped outside the callback. After a
    // failed update this point is not reached, so the running process is left alone.
    auto taken = (*session)->with_state([](session::SessionState& st) { return std::exchange(st.backend, nullptr); });
    if (taken) session::stop_backend(*taken);
    co_return Result<void>{};
  }

  // Chooses the ending of the job, and the order of the checks matters: a newer message is looked
  // for before `update_error`, so a failed update never writes its failure line into a turn the
  // user has since started. The lookups hold optional ids, so going from no message to a first one
  // also counts as newer.
  void go_on(const Result<std::optional<Uuid>>& snapshot, const std::optional<std::string>& update_error, bool updated) {
    auto now = last_user_entry_id(s_, agent_id_);
    if (!snapshot || !now) {
      agent_log().warn("could not check for a newer message; recovering anyway",
                       {kv("agent_id", agent_id_.to_string()),
                        kv("error", (!snapshot ? snapshot.error() : now.error()).to_string())});
    } else if (*snapshot != *now) {
      agent_log().info("a newer message superseded the failed one; not retrying it",
                       {kv("agent_id", agent_id_.to_string()), kv("kind", kind_text(plan_.kind))});
      // Only a successful update has stopped the session's process, so only then can the newer
      // turn have lost the process that was answering it.
      if (updated) close_newer_turn();
      return;
    }
    if (update_error) return give_up(*update_error);
    const auto at = db::utc_now_ms();
    if (plan_.recovery == session::AgentRecovery::wait_for_reset) {
      // The marker goes out before the prompt so that it precedes the new reply in the output.
      // This branch sends kLimitResetPrompt as new input, while the retry and update branches
      // repeat the last prompt.
      inject_session_line(s_, session_id_, continue_line("limit_reset", at));
      if (auto r = session::send_input_text(*s_.sessions, session_id_, std::string(kLimitResetPrompt)); !r)
        give_up(fmt::format("{} (could not continue after the reset: {})", plan_.detail, r.error().to_string()));
      return;
    }
    inject_session_line(s_, session_id_, retry_line("auto", at));
    if (auto r = session::retry_last_prompt(*s_.sessions, session_id_, std::nullopt); !r)
      give_up(fmt::format("{} (the retry could not start: {})", plan_.detail, r.error().to_string()));
  }

  // The recovery failed: its failure line, without a plan, closes the turn.
  void give_up(const std::string& detail) {
    agent_log().warn("automatic agent recovery failed", {kv("session_id", session_id_.to_string()),
                                                         kv("kind", kind_text(plan_.kind)), kv("detail", detail)});
    // The failure keeps the plan's original kind; only the detail says why the recovery itself
    // stopped.
    inject_session_line(s_, session_id_, failed_turn_line(provider_, plan_.kind, detail));
  }

  // The update ended the process a newer turn was running in, and nothing runs it now.
  void close_newer_turn() {
    auto session = s_.sessions->find_session(session_id_);
    if (!session) return;
    const bool runs = process_runs(*session);
    auto lines = db::load_agent_transcript_lines(*s_.db, agent_id_.to_string());
    if (!lines) {
      agent_log().warn("could not check the newer turn after a CLI update",
                       {kv("agent_id", agent_id_.to_string()), kv("error", lines.error().to_string())});
      return;
    }
    // With a process running again this is false, and the turn is left to that process.
    if (newest_turn_left_open(provider_, *lines, runs))
      inject_session_line(s_, session_id_,
                          failed_turn_line(provider_, session::AgentFailureKind::crashed, kCliUpdatedMidReplyText));
  }

  std::shared_ptr<const AgentServices> services_;
  const AgentServices& s_;
  Uuid agent_id_, session_id_;
  AgentProvider provider_;
  session::AgentFailure plan_;
  std::shared_ptr<RecoveryAbort> abort_;
};

}  // namespace

std::optional<session::AgentFailure> decide_failure_recovery(session::TurnRecoveryState& state, AgentProvider provider,
                                                   const json::Value& line, std::int64_t now_ms) {
  return session::decide_turn_recovery(state, provider, line, now_ms);
}

void schedule_agent_recovery(std::shared_ptr<const AgentServices> services, const Uuid& agent_id, const Uuid& session_id,
                         AgentProvider provider, const session::AgentFailure& plan) {
  // An echo is ignored even when it carries a recovery, so it starts no second job.
  if (!plan.recovery || plan.echo) return;
  auto job = std::make_shared<Recovery>(services, agent_id, session_id, provider, plan);
  // Only usage-limit waits are registered, so cancel_recovery_wait does not reach a job that is
  // retrying or updating.
  if (*plan.recovery == session::AgentRecovery::wait_for_reset) services->tables->limit_waits().add(agent_id, job->abort());
  // The lambda holds the shared job, which keeps the members used by the running coroutine alive
  // after this function returns.
  spawn_logged(job->abort()->strand(), "agent turn recovery", [job]() -> asio::awaitable<void> { co_await job->run_agent_recovery(); });
}

bool cancel_recovery_wait(const AgentServices& services, const Uuid& agent_id) {
  return services.tables->limit_waits().cancel(agent_id);
}

bool recovery_wait_pending(const AgentServices& services, const Uuid& agent_id) {
  return services.tables->limit_waits().pending(agent_id);
}

// The order of the tests decides. A line with a non-null parent_tool_use_id is neutral whatever
// its type, and failures are dropped before the final case, so a repeated limit error is not taken
// for a reply that ends the wait.
LineDuringLimitWait classify_line_during_wait(AgentProvider provider, const json::Value& line) {
  const auto type = string_member(line, "type");
  if (line.is_object())
    if (const auto* parent = line.find("parent_tool_use_id"); parent && parent->kind() != json::Kind::null)
      return LineDuringLimitWait::neutral;
  if (type == "system") {
    const auto subtype = string_member(line, "subtype");
    if (subtype.starts_with("task_") || subtype == "background_tasks_changed") return LineDuringLimitWait::neutral;
  }
  if (type == "wendro_continue") return LineDuringLimitWait::neutral;
  if (type.empty() || is_bookkeeping_type(type)) return LineDuringLimitWait::drop;
  if (line.find("wendro_failure") || session::classify_turn_failure(provider, line)) return LineDuringLimitWait::drop;
  return LineDuringLimitWait::resume;
}

// Walks back from the end to the latest wendro_user line, so only failures of the newest turn
// count. For user, failure, user, reply the walk meets the reply and then the second user line,
// and returns true; the older failure is not reached. Lines that don't parse as objects are
// skipped.
bool newest_turn_left_open(AgentProvider provider, const std::vector<std::string>& lines, bool process_runs) {
  if (process_runs || !transcript_tail_failure(provider, lines)) return false;
  for (auto it = lines.rbegin(); it != lines.rend(); ++it) {
    auto v = json::parse(*it);
    if (!v || !v->is_object()) continue;
    if (string_member(*v, "type") == "wendro_user") break;
    if (v->find("wendro_failure")) return false;
  }
  return true;
}

void retry_rejected_conversation(const AgentServices& services, const Uuid& session_id,
                                 const std::optional<std::string>& preface) {
  agent_log().warn("provider rejected stored conversation; retrying prompt without resume",
                   {kv("session_id", session_id.to_string())});
  // The reset must succeed before the prompt is repeated, because a retry without it would meet
  // the same rejected conversation.
  if (auto r = session::reset_agent_context(*services.sessions, session_id); !r) {
    agent_log().warn("failed to reset rejected conversation",
                     {kv("session_id", session_id.to_string()), kv("error", r.error().to_string())});
    return;
  }
  // The retry continues the same turn: its marker keeps the turn's counters.
  inject_session_line(services, session_id, retry_line("auto", db::utc_now_ms()));
  if (auto r = session::retry_last_prompt(*services.sessions, session_id, preface); !r)
    agent_log().warn("failed to retry prompt after rejected conversation",
                     {kv("session_id", session_id.to_string()), kv("error", r.error().to_string())});
}

// The result points at a string literal, so it stays valid without an owner. For OpenRouter the
// empty result makes update_program fail with its own message.
std::optional<std::string_view> cli_update_argument(AgentProvider provider) {
  switch (provider) {
    case AgentProvider::Claude:
    case AgentProvider::Codex: return "update";
    case AgentProvider::OpenCode: return "upgrade";
    case AgentProvider::OpenRouter: return std::nullopt;
  }
  return std::nullopt;
}

}  // namespace wendro::daemon::agent
