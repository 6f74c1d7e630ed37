#include "daemon/session/agent_program/sdk/input.hpp"

#include "daemon/core/logging.hpp"
#include "daemon/db/sessions/sessions.hpp"
#include "daemon/server/async_queue.hpp"
#include "daemon/session/agent_program/backend_start.hpp"
#include "daemon/session/agent_program/program_runtime.hpp"
#include "daemon/db/agents/agents.hpp"
#include "daemon/session/agent_program/server/backend.hpp"
#include "daemon/session/neighbours.hpp"
#include "daemon/session/access.hpp"
#include "daemon/session/identity/credential_env.hpp"
#include "daemon/session/agent_program/team_message_framing.hpp"
#include "daemon/session/side_tables.hpp"
#include "util/text/ascii.hpp"
#include "util/clock.hpp"

namespace wendro::daemon::session {

namespace {

const Log& sdk_log() {
  static const Log log("wendro_daemon::session::sdk");
  return log;
}

// What a start needs of the session, copied under its mutex.
struct LaunchSettings {
  SessionInfo info;
  std::shared_ptr<AgentBackend> backend;
  std::optional<std::string> agent_command;
  std::vector<std::string> extra_args;
  std::optional<std::map<std::string, std::string>> env;
  std::shared_ptr<ConversationSlot> conversation;
  std::shared_ptr<TurnUsageMeter> usage;
  std::optional<CredentialScope> credential_scope;
};

std::shared_ptr<std::mutex> input_lock_of(Session& session) {
  return session.with_state([](SessionState& s) { return s.input_lock; });
}

bool backend_running(const std::shared_ptr<AgentBackend>& backend) {
  if (auto turn = std::dynamic_pointer_cast<TurnBackend>(backend)) return !turn->exited();
  auto process = std::dynamic_pointer_cast<SdkProcess>(backend);
  return backend && !(process && process->exited());
}

// The built-in OpenRouter agent's history: the durable agent's stored lines.
std::vector<std::string> earlier_agent_lines(SessionManager& sessions, const std::map<std::string, std::string>& env) {
  auto agent = session_env_value(env, "AGENT_ID");
  if (!agent || !sessions.db()) return {};
  auto lines = db::load_agent_transcript_lines(*sessions.db(), *agent);
  if (!lines) {
    sdk_log().warn("could not read the agent's earlier lines", {kv("agent_id", *agent), kv("error", lines.error().to_string())});
    return {};
  }
  return std::move(*lines);
}

Result<std::shared_ptr<AgentBackend>> start_backend(SessionManager& sessions, const LaunchSettings& launch,
                                                    const SessionOutput& output, ExitCompletion completion) {
  const auto& settings = sessions.settings();
  const auto& info = launch.info;
  const auto id_text = info.id.to_string();
  SdkSpawnRequest request;
  request.program = launch.agent_command.value_or(settings.claude_bin);
  if (info.provider == AgentProvider::Claude) request.extra_args = settings.arguments;
  request.extra_args.insert(request.extra_args.end(), launch.extra_args.begin(), launch.extra_args.end());
  {
    std::lock_guard lock(launch.conversation->mutex);
    request.resume_id = launch.conversation->id;
  }
  auto& env = request.env;
  env = settings.base_env;
  if (launch.env)
    for (const auto& [k, v] : *launch.env) env.insert_or_assign(k, v);
  inject_session_credential(sessions, env, info.id, info.run_as_user, launch.credential_scope);
  env.try_emplace("ZAPH_SESSION_ID", id_text);
  env.try_emplace("ZAPH_WORKLOAD_ID", id_text);
  if (info.provider == AgentProvider::OpenRouter)
    if (auto key = sessions.openrouter_api_key()) env.insert_or_assign("OPENROUTER_API_KEY", *key);
  request.working_dir = info.working_dir;
  request.conversation = launch.conversation;
  request.usage = launch.usage;
  request.run_as_user = info.run_as_user;
  request.provider = info.provider;
  request.output = output;
  request.completion = std::move(completion);
  auto runtime = program_runtime(sessions);
  request.loop = runtime.loop;
  request.blocking = runtime.blocking;
  request.event_tap = sessions.neighbours().bash_task_output;
  if (info.provider == AgentProvider::OpenRouter) request.earlier_lines = earlier_agent_lines(sessions, request.env);
  return spawn_app_server_backend(std::move(request));
}

}  // namespace

json::Value claude_user_turn(const std::string& text) {
  return json::Object{
      {"message", json::Object{{"content", json::Array{json::Object{{"text", text}, {"type", "text"}}}}, {"role", "user"}}},
      {"type", "user"}};
}

Result<void> write_backend_input(AgentBackend& backend, const std::string& text) {
  if (auto* turn = dynamic_cast<TurnBackend*>(&backend)) return turn->send_turn(text);
  auto* process = dynamic_cast<SdkProcess*>(&backend);
  if (!process) return fail("this back end takes no input");
  auto& writer = *process->stdin_writer();
  switch (process->provider()) {
    case AgentProvider::Claude: {
      // Raised first: the turn's end may be read before the write returns.
      process->turn_started();
      return write_sdk_json_line(writer, claude_user_turn(text));
    }
    case AgentProvider::Codex: return write_sdk_prompt_and_close(writer, text + "\n");
    case AgentProvider::OpenCode: return write_sdk_prompt_and_close(writer, text);
    case AgentProvider::OpenRouter: return fail("native OpenRouter requests do not write CLI stdin");
  }
  return fail("this back end takes no input");
}

void stop_backend(AgentBackend& backend) { backend.close(); }

void watch_sdk_completion(std::shared_ptr<server::AsyncQueue<SessionEvent>> events, ExitCompletion::Receiver exit, Uuid session_id,
                          std::uint64_t generation, std::shared_ptr<std::mutex> input_lock) {
  SessionEvent event{.session_id = session_id, .generation = generation};
  auto early = exit.on_report([events, event, input_lock = std::move(input_lock)](ExitReport code) mutable {
    if (input_lock) std::lock_guard waited(*input_lock);
    event.exit_code = code;
    (void)events->try_push(std::move(event));
  });
  if (!early) return;
  // The program ended before its generation was known: its input, still in progress here (the
  // caller holds the input lock), is what the end waited for.
  event.exit_code = *early;
  (void)events->try_push(std::move(event));
}

Result<void> send_sdk_input(SessionManager& sessions, const Uuid& session_id, std::string input,
                            const std::optional<std::string>& claim) {
  const auto& log = sdk_log();
  auto found = sessions.get_session(session_id);
  if (!found) return std::unexpected(std::move(found.error()));
  auto session = *found;
  const auto id_text = session_id.to_string();
  auto input_lock = input_lock_of(*session);
  std::lock_guard held(*input_lock);

  // Claim, mode and what a start would need, in one look at the record.
  auto checked = session->with_state([&](SessionState& s) -> Result<LaunchSettings> {
    if (claim) {
      if (!s.claim_connection || *s.claim_connection != *claim) return fail(std::string(kReadOnly));
      s.claimed_at = wendro::Clock::real().now_steady() + kClaimLease;
    }
    switch (s.info.mode) {
      case SessionMode::Adopted: return failf("session {} is an adopted process and takes no input", id_text);
      case SessionMode::Pty: return failf("session {} is a terminal session: attach to it to type input", id_text);
      case SessionMode::Sdk: break;
    }
    return LaunchSettings{.info = s.info,
                          .backend = s.backend,
                          .agent_command = s.agent_command,
                          .extra_args = s.extra_args,
                          .env = s.extra_env,
                          .conversation = s.conversation,
                          .usage = s.usage,
                          .credential_scope = s.credential_scope};
  });
  if (!checked) return std::unexpected(std::move(checked.error()));
  auto& launch = *checked;
  sessions.note_user_input(session_id, input);

  std::optional<std::string> instructions;
  if (launch.info.team_id) {
    if (auto team = sessions.team_instructions(launch.info.team_id->to_string()))
      instructions = launch.info.is_team_leader ? team->leader : team->worker;
  }
  sessions.side_tables().last_prompts.set(session_id, input);
  const std::string text =
      frame_team_message(input, launch.info.team_id.has_value(), launch.info.is_team_leader, instructions);

  auto delivered = [&] {
    session->with_state([](SessionState& s) { s.info.last_active = Timestamp::now(); });
    sessions.announce_session_updated(*session);
    return Result<void>{};
  };
  if (backend_running(launch.backend)) {
    auto written = write_backend_input(*launch.backend, text);
    if (written) return delivered();
    log.warn("SDK stdin write failed; respawning process", {kv("session_id", id_text), kv("error", written.error().to_string())});
  }
  if (launch.backend) {
    log.debug("killing dead SDK process before new spawn", {kv("session_id", id_text)});
    stop_backend(*launch.backend);
    session->with_state([&](SessionState& s) {
      if (s.backend == launch.backend) s.backend.reset();
    });
  }
  // A session killed meanwhile gets no new process.
  if (sessions.find_session(session_id) != session) return failf("session {} not found", id_text);

  session->with_state([](SessionState& s) { s.info.last_active = Timestamp::now(); });
  ExitCompletion exit;
  auto exit_report = exit.receiver();
  auto started = start_backend(sessions, launch, session->output(), std::move(exit));
  if (!started) return std::unexpected(std::move(started.error()));
  // A new back end that cannot take the turn is dropped, which ends its process.
  if (auto written = write_backend_input(**started, text); !written) return std::unexpected(std::move(written.error()));
  auto generation = session->with_state([&](SessionState& s) -> std::optional<std::uint64_t> {
    if (s.exited_at) return std::nullopt;
    s.backend = *started;
    return ++s.generation;
  });
  if (!generation || sessions.find_session(session_id) != session) {
    stop_backend(**started);
    return failf("session {} not found", id_text);
  }
  watch_sdk_completion(sessions.event_queue(), std::move(exit_report), session_id, *generation, input_lock);
  return delivered();
}

Result<void> send_input_text(SessionManager& sessions, const Uuid& session_id, std::string input) {
  return send_sdk_input(sessions, session_id, std::move(input), std::nullopt);
}

Result<void> send_sdk_control(SessionManager& sessions, const Uuid& session_id, json::Value request) {
  auto found = sessions.get_session(session_id);
  if (!found) return std::unexpected(std::move(found.error()));
  auto session = *found;
  const auto id_text = session_id.to_string();
  std::shared_ptr<SdkProcess> process;
  {
    auto input_lock = input_lock_of(*session);
    std::lock_guard held(*input_lock);
    auto checked = session->with_state([&](SessionState& s) -> Result<std::shared_ptr<SdkProcess>> {
      if (s.info.mode != SessionMode::Sdk) return failf("session {} is not an SDK session", id_text);
      if (s.info.provider != AgentProvider::Claude) return failf("session {} does not take Claude control requests", id_text);
      auto running = std::dynamic_pointer_cast<SdkProcess>(s.backend);
      if (!running || running->exited()) return fail("agent process is not running");
      return running;
    });
    if (!checked) return std::unexpected(std::move(checked.error()));
    process = std::move(*checked);
  }
  return write_sdk_control_request(*process, std::move(request));
}

Result<void> interrupt_backend_turn(SessionManager& sessions, const Uuid& session_id) {
  auto found = sessions.get_session(session_id);
  if (!found) return std::unexpected(std::move(found.error()));
  auto backend = (*found)->with_state([](SessionState& s) { return std::dynamic_pointer_cast<TurnBackend>(s.backend); });
  if (!backend || backend->exited()) return fail("agent process is not running");
  return backend->interrupt();
}

Result<void> reset_agent_context(SessionManager& sessions, const Uuid& session_id) {
  auto found = sessions.get_session(session_id);
  if (!found) return std::unexpected(std::move(found.error()));
  auto session = *found;
  const auto id_text = session_id.to_string();
  {
    auto input_lock = input_lock_of(*session);
    std::lock_guard held(*input_lock);
    auto taken = session->with_state([&](SessionState& s) -> Result<std::shared_ptr<AgentBackend>> {
      if (s.info.mode != SessionMode::Sdk) return failf("session {} is not an SDK session", id_text);
      return std::exchange(s.backend, nullptr);
    });
    if (!taken) return std::unexpected(std::move(taken.error()));
    // The process's readers are done before the id is cleared: a line still in its pipe would
    // otherwise bring the conversation back.
    if (*taken) {
      stop_backend(**taken);
      if (auto process = std::dynamic_pointer_cast<SdkProcess>(*taken)) process->wait_exited(kStopWait);
    }
    auto [conversation, usage] = session->with_state([](SessionState& s) { return std::pair{s.conversation, s.usage}; });
    usage->reset();
    std::lock_guard lock(conversation->mutex);
    conversation->id.reset();
  }
  if (const auto& store = sessions.db()) {
    if (auto cleared = db::clear_session_resume_id(*store, id_text); !cleared) return std::unexpected(std::move(cleared.error()));
  }
  sdk_log().info("agent context reset; next prompt starts fresh", {kv("session_id", id_text)});
  return {};
}

Result<void> retry_last_prompt(SessionManager& sessions, const Uuid& session_id, const std::optional<std::string>& prefix) {
  auto prompt = sessions.side_tables().last_prompts.get(session_id);
  if (!prompt) return failf("session {} has no prompt to retry", session_id.to_string());
  return send_input_text(sessions, session_id, prefix ? *prefix + *prompt : *prompt);
}

}  // namespace wendro::daemon::session
