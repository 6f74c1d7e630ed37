/*
 * Answers client requests about agents: it reads rows and transcripts, starts or stops runtimes,
 * and registers a handler for each request in the table. Opening and preloading share one history
 * read; opening then brings the runtime up and has the workspace list refreshed behind the reply.
 * The handlers push blocking database work through run_blocking, so the coroutine waits without
 * holding its thread. The text helpers decide what a turn sends to the provider: slash commands
 * pass unchanged, and other text is wrapped together with any title instructions.
 */
#include "daemon/agent/agent_requests.hpp"

#include <cctype>

#include "daemon/agent/agent_history.hpp"
#include "daemon/agent/agent_launch.hpp"
#include "daemon/agent/agent_messages.hpp"
#include "daemon/agent/agent_record.hpp"
#include "daemon/agent/agent_runtime.hpp"
#include "daemon/agent/workspace_manifest.hpp"
#include "daemon/agent/workspace_watch.hpp"
#include "daemon/core/logging.hpp"
#include "daemon/core/spawn_logged.hpp"
#include "daemon/db/agents/agent_config_tables.hpp"
#include "protocol/agent_config/coding_tools.hpp"
#include "protocol/server_message/agents.hpp"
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

}  // namespace

// Both reads run in one blocking job, and its outcome has three forms: a storage error, no such
// agent, or a page of history. The parameters are references held across a suspension, so the
// caller must keep them alive until the coroutine finishes, as the handlers do by awaiting it
// directly.
asio::awaitable<Result<ServerMessage>> agent_history_reply(const ServicesHandle& services, const Uuid& agent_id,
                                                           const std::optional<AgentHistoryCursor>& since) {
  const auto& s = *services;
  // A default-made Opened, with no agent, is how the job reports a missing row as distinct from a
  // failed read.
  struct Opened {
    std::optional<db::AgentInfoRow> agent;
    db::TranscriptSince since;
  };
  auto opened = co_await run_blocking(*s.blocking, [&]() -> Result<Opened> {
    auto agent = db::load_agent(*s.db, agent_id.to_string());
    if (!agent) return std::unexpected(std::move(agent.error()));
    if (!*agent) return Opened{};
    std::optional<db::AgentHistoryCursor> cursor;
    // The database form of the cursor carries the entry id as text, so it is converted here and
    // parsed back after the read.
    if (since) cursor = db::AgentHistoryCursor{since->seq, since->entry_id.to_string()};
    auto page = db::load_agent_transcript_since(*s.db, agent_id.to_string(), cursor);
    if (!page) return std::unexpected(std::move(page.error()));
    return Opened{std::move(*agent), std::move(*page)};
  });
  if (!opened) co_return std::unexpected(std::move(opened.error()));
  // A missing agent is a normal reply, not an error; handle_open_agent looks for this kind before
  // it goes on to the runtime.
  if (!opened->agent) co_return ServerMessage::make(server_message::AgentDeleted{agent_id});
  server_message::AgentHistory history{.agent = agent_info_of(*opened->agent),
                                       .entries = history_for_client(std::move(opened->since.entries)),
                                       .append = false,
                                       .cursor = std::nullopt};
  // An entry id that does not parse leaves the reply without a cursor, and the entries are still
  // sent.
  if (opened->since.cursor)
    if (auto entry = Uuid::parse(opened->since.cursor->entry_id)) history.cursor = AgentHistoryCursor{opened->since.cursor->seq, *entry};
  co_return ServerMessage::make(std::move(history));
}

// For Codex just the whole text "/compact" counts, so "/compact now" does not. For Claude the
// first word must be a slash, a letter or digit, then letters, digits or "-.:_". So "/review
// src/a.cpp" passes because checking stops at the space, while "/usr/bin" fails at its second
// slash. Other providers have no slash commands here.
bool is_slash_command(AgentProvider provider, std::string_view text) {
  const auto t = text::trim_space(text);
  if (provider == AgentProvider::Codex) return t == "/compact";
  if (provider != AgentProvider::Claude || t.size() < 2 || t[0] != '/') return false;
  // The cast matters: std::isalnum and std::isspace are undefined for negative values, which a
  // plain char can hold for non-ASCII bytes.
  const auto first = static_cast<unsigned char>(t[1]);
  if (!std::isalnum(first)) return false;
  for (std::size_t i = 2; i < t.size(); ++i) {
    const auto c = static_cast<unsigned char>(t[i]);
    if (std::isspace(c)) break;
    if (!std::isalnum(c) && c != '-' && c != '.' && c != ':' && c != '_') return false;
  }
  return true;
}

