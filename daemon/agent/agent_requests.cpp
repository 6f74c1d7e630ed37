#include "daemon/agent/agent_requests.hpp"

#include <chrono>
#include <filesystem>

#include "daemon/agent/agent_capture.hpp"
#include "daemon/agent/context_cache.hpp"
#include "daemon/agent/agent_history.hpp"
#include "daemon/agent/agent_launch.hpp"
#include "daemon/agent/workspace_rename.hpp"
#include "daemon/agent/agent_message_rules.hpp"
#include "daemon/agent/agent_messages.hpp"
#include "daemon/agent/agent_teams.hpp"
#include "daemon/agent/agent_record.hpp"
#include "daemon/agent/agent_runtime.hpp"
#include "daemon/agent/agent_settings_update.hpp"
#include "daemon/agent/pasted_files.hpp"
#include "daemon/agent/session_lines.hpp"
#include "daemon/agent/transcript_writer.hpp"
#include "daemon/agent/turn_recovery.hpp"
#include "daemon/agent/turn_lines.hpp"
#include "daemon/agent/workspace_manifest.hpp"
#include "daemon/agent/workspace_watch.hpp"
#include "daemon/core/spawn_logged.hpp"
#include "daemon/core/logging.hpp"
#include "daemon/db/agents/agent_config_tables.hpp"
#include "protocol/agent_config/coding_tools.hpp"
#include "daemon/db/agents/agent_updates.hpp"
#include "daemon/db/engine/time_text.hpp"
#include "daemon/session/agent_program/agent_failure.hpp"
#include "daemon/agent/resume_conversation.hpp"
#include "daemon/session/agent_program/sdk_input.hpp"
#include "daemon/session/session_kill.hpp"
#include "protocol/agent/agent_turns.hpp"
#include "protocol/server_message/agents.hpp"
#include "util/platform/host.hpp"
#include "util/platform/os_users.hpp"
#include "protocol/rec/rec.hpp"
#include "util/json/writer.hpp"
#include "util/run_blocking.hpp"
#include "util/text/ascii.hpp"

