/*
 * Gives an agent a session on this node that its program can run in, reusing a live one where
 * possible. One coroutine does the work under the agent's run lock: it loads the row, checks the
 * pin, claims the runtime node and looks for a live session. Without one, it settles what the old
 * session left behind (an open turn, the folder, outside turns, unanswered prompts), then creates,
 * tags, stores and captures a new session. The steps on the agent's rows and folders go to the
 * blocking pool. A failing step ends the launch with its error, except that a failed home lookup
 * or tagging is tolerated.
 */
#include "daemon/agent/runtime.hpp"

#include <filesystem>

#include "daemon/agent/turns/capture.hpp"
#include "daemon/agent/programs/cli_home.hpp"
#include "daemon/agent/programs/launch.hpp"
#include "daemon/agent/record.hpp"
#include "daemon/agent/transcript_writer.hpp"
#include "daemon/agent/replicated_agents.hpp"
#include "daemon/agent/workspace/reach.hpp"
#include "daemon/db/agents/replicated_agents.hpp"
#include "daemon/agent/conversation/tui_import.hpp"
#include "daemon/agent/turns/lines.hpp"
#include "daemon/core/logging.hpp"
#include "daemon/db/agents/transcript/scans.hpp"
#include "daemon/db/agents/updates.hpp"
#include "daemon/db/engine/time_text.hpp"
#include "daemon/db/sessions/sessions.hpp"
#include "daemon/session/agent_program/agent_output.hpp"
#include "daemon/session/lifecycle/create.hpp"
#include "daemon/session/session_manager.hpp"
#include "util/json/parser.hpp"
#include "util/run_blocking.hpp"