// A slash command goes out exactly as given, outer spaces included, and carries no title request
// even when needs_title is set.
std::string agent_turn_text(AgentProvider provider, bool needs_title, std::string_view text,
                            const std::optional<std::string>& title_rules) {
  if (is_slash_command(provider, text)) return std::string(text);
  return wrap_turn_prompt(needs_title, title_rules, text);
}

// Returning nothing covers both a missing database and a failed read, so a title problem does not
// stop the turn. The read happens on the calling thread, without run_blocking, so call this where
// blocking is allowed.
std::optional<std::string> agent_title_instructions(db::Database* db, const std::optional<std::string>& project_id) {
  if (!db) return std::nullopt;
  auto vars = db::load_agent_vars(*db);
  if (!vars) {
    static const Log log("wendro_daemon::server::agent_handlers");
    log.warn("could not read agent title instructions", {kv("error", vars.error().to_string())});
    return std::nullopt;
  }
  std::optional<Uuid> project;
  // A project id that does not parse is treated like no project at all.
  if (project_id)
    if (auto id = Uuid::parse(*project_id)) project = *id;
  return title_instructions_for(*vars, project);
}

// The history always comes first in the replies, and AgentUpdated follows only if the runtime came
// up. A runtime that fails to start is logged, not returned, so the client can still read the
// transcript.
asio::awaitable<Result<std::vector<ServerMessage>>> handle_open_agent(const ServicesHandle& services, const client_message::OpenAgent& request) {
  auto history = co_await agent_history_reply(services, request.agent_id, request.since);
  if (!history) co_return std::unexpected(std::move(history.error()));
  std::vector<ServerMessage> replies{std::move(*history)};
  // Stops here so that no runtime or workspace work begins for an agent that has no row.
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
    // There is no runtime to hand to the watcher, so the list is reconciled by agent id instead.
    reconcile_workspace_in_background(services, request.agent_id);
  }
  co_return replies;
}

// A coroutine lambda's captures live in the lambda object, not in the coroutine frame. The table
// must therefore keep each handler in place while one of its coroutines is suspended; the captured
// shared pointer then keeps the services alive.
void add_agent_handlers(server::HandlerTable& table, std::shared_ptr<const AgentServices> services) {
  table.on<ClientMessageKind::ListAgents>([services](RequestContext ctx) -> asio::awaitable<Result<std::vector<ServerMessage>>> {
    const auto& s = *services;
    // An agent's own credential sees the agents of its account only.
    if (const auto* credential = ctx.identity ? ctx.identity->session_credential() : nullptr) {
      // An empty os_user is passed on as no account, not as an account with an empty name.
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
        // The new agent's details are dropped here, since this handler returns just success or the
        // error.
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
        // Same history reply as opening, but no runtime is started and no workspace is watched.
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
        // The approval is a plain blocking function, so the whole call runs as a blocking job.
        co_return co_await run_blocking(*services->blocking, [&] { return handle_approve_agent_permissions(*services, request); });
      });
  table.on<client_message::InterruptAgent>(
      [services](RequestContext, client_message::InterruptAgent& request) -> asio::awaitable<Result<void>> {
        co_return co_await interrupt_agent_turn(services, request.agent_id);
      });
  table.on<client_message::StopAgent>([services](RequestContext, client_message::StopAgent& request) -> asio::awaitable<Result<void>> {
    // What waits for a stopped agent goes first: nothing starts it again behind the stop.
    co_await drop_stopped_agent_messages(services, request.agent_id);
    // Shell commands end before the stop itself, and the step is skipped when there is no message
    // service.
    if (services->messages) services->messages->end_agent_shells(request.agent_id);
    co_return co_await stop_agent_reply(services, request.agent_id);
  });
}

}  // namespace wendro::daemon::agent