namespace wendro::daemon::agent {

namespace asio = boost::asio;
using server::RequestContext;

namespace {

const Log& agent_log() {
  static const Log l("wendro_daemon::server::agent_handlers");
  return l;
}

bool tui_session_open(const AgentServices& s, const Uuid& agent_id) {
  const auto tag = "chat-tui:" + agent_id.to_string();
  for (const auto& info : s.sessions->list_session_infos())
    if (std::find(info.tags.begin(), info.tags.end(), tag) != info.tags.end()) return true;
  return false;
}

asio::awaitable<Result<void>> start_turn(const ServicesHandle& services, const Uuid& agent_id, const std::string& text,
                                         const std::vector<std::string>& linked_notes,
                                         const std::optional<AgentFromAgent>& from, std::vector<PastedUpload> uploads,
                                         bool context_handoff);

std::shared_ptr<session::SdkProcess> process_of(session::Session& session) {
  return session.with_state([](session::SessionState& st) { return std::dynamic_pointer_cast<session::SdkProcess>(st.backend); });
}

bool live_program(const AgentServices& s, const Uuid& session_id) {
  auto session = s.sessions->find_session(session_id);
  if (!session) return false;
  auto process = process_of(*session);
  return process && !process->exited();
}

// The staged files of the pasted uploads, after the limits on their names.
Result<std::vector<PastedUpload>> resolve_pasted_uploads(const AgentServices& s, const std::vector<AgentFileUpload>& files) {
  std::vector<PastedUpload> out;
  if (files.empty()) return out;
  std::vector<std::string> names;
  for (const auto& f : files) names.push_back(f.name);
  if (auto r = check_pasted_names(names); !r) return std::unexpected(std::move(r.error()));
  if (!s.staged_upload) return fail("the uploaded file is no longer on this node; attach it again");
  for (const auto& f : files) {
    auto staged = s.staged_upload(f.upload_id);
    // One text naming the file: clients show the outermost text of an error.
    if (!staged) return failf("{}: {}", safe_file_name(f.name), staged.error().to_string());
    std::error_code ec;
    const auto size = std::filesystem::file_size(*staged, ec);
    out.push_back({.name = f.name, .staged = std::move(*staged), .size = ec ? 0 : size});
  }
  return out;
}

// The stored items as the user entry lists them.
json::Array user_files_value(const std::vector<StoredPastedItem>& items, const std::optional<std::string>& this_node) {
  json::Array out;
  for (const auto& it : items) {
    AgentUserFile file{.name = it.name,
                       .path = it.path,
                       .size = it.size,
                       .node_id = this_node && Uuid::parse(*this_node) ? std::optional<Uuid>(*Uuid::parse(*this_node)) : std::nullopt,
                       .absolute_path = it.absolute_path,
                       .folder_files = it.folder ? std::optional<std::uint32_t>(it.file_count) : std::nullopt};
    out.push_back(rec::to_value(file));
  }
  return out;
}

}  // namespace

asio::awaitable<Result<ServerMessage>> agent_history_reply(const ServicesHandle& services, const Uuid& agent_id,
                                                           const std::optional<AgentHistoryCursor>& since) {
  const auto& s = *services;
  struct Opened {
    std::optional<db::AgentInfoRow> agent;
    db::TranscriptSince since;
  };
  auto opened = co_await run_blocking(*s.blocking, [&]() -> Result<Opened> {
    auto agent = db::load_agent(*s.db, agent_id.to_string());
    if (!agent) return std::unexpected(std::move(agent.error()));
    if (!*agent) return Opened{};
    std::optional<db::AgentHistoryCursor> cursor;
    if (since) cursor = db::AgentHistoryCursor{since->seq, since->entry_id.to_string()};
    auto page = db::load_agent_transcript_since(*s.db, agent_id.to_string(), cursor);
    if (!page) return std::unexpected(std::move(page.error()));
    return Opened{std::move(*agent), std::move(*page)};
  });
  if (!opened) co_return std::unexpected(std::move(opened.error()));
  if (!opened->agent) co_return ServerMessage::make(server_message::AgentDeleted{agent_id});
  server_message::AgentHistory history{.agent = agent_info_of(*opened->agent),
                                       .entries = history_for_client(std::move(opened->since.entries)),
                                       .append = false,
                                       .cursor = std::nullopt};
  if (opened->since.cursor)
    if (auto entry = Uuid::parse(opened->since.cursor->entry_id)) history.cursor = AgentHistoryCursor{opened->since.cursor->seq, *entry};
  co_return ServerMessage::make(std::move(history));
}

bool is_slash_command(AgentProvider provider, std::string_view text) {
  const auto t = text::trim_space(text);
  if (provider == AgentProvider::Codex) return t == "/compact";
  if (provider != AgentProvider::Claude || t.size() < 2 || t[0] != '/') return false;
  const auto first = static_cast<unsigned char>(t[1]);
  if (!std::isalnum(first)) return false;
  for (std::size_t i = 2; i < t.size(); ++i) {
    const auto c = static_cast<unsigned char>(t[i]);
    if (std::isspace(c)) break;
    if (!std::isalnum(c) && c != '-' && c != '.' && c != ':' && c != '_') return false;
  }
  return true;
}

std::string agent_turn_text(AgentProvider provider, bool needs_title, std::string_view text,
                            const std::optional<std::string>& title_rules) {
  if (is_slash_command(provider, text)) return std::string(text);
  return wrap_turn_prompt(needs_title, title_rules, text);
}

std::optional<std::string> agent_title_instructions(db::Database* db, const std::optional<std::string>& project_id) {
  if (!db) return std::nullopt;
  auto vars = db::load_agent_vars(*db);
  if (!vars) {
    static const Log log("wendro_daemon::server::agent_handlers");
    log.warn("could not read agent title instructions", {kv("error", vars.error().to_string())});
    return std::nullopt;
  }
  std::optional<Uuid> project;
  if (project_id)
    if (auto id = Uuid::parse(*project_id)) project = *id;
  return title_instructions_for(*vars, project);
}

asio::awaitable<Result<AgentInfo>> handle_create_agent(const ServicesHandle& services,
                                                       const client_message::CreateAgent& request) {
  const std::optional<std::filesystem::path> none;
  co_return co_await handle_create_agent(services, request, none);
}

asio::awaitable<Result<AgentInfo>> handle_create_agent(const ServicesHandle& services,
                                                       const client_message::CreateAgent& request,
                                                       const std::optional<std::filesystem::path>& made_folder) {
  const auto& s = *services;
  if (auto r = validate_agent_effort(request.provider, request.effort); !r) co_return std::unexpected(std::move(r.error()));
  if (request.workspace_kind == AgentWorkspaceKind::Assistant && request.provider == AgentProvider::OpenCode)
    co_return fail("the Wendro Assistant runs on Claude Code, Codex or OpenRouter");
  auto run_as = check_agent_run_as_user(request.run_as_user ? request.run_as_user : s.default_run_as, false);
  if (!run_as) co_return std::unexpected(std::move(run_as.error()));
  if (request.run_as_user) {
    const auto users = platform::OsUsers::current();
    const auto trimmed = text::trim_space(*request.run_as_user);
    if (trimmed.empty() || !users.find(trimmed)) {
      co_return failf("run-as user '{}' does not exist on {}. Pick a user that exists on this node", *request.run_as_user,
                      platform::read_host_identity().hostname.value_or("this node"));
    }
  }
  if (request.pinned_node_id) co_return fail("A workspace node pin requires a cluster.");

  auto folder_found = made_folder ? Result<std::filesystem::path>(*made_folder) : resolve_new_agent_folder({.requested = request.workspace_dir,
                                             .kind = request.workspace_kind,
                                             .project_id = request.project_id,
                                             .default_agent_dir = s.default_agent_dir,
                                             .home = platform::agent_user_home(platform::OsUsers::current(), *run_as),
                                             .this_node = s.this_node,
                                             .project = s.project,
                                             .projects = s.projects,
                                             .workspaces_folder = [&] { return agent_workspaces_folder(s, *run_as); },
                                             .notes_folder = s.notes_folder});
  if (!folder_found) co_return std::unexpected(std::move(folder_found.error()));
  auto folder = std::move(*folder_found);

  auto& pool = *s.blocking;
  // A Codex thread continues only in the folder it ran in: looked up before anything is stored.
  if (request.resume_conversation && request.provider == AgentProvider::Codex) {
    auto checked = co_await run_blocking(pool, [&] { return resolve_codex_resume_folder(s, folder, *request.resume_conversation, *run_as); });
    if (!checked) co_return std::unexpected(std::move(checked.error()));
  }
  // A Claude Code session must have run in the folder (a project's: or below it, where the agent then runs).
  if (request.resume_conversation && request.provider == AgentProvider::Claude) {
    const bool project = request.workspace_kind == AgentWorkspaceKind::Project;
    auto found = co_await run_blocking(pool, [&] {
      return resolve_claude_resume_folder(platform::OsUsers::current(), folder, project, *request.resume_conversation, *run_as);
    });
    if (!found) co_return std::unexpected(std::move(found.error()));
    folder = std::move(*found);
  }
  auto created = co_await run_blocking(pool, [&]() -> Result<db::AgentInfoRow> {
    std::filesystem::path resolved = folder;
    if (request.workspace_kind == AgentWorkspaceKind::Project || made_folder) {
      std::error_code ec;
      if (!std::filesystem::is_directory(folder, ec)) return failf("the project folder {} no longer exists on this node", folder.string());
    } else {
      auto prepared = prepare_chat_workspace(folder, kDefaultChatInstructions);
      if (!prepared) return std::unexpected(std::move(prepared.error()));
      resolved = std::move(*prepared);
    }
    db::NewAgent row{.title = std::string(text::trim_space(request.title)),
                     .project_id = request.project_id ? std::optional<std::string>(request.project_id->to_string()) : std::nullopt,
                     .provider = request.provider,
                     .settings = {.pinned_node_id = std::nullopt,
                                  .model = request.model,
                                  .permission_mode = request.permission_mode,
                                  .effort = request.effort,
                                  .mcp_servers = request.mcp_servers,
                                  .run_as_user = request.run_as_user,
                                  .accept_agent_messages = true},
                     .workspace_kind = request.workspace_kind,
                     .workspace_dir = resolved.string(),
                     .owner_json = request.owner ? std::optional<std::string>(rec::to_json(*request.owner)) : std::nullopt,
                     .factory_project_id = request.factory_project_id
                                               ? std::optional<std::string>(request.factory_project_id->to_string())
                                               : std::nullopt};
    return db::create_agent(*s.db, row);
  });
  if (!created) co_return std::unexpected(std::move(created.error()));
  auto agent_id = *Uuid::parse(created->id);
  if (request.layout_slot)
    (void)co_await run_blocking(pool, [&] { return db::set_agent_layout_slot(*s.db, created->id, request.layout_slot->to_string()); });

  if (request.resume_conversation) {
    auto attached = co_await run_blocking(pool, [&] {
      return attach_resumed_conversation(s, agent_id, request.provider, *request.resume_conversation);
    });
    if (!attached) {
      (void)co_await run_blocking(pool, [&] { return db::delete_agent(*s.db, created->id); });
      co_return std::unexpected(std::move(attached.error()));
    }
  }
  auto runtime = co_await ensure_agent_runtime(services, agent_id);
  if (!runtime) {
    // Nothing half made stays behind: the row goes again.
    (void)co_await run_blocking(pool, [&] { return db::delete_agent(*s.db, created->id); });
    co_return std::unexpected(std::move(runtime.error()));
  }
  auto info = agent_info_of(*runtime);
  if (s.publish) s.publish(ServerMessage::make(server_message::AgentCreated{info}));
  // A folder's defaults held by another node are cached for it from the start.
  const auto made = *runtime;
  auto inherited = co_await run_blocking(pool, [&] { return effective_attachments(made); });
  co_await cache_remote_attachments(s, agent_id, inherited);
  // Its own folder is watched from now on.
  const auto watched = *runtime;
  spawn_logged(s.loop, "agent workspace watch", watch_shared_agent_workspace(services, watched));
  co_return info;
}

asio::awaitable<Result<void>> handle_send_agent_message(const ServicesHandle& services,
                                                        const client_message::SendAgentMessage& request, bool context_handoff) {
  const auto& s = *services;
  const auto agent_id = request.agent_id;
  if (text::trim_space(request.text).empty() && request.files.empty()) co_return fail("agent message cannot be empty");
  if (tui_session_open(s, agent_id)) co_return fail("This agent is open in a TUI terminal. Close that terminal to continue here.");
  // The user's new message takes the place of a turn waiting for its usage limit.
  cancel_recovery_wait(s, agent_id);
  auto uploads = resolve_pasted_uploads(s, request.files);
  if (!uploads) co_return std::unexpected(std::move(uploads.error()));

  co_return co_await start_turn(services, agent_id, request.text, request.linked_notes, std::nullopt, std::move(*uploads),
                                context_handoff);
}

asio::awaitable<Result<void>> start_agent_turn_with_context(const ServicesHandle& services, const Uuid& agent_id, const std::string& text,
                                               const std::optional<AgentFromAgent>& from) {
  if (tui_session_open(*services, agent_id))
    co_return fail("This agent is open in a TUI terminal. Close that terminal to continue here.");
  const std::vector<std::string> no_notes;
  co_return co_await start_turn(services, agent_id, text, no_notes, from, {}, false);
}

namespace {

asio::awaitable<Result<void>> start_turn(const ServicesHandle& services, const Uuid& agent_id, const std::string& text,
                                         const std::vector<std::string>& linked_notes,
                                         const std::optional<AgentFromAgent>& from, std::vector<PastedUpload> uploads,
                                         bool context_handoff) {
  const auto& s = *services;
  if (auto synced = co_await sync_agent_settings(services, agent_id); !synced) co_return synced;
  auto runtime = co_await ensure_agent_runtime(services, agent_id);
  if (!runtime) co_return std::unexpected(std::move(runtime.error()));
  auto agent = std::move(*runtime);
  if (!linked_notes.empty() && agent.workspace_kind != AgentWorkspaceKind::Notes)
    co_return fail("only Notes agents can link notes");
  if (!agent.session_id) co_return failf("agent {} has no running agent", agent_id.to_string());
  const auto session_id = *Uuid::parse(*agent.session_id);
  const bool needs_title = text::trim_space(agent.title).empty();

  auto& pool = *s.blocking;
  std::optional<json::Value> from_chat;
  std::string prompt = from ? format_agent_message_prompt(from->title, from->id, text) : text;
  // A member of an agent team reads its team first, except in a command of its program.
  if (!is_slash_command(agent.provider, text)) {
    auto agents = co_await run_blocking(*s.blocking, [&] { return db::load_all_agents(*s.db); });
    if (!agents)
      agent_log().warn("could not read the agent team", {kv("agent_id", agent.id), kv("error", agents.error().to_string())});
    else if (auto block = agent_team_block(agent, *agents))
      prompt = *block + "\n\n" + prompt;
  }
  // What the user ran in the agent's terminal since their last message comes with this turn.
  if (s.shell_results) {
    auto lines = co_await run_blocking(*s.blocking, [&] { return db::load_agent_transcript_lines(*s.db, agent.id); });
    if (!lines)
      agent_log().warn("could not read the agent's shell results", {kv("agent_id", agent.id), kv("error", lines.error().to_string())});
    else if (auto block = s.shell_results(*lines))
      prompt = *block + "\n\n" + prompt;
  }
  if (from) {
    from_chat = json::Value(json::Object{{"hops", static_cast<std::uint64_t>(from->hops)}, {"id", from->id.to_string()}, {"title", from->title}});
  }
  co_return co_await run_blocking(pool, [&]() -> Result<void> {
    std::vector<StoredPastedItem> stored_files;
    if (!uploads.empty()) {
      auto stored = store_pasted_files(agent.workspace_dir, agent.workspace_kind, agent_id, uploads);
      // The whole chain in one text ("... : it is a symbolic link"): clients show the outermost.
      if (!stored) return fail(stored.error().to_string());
      stored_files = std::move(*stored);
    }
    // A program that starts a fresh conversation gets what came before (a hand-off first).
    std::optional<std::string> carry_over;
    if (agent.provider != AgentProvider::OpenRouter && !live_program(s, session_id)) {
      carry_over = fresh_conversation_context(s.db.get(), agent);
    }
    const auto line = user_entry_line(db::utc_now_ms(), text, linked_notes, user_files_value(stored_files, s.this_node),
                                      context_handoff, from_chat);
    if (auto stored = append_transcript_line(s, agent_id, line); !stored) return std::unexpected(std::move(stored.error()));
    auto session = s.sessions->find_session(session_id);
    if (!session) return failf("agent {} has no running agent", agent_id.to_string());
    // The capture sees the user's turn begin in order with the agent's own lines.
    session::publish_output_chunk(session->output(), line);
    if (needs_title && !from && !is_slash_command(agent.provider, text)) {
      const auto title = message_title(text);
      if (!title.empty())
        if (auto renamed = db::rename_agent(*s.db, agent.id, title); renamed && *renamed) broadcast_agent(s, **renamed);
    }
    // A framed message or a team block never reads as a command of the agent program.
    const auto title_rules = needs_title ? agent_title_instructions(s.db.get(), agent.project_id) : std::nullopt;
    auto turn_prompt = agent_turn_text(agent.provider, needs_title, prompt, title_rules);
    if (!is_slash_command(agent.provider, text)) {
      append_attachments_note(turn_prompt, stored_files);
      if (carry_over) turn_prompt = *carry_over + "\n\n" + turn_prompt;
    }
    // A program that did not start ends the turn in the transcript, where the user sees why.
    report_start_failure(s, agent, session_id, std::move(turn_prompt));
    return {};
  });
}

}  // namespace

Result<void> handle_approve_agent_permissions(const AgentServices& s, const client_message::ApproveAgentPermissions& request) {
  const auto id = request.agent_id.to_string();
  auto agent = load_agent_record(*s.db, request.agent_id);
  if (!agent) return std::unexpected(std::move(agent.error()));
  if (agent->provider != AgentProvider::Claude) return failf("agent {} does not use Claude permissions", id);
  if (!agent->session_id) return failf("agent {} has no running agent", id);
  if (request.request_ids.empty()) return fail("at least one permission request id is required");
  auto session_id = Uuid::parse(*agent->session_id);
  if (!session_id) return failf("agent {} has no running agent", id);
  auto session = s.sessions->get_session(*session_id);
  if (!session) return std::unexpected(std::move(session.error()));
  const auto info = (*session)->info();
  if (info.mode != SessionMode::Sdk) return failf("session {} is not an SDK session", session_id->to_string());
  if (info.provider != AgentProvider::Claude) return failf("session {} does not use Claude permissions", session_id->to_string());
  auto handles = session::claude_permission_handles((*session)->with_state([](session::SessionState& st) { return st.backend; }));
  if (!handles || handles->exited->load()) return fail("agent process is not running");
  for (const auto& request_id : request.request_ids) {
    auto entry = handles->permissions->take(request_id);
    if (!entry) return failf("permission request {} is not pending", request_id);
    std::optional<std::map<std::string, json::Value>> answers;
    if (auto found = request.answers.find(request_id); found != request.answers.end()) {
      answers.emplace();
      for (const auto& [question, answer] : found->second) answers->emplace(question, json::Value(answer));
    }
    auto line = session::build_permission_allow(request_id, *entry, answers, request.remember);
    if (auto r = session::write_sdk_json_line(*handles->stdin_writer, line); !r) return r;
    // The answer enters the transcript in order with the agent's lines, which clears the wait.
    session::publish_output_chunk((*session)->output(), json::to_canonical(line));
  }
  return {};
}

asio::awaitable<Result<void>> stop_agent_reply(const ServicesHandle& services, const Uuid& agent_id) {
  const auto& s = *services;
  auto& pool = *s.blocking;
  auto agent = co_await run_blocking(pool, [&] { return load_agent_record(*s.db, agent_id); });
  if (!agent) co_return std::unexpected(std::move(agent.error()));
  cancel_recovery_wait(s, agent_id);
  // The capture goes first, so that its own closing of the turn never races the stop's.
  s.tables->abort_capture(agent_id);
  if (agent->session_id)
    if (auto sid = Uuid::parse(*agent->session_id)) co_await session::kill_local_session(*s.sessions, *sid, pool, s.db);
  co_return co_await run_blocking(pool, [&]() -> Result<void> {
    if (auto r = close_open_turn(s, agent_id, agent->provider, kResponseStoppedText); !r) return r;
    auto cleared = db::set_agent_session(*s.db, agent->id, std::nullopt);
    if (!cleared) return std::unexpected(std::move(cleared.error()));
    if (!*cleared) return failf("agent {} not found", agent_id.to_string());
    broadcast_agent(s, **cleared);
    return {};
  });
}

asio::awaitable<Result<void>> interrupt_agent_turn(const ServicesHandle& services, const Uuid& agent_id) {
  const auto& s = *services;
  auto agent = co_await run_blocking(*s.blocking, [&] { return load_agent_record(*s.db, agent_id); });
  if (!agent) co_return std::unexpected(std::move(agent.error()));
  // A turn waiting for its usage limit has no running reply to interrupt: the wait ends it.
  if (cancel_recovery_wait(s, agent_id))
    co_return co_await run_blocking(*s.blocking, [&] { return close_open_turn(s, agent_id, agent->provider, kResponseStoppedText); });
  Result<void> interrupted = fail("the agent has no runtime session");
  bool log_failure = false;
  if (agent->session_id) {
    log_failure = true;
    if (auto sid = Uuid::parse(*agent->session_id)) {
      const auto session_id = *sid;
      interrupted = co_await run_blocking(*s.blocking, [&]() -> Result<void> {
        auto session = s.sessions->get_session(session_id);
        if (!session) return std::unexpected(std::move(session.error()));
        const auto info = (*session)->info();
        if (info.mode != SessionMode::Sdk) return failf("session {} is not an SDK session", session_id.to_string());
        // Server-mode back ends (Codex, OpenCode) stop their turn themselves.
        if (info.provider == AgentProvider::Codex || info.provider == AgentProvider::OpenCode)
          return session::interrupt_backend_turn(*s.sessions, session_id);
        auto process = process_of(**session);
        if (!process || process->exited()) return fail("agent process is not running");
        if (info.provider != AgentProvider::Claude) return fail("this agent can only be stopped");
        return session::send_sdk_control(*s.sessions, session_id, json::Object{{"subtype", "interrupt"}});
      });
    }
  }
  if (interrupted) co_return interrupted;
  if (log_failure)
    agent_log().info("agent could not take an interrupt, stopping its turn instead",
                     {kv("agent_id", agent_id.to_string()), kv("error", interrupted.error().to_string())});
  co_return co_await stop_agent_reply(services, agent_id);
}

asio::awaitable<Result<std::vector<ServerMessage>>> handle_open_agent(const ServicesHandle& services, const client_message::OpenAgent& request) {
  auto history = co_await agent_history_reply(services, request.agent_id, request.since);
  if (!history) co_return std::unexpected(std::move(history.error()));
  std::vector<ServerMessage> replies{std::move(*history)};
  if (replies.front().kind == ServerMessageKind::AgentDeleted) co_return replies;
  // Opening brings the runtime up, so that the next message is taken at once.
  auto runtime = co_await ensure_agent_runtime(services, request.agent_id);
  if (runtime) replies.push_back(ServerMessage::make(server_message::AgentUpdated{agent_info_of(*runtime)}));
  else
    agent_log().warn("could not start an opened agent's runtime",
                     {kv("agent_id", request.agent_id.to_string()), kv("error", runtime.error().to_string())});
  // The workspace list is brought up to date behind the reply, and kept so by a watcher.
  if (runtime) {
    const auto watched = *runtime;
    spawn_logged(services->loop, "agent workspace watch", watch_shared_agent_workspace(services, watched));
  } else {
    reconcile_workspace_in_background(services, request.agent_id);
  }
  co_return replies;
}

void add_agent_handlers(server::HandlerTable& table, std::shared_ptr<const AgentServices> services) {
  table.on<ClientMessageKind::ListAgents>([services](RequestContext ctx) -> asio::awaitable<Result<std::vector<ServerMessage>>> {
    const auto& s = *services;
    // An agent's own credential sees the agents of its account only.
    if (const auto* credential = ctx.identity ? ctx.identity->session_credential() : nullptr) {
      auto own = co_await list_agents_for_account(
          services, credential->os_user.empty() ? std::nullopt : std::optional<std::string>(credential->os_user));
      if (!own) co_return std::unexpected(std::move(own.error()));
      co_return std::vector<ServerMessage>{ServerMessage::make(std::move(*own))};
    }
    auto rows = co_await run_blocking(*s.blocking, [&] { return db::load_all_agents(*s.db); });
    if (!rows) co_return std::unexpected(std::move(rows.error()));
    server_message::AgentList list;
    for (const auto& row : *rows) list.agents.push_back(agent_info_of(row));
    co_return std::vector<ServerMessage>{ServerMessage::make(std::move(list))};
  });
  table.on<client_message::CreateAgent>(
      [services](RequestContext, client_message::CreateAgent& request) -> asio::awaitable<Result<void>> {
        auto created = co_await handle_create_agent(services, request);
        if (!created) co_return std::unexpected(std::move(created.error()));
        co_return Result<void>{};
      });
  table.on<client_message::OpenAgent>(
      [services](RequestContext, client_message::OpenAgent& request) -> asio::awaitable<Result<std::vector<ServerMessage>>> {
        co_return co_await handle_open_agent(services, request);
      });
  table.on<client_message::PreloadAgent>(
      [services](RequestContext, client_message::PreloadAgent& request) -> asio::awaitable<Result<std::vector<ServerMessage>>> {
        auto history = co_await agent_history_reply(services, request.agent_id, request.since);
        if (!history) co_return std::unexpected(std::move(history.error()));
        co_return std::vector<ServerMessage>{std::move(*history)};
      });
  table.on<client_message::SendAgentMessage>(
      [services](RequestContext, client_message::SendAgentMessage& request) -> asio::awaitable<Result<void>> {
        co_return co_await handle_send_agent_message(services, request);
      });
  table.on<client_message::ApproveAgentPermissions>(
      [services](RequestContext, client_message::ApproveAgentPermissions& request) -> asio::awaitable<Result<void>> {
        co_return co_await run_blocking(*services->blocking, [&] { return handle_approve_agent_permissions(*services, request); });
      });
  table.on<client_message::InterruptAgent>(
      [services](RequestContext, client_message::InterruptAgent& request) -> asio::awaitable<Result<void>> {
        co_return co_await interrupt_agent_turn(services, request.agent_id);
      });
  table.on<client_message::StopAgent>([services](RequestContext, client_message::StopAgent& request) -> asio::awaitable<Result<void>> {
    // What waits for a stopped agent goes first: nothing starts it again behind the stop.
    co_await drop_stopped_agent_messages(services, request.agent_id);
    if (services->messages) services->messages->end_agent_shells(request.agent_id);
    co_return co_await stop_agent_reply(services, request.agent_id);
  });
}

}  // namespace wendro::daemon::agent