namespace wendro::daemon::agent {

namespace asio = boost::asio;
namespace fs = std::filesystem;

namespace {

const Log& agent_log() {
  static const Log l("wendro_daemon::server::agent_handlers");
  return l;
}

// A prompt waits on the program that asked it. With no program running, the prompts still open
// in the transcript can never be answered: they are recorded as cancelled before a new program's
// session is stored, else the agent is listed as awaiting an answer until that program's first
// line arrives (after a restart cut a prompt, say).
Result<void> cancel_orphaned_prompts(const AgentServices& s, const Uuid& agent_id, AgentProvider provider) {
  auto pending = db::load_pending_agent_requests(*s.db, agent_id, provider);
  if (!pending) return std::unexpected(std::move(pending.error()));
  for (const auto& request : *pending) {
    const auto* id = request.find("request_id");
    // An entry without a text id is passed over, since a cancellation line would have no prompt to
    // name.
    if (!id || !id->is_string()) continue;
    if (auto r = append_transcript_line(s, agent_id, cancelled_prompt_line(id->as_string())); !r)
      return std::unexpected(std::move(r.error()));
  }
  return {};
}

// The folder of a dedicated, common or assistant agent exists with its instructions; a project
// folder must exist already.
Result<void> prepare_turn_workspace(const db::AgentInfoRow& agent) {
  // With an error_code the folder check does not throw, so a folder that cannot be examined is
  // refused with the same text as a missing one.
  std::error_code ec;
  switch (agent.workspace_kind) {
    case AgentWorkspaceKind::Project:
      if (!fs::is_directory(agent.workspace_dir, ec))
        return failf("the project folder {} no longer exists on this node", agent.workspace_dir);
      return {};
    case AgentWorkspaceKind::Notes:
      if (!fs::is_directory(agent.workspace_dir, ec))
        return failf("the notes vault {} no longer exists on this node", agent.workspace_dir);
      return {};
    default: {
      auto prepared = prepare_chat_workspace(agent.workspace_dir, kDefaultChatInstructions);
      if (!prepared) return std::unexpected(std::move(prepared.error()));
      return {};
    }
  }
}

// The agent's identity for the daemon, and for OpenCode its tool servers, which that program
// reads from its environment.
std::map<std::string, std::string> program_environment(const db::AgentInfoRow& agent, const LaunchContext& context) {
  auto env = agent_environment(agent, context);
  // The tool server settings are built from the environment gathered so far and replace a value
  // already stored under that key. With no servers the environment stays as agent_environment made
  // it.
  if (agent.provider == AgentProvider::OpenCode)
    if (auto servers = builtin_mcp_servers(agent, context); !servers.empty())
      env.insert_or_assign("OPENCODE_CONFIG_CONTENT", opencode_config_content(servers, env));
  return env;
}

}  // namespace

// Walks back from the newest line and lets the first one that is not a user turn decide. For a
// lost-conversation error followed by a user turn, the turn is skipped and the answer is true. If
// an ordinary reply follows them, the answer is false and the older error no longer counts. An
// empty transcript gives false.
bool last_line_lost_conversation(const std::vector<std::string>& lines) {
  for (auto it = lines.rbegin(); it != lines.rend(); ++it) {
    // The substring search only saves parsing. A program's line may quote the same word, so the
    // parsed type settles it, and a line that does not parse is judged like program output.
    if (it->find("\"wendro_user\"") != std::string::npos) {
      auto v = json::parse(*it);
      const auto* type = v && v->is_object() ? v->find("type") : nullptr;
      if (type && type->is_string() && type->as_string() == "wendro_user") continue;
    }
    return session::is_lost_conversation_error(*it);
  }
  return false;
}

Result<std::optional<std::string>> agent_run_as_user(const AgentServices& services, const db::AgentInfoRow& agent) {
  auto chosen = agent.run_as_user ? agent.run_as_user : services.default_run_as;
  // A daemon running as root never runs an agent as itself.
  return check_agent_run_as_user(chosen, services.refuse_own_account);
}

void start_agent_capture(std::shared_ptr<const AgentServices> services, const Uuid& agent_id, const Uuid& session_id,
                         AgentProvider provider) {
  auto entry = services->tables->begin_capture(agent_id, session_id);
  if (!entry) return;
  auto session = services->sessions->find_session(session_id);
  if (!session) {
    // The claim has to be given back: left in the table with its stop flag down, it would make
    // begin_capture refuse later calls for this session.
    services->tables->capture_ended(agent_id, *entry);
    return;
  }
  // The entry shares its stop flag with the copy in the table, which is how abort_capture or a
  // capture of a newer session reaches this reader.
  capture_agent_output(std::move(services), agent_id, std::move(session), provider, std::move(*entry));
}

asio::awaitable<Result<db::AgentInfoRow>> ensure_agent_runtime(const std::shared_ptr<const AgentServices>& services,
                                                               const Uuid& agent_id, bool keep_remote_runtime) {
  const auto& s = *services;
  // The lock is held across the awaits below, so two callers cannot both create a session: the
  // second loads the row after the first has stored its session and reuses it. The local pointer
  // is declared before the guard, so the mutex outlives it.
  auto run_lock = s.tables->run_lock(s.loop, agent_id);
  auto held = co_await AsyncLockGuard::acquire(run_lock);
  auto& pool = *s.blocking;

  auto loaded = co_await run_blocking(pool, [&] { return load_agent_record(*s.db, agent_id); });
  if (!loaded) co_return std::unexpected(std::move(loaded.error()));
  auto agent = std::move(*loaded);
  // A pinned agent runs only on its node.
  if (agent.pinned_node_id && (!s.this_node || *agent.pinned_node_id != *s.this_node))
    co_return fail(std::string(kPinnedNodeRefusal));

  // In a cluster the agent's runtime is this node's from now on, and the peers learn it.
  if (s.this_node) {
    // An agent with no recorded runtime node does not count as remote, so this node claims it even
    // when keep_remote_runtime is set.
    const bool remote = agent.runtime_node_id && *agent.runtime_node_id != *s.this_node;
    if (remote && keep_remote_runtime) co_return agent;
    auto recorded = co_await run_blocking(pool, [&]() -> Result<void> {
      auto changed = db::set_agent_runtime_node(*s.db, agent.id, *s.this_node, db::utc_now());
      if (!changed) return std::unexpected(std::move(changed.error()));
      // Peers are told only when the stored node really changed; reopening an agent that already
      // runs here sends nothing.
      if (*changed) return replicate_agent(s, agent_id);
      return {};
    });
    if (!recorded) co_return std::unexpected(std::move(recorded.error()));
    agent.runtime_node_id = *s.this_node;
  }

  // A live session is reused.
  if (agent.session_id) {
    if (auto sid = Uuid::parse(*agent.session_id)) {
      if (s.sessions->find_session(*sid)) {
        // A live session may have lost its reader, so the capture is requested again;
        // begin_capture turns this into nothing while one is still reading.
        start_agent_capture(services, agent_id, *sid, agent.provider);
        co_return agent;
      }
    }
    // The session died while a turn may have been open.
    if (!s.tables->restart_continuation_pending(agent_id)) {
      // An open turn is closed with the stopped text, but not while a restart continuation is
      // pending, because that turn is still to be continued.
      auto closed = co_await run_blocking(pool, [&] { return close_open_turn(s, agent_id, agent.provider, kProcessStoppedText); });
      if (!closed) co_return std::unexpected(std::move(closed.error()));
    }
  }

  // The account is settled first because the workspace move, the import and the home lookup below
  // depend on it.
  auto run_as = agent_run_as_user(s, agent);
  if (!run_as) co_return std::unexpected(std::move(run_as.error()));
  auto relocated = co_await run_blocking(pool, [&] { return relocate_unreachable_workspace(s, agent, *run_as); });
  if (!relocated) co_return std::unexpected(std::move(relocated.error()));
  // The returned row replaces the local one before the folder is prepared, so the later steps and
  // the launch use the folder it names.
  agent = std::move(*relocated);
  auto prepared = co_await run_blocking(pool, [&] { return prepare_turn_workspace(agent); });
  if (!prepared) co_return std::unexpected(std::move(prepared.error()));
  // Turns made outside the daemon come into the transcript before the agent runs again.
  auto imported = co_await run_blocking(pool, [&] { return import_tui_turns(s, agent, *run_as); });
  if (!imported) co_return std::unexpected(std::move(imported.error()));
  // Runs after the import, so the search for open prompts covers the imported lines too.
  auto cancelled = co_await run_blocking(pool, [&] { return cancel_orphaned_prompts(s, agent_id, agent.provider); });
  if (!cancelled) co_return std::unexpected(std::move(cancelled.error()));

  // Resume the provider conversation unless the provider lost it.
  std::optional<std::string> resume;
  if (agent.provider != AgentProvider::OpenRouter) {
    auto conversation = co_await run_blocking(pool, [&]() -> Result<std::optional<std::string>> {
      auto id = db::get_agent_conversation_id(*s.db, agent.id);
      // Passes on both a store error and a missing id; neither needs the transcript to be read.
      if (!id || !*id) return id;
      auto lines = db::load_agent_transcript_lines(*s.db, agent.id);
      if (!lines) return std::unexpected(std::move(lines.error()));
      if (!last_line_lost_conversation(*lines)) return id;
      // The id is cleared in the store as well as left out of this launch, so the next start finds
      // none and does not try the lost conversation again.
      if (auto cleared = db::clear_agent_conversation_id(*s.db, agent.id, db::utc_now()); !cleared)
        return std::unexpected(std::move(cleared.error()));
      return std::optional<std::string>();
    });
    if (!conversation) co_return std::unexpected(std::move(conversation.error()));
    resume = std::move(*conversation);
  }

  LaunchContext context{.daemon_socket = s.daemon_socket, .tool_server_tls = s.tool_server_tls, .cli = s.cli, .daemon_folders = {}};
  for (const auto& folder : {s.config_dir, s.data_dir})
    if (folder) context.daemon_folders.push_back(*folder);
  // The account's home, where its own MCP servers are defined; an account lookup may block.
  context.home = co_await run_blocking(pool, [&]() -> std::optional<std::filesystem::path> {
    // A failed lookup becomes an absent home and does not stop the launch.
    auto home = agent_cli_home(platform::OsUsers::current(), *run_as);
    return home ? *home : std::nullopt;
  });
  // Arguments and environment are both derived from the context, so its folders and home must be
  // filled in before this point. An empty title gives an unnamed session.
  session::CreateSessionRequest request{
      .name = agent.title.empty() ? std::nullopt : std::optional<std::string>(agent.title),
      .working_dir = agent.workspace_dir,
      .command = s.program ? s.program(agent.provider) : std::string("claude"),
      .arguments = agent_launch_arguments(agent, context),
      .run_as_user = *run_as,
      .resume_id = std::move(resume),
      .env = program_environment(agent, context),
      .mode = SessionMode::Sdk,
      .provider = agent.provider,
      .credential_scope = session::CredentialScope{.kind = SessionGrantKind::Agent, .id = agent_id}};
  auto created = co_await session::create_session(*s.sessions, std::move(request), pool);
  if (!created) co_return std::unexpected(std::move(created.error()));
  const auto session_id = created->id;

  std::vector<std::string> tags{"chat:" + agent.id};
  if (agent.workspace_kind == AgentWorkspaceKind::Notes) tags.emplace_back("notes-chat");
  if (agent.workspace_kind == AgentWorkspaceKind::Assistant) tags.emplace_back("assistant-chat");
  // A tagging failure is only logged, and the launch goes on with the session already created.
  if (auto tagged = s.sessions->apply_session_tags(session_id, tags); !tagged)
    agent_log().warn("failed to persist session tags",
                     {kv("session_id", session_id.to_string()), kv("error", tagged.error().to_string())});

  auto stored = co_await run_blocking(pool, [&] { return db::set_agent_session(*s.db, agent.id, session_id.to_string()); });
  if (!stored) co_return std::unexpected(std::move(stored.error()));
  // The update yields no row when the agent was removed during the awaits above.
  if (!*stored) co_return fail("agent disappeared while creating its session");
  start_agent_capture(services, agent_id, session_id, agent.provider);
  // Returns the row as stored, since the local copy does not carry the new session id.
  co_return std::move(**stored);
}

}  // namespace wendro::daemon::agent
