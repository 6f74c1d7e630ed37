/*
 * Creates an agent from a client's request and returns its info once it is stored and either
 * running here or handed to its pinned peer. Settings, account, pin, folder and resumed
 * conversation are checked before the row is written, so a refusal up to then leaves no row. Later
 * steps need the row's id, and when binding the conversation, replicating or starting the runtime
 * fails, the row is deleted again. Clients are told only after those steps. File system, database
 * and session lookups inside the coroutine mostly go through the blocking pool.
 */
#include "daemon/agent/requests.hpp"

#include <filesystem>

#include "daemon/agent/config/pin_rules.hpp"
#include "daemon/agent/context/attachments.hpp"
#include "daemon/agent/workspace/folders.hpp"
#include "daemon/agent/programs/launch.hpp"
#include "daemon/agent/record.hpp"
#include "daemon/agent/replicated_agents.hpp"
#include "daemon/agent/runtime.hpp"
#include "daemon/agent/context/cache.hpp"
#include "daemon/agent/conversation/resume.hpp"
#include "daemon/agent/workspace/rename.hpp"
#include "daemon/agent/workspace/sync/watch.hpp"
#include "daemon/core/spawn_logged.hpp"
#include "daemon/db/agents/updates.hpp"
#include "daemon/db/agents/agents.hpp"
#include "protocol/rec/rec.hpp"
#include "protocol/server_message/agents/agents.hpp"
#include "util/platform/host.hpp"
#include "util/platform/os_users.hpp"
#include "util/run_blocking.hpp"
#include "util/text/ascii.hpp"

namespace wendro::daemon::agent {

namespace asio = boost::asio;

// For callers that have no folder ready. The empty optional is a named local because the other
// overload takes it by reference and may read it after a suspension; this coroutine's frame keeps
// it alive until then.
asio::awaitable<Result<AgentInfo>> handle_create_agent(const ServicesHandle& services,
                                                       const client_message::CreateAgent& request) {
  const std::optional<std::filesystem::path> none;
  co_return co_await handle_create_agent(services, request, none);
}

// A made_folder is used as it stands: it skips both the folder lookup and the chat workspace
// preparation, and only has to be an existing directory.
asio::awaitable<Result<AgentInfo>> handle_create_agent(const ServicesHandle& services,
                                                       const client_message::CreateAgent& request,
                                                       const std::optional<std::filesystem::path>& made_folder) {
  const auto& s = *services;
  if (auto r = validate_agent_effort(request.provider, request.effort); !r) co_return std::unexpected(std::move(r.error()));
  if (request.workspace_kind == AgentWorkspaceKind::Assistant && request.provider == AgentProvider::OpenCode)
    co_return fail("the Wendro Assistant runs on Claude Code, Codex or OpenRouter");
  // The node's default account stands in when the request names none. It serves the checks and
  // lookups below, while the row stores request.run_as_user, so an agent without its own account
  // is stored without one.
  auto run_as = check_agent_run_as_user(request.run_as_user ? request.run_as_user : s.default_run_as, false);
  if (!run_as) co_return std::unexpected(std::move(run_as.error()));
  // Only a name given in the request is looked up among this node's users. A name of nothing but
  // white space is refused like an unknown one.
  if (request.run_as_user) {
    const auto users = platform::OsUsers::current();
    const auto trimmed = text::trim_space(*request.run_as_user);
    if (trimmed.empty() || !users.find(trimmed)) {
      co_return failf("run-as user '{}' does not exist on {}. Pick a user that exists on this node", *request.run_as_user,
                      platform::read_host_identity().hostname.value_or("this node"));
    }
  }
  // A pin follows the same rules as one set later: a cluster, and this node or a linked peer.
  const auto peers = s.peers ? s.peers() : nullptr;
  const auto reach = PinReach::of(peers.get(), s.cluster_member_node);
  if (request.pinned_node_id) {
    if (auto allowed = check_new_pin(reach, *request.pinned_node_id); !allowed) co_return std::unexpected(std::move(allowed.error()));
  }
  // Pinned to a peer, the agent runs there: this node stores it and hands it on.
  const bool runs_elsewhere = request.pinned_node_id && reach.this_node && *request.pinned_node_id != *reach.this_node;

  // The home and the workspaces folder are those of the account found above, so the same request
  // can lead to different folders for different accounts.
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
    // Only the outcome matters here: the folder stays the one resolved above, and a failed lookup
    // ends the request before a row exists.
    auto checked = co_await run_blocking(pool, [&] { return resolve_codex_resume_folder(s, folder, *request.resume_conversation, *run_as); });
    if (!checked) co_return std::unexpected(std::move(checked.error()));
  }
  // A Claude Code session must have run in the folder (a project's: or below it, where the agent then runs).
  if (request.resume_conversation && request.provider == AgentProvider::Claude) {
    // Only a project agent may be moved to a folder below the requested one.
    const bool project = request.workspace_kind == AgentWorkspaceKind::Project;
    auto found = co_await run_blocking(pool, [&] {
      return resolve_claude_resume_folder(platform::OsUsers::current(), folder, project, *request.resume_conversation, *run_as);
    });
    if (!found) co_return std::unexpected(std::move(found.error()));
    // From here on the agent belongs to the folder the session ran in. For a project at /p with a
    // session run in /p/sub, /p/sub is checked and stored as workspace_dir.
    folder = std::move(*found);
  }
  // The lambda borrows locals by reference, which is sound because the coroutine waits for it and
  // its frame keeps them alive.
  auto created = co_await run_blocking(pool, [&]() -> Result<db::AgentInfoRow> {
    std::filesystem::path resolved = folder;
    // A project folder or a ready-made one is only checked, not prepared, and its path is stored
    // unchanged. The error_code overload turns a file system error into the same refusal instead
    // of an exception.
    if (request.workspace_kind == AgentWorkspaceKind::Project || made_folder) {
      std::error_code ec;
      if (!std::filesystem::is_directory(folder, ec)) return failf("the project folder {} no longer exists on this node", folder.string());
    } else {
      // The path that comes back from the preparation is the one stored, not the one passed in.
      auto prepared = prepare_chat_workspace(folder, kDefaultChatInstructions);
      if (!prepared) return std::unexpected(std::move(prepared.error()));
      resolved = std::move(*prepared);
    }
    db::NewAgent row{.title = std::string(text::trim_space(request.title)),
                     .project_id = request.project_id ? std::optional<std::string>(request.project_id->to_string()) : std::nullopt,
                     .provider = request.provider,
                     .settings = {.pinned_node_id = request.pinned_node_id
                                                    ? std::optional<std::string>(request.pinned_node_id->to_string())
                                                    : std::nullopt,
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
  // The slot is a convenience of the layout: if storing it fails, the result is dropped and the
  // agent is kept.
  if (request.layout_slot)
    (void)co_await run_blocking(pool, [&] { return db::set_agent_layout_slot(*s.db, created->id, request.layout_slot->to_string()); });

  if (request.resume_conversation) {
    // Binding needs the stored agent's id, so it cannot come before the row. It comes before the
    // runtime starts, so that the first start already finds the conversation.
    auto attached = co_await run_blocking(pool, [&] {
      return attach_resumed_conversation(s, agent_id, request.provider, *request.resume_conversation);
    });
    if (!attached) {
      (void)co_await run_blocking(pool, [&] { return db::delete_agent(*s.db, created->id); });
      co_return std::unexpected(std::move(attached.error()));
    }
  }
  // This branch returns before the runtime, the attachment cache and the folder watch, so none of
  // them is set up here. The record is read again after replication, so the answer shows what is
  // stored at that point.
  if (runs_elsewhere) {
    auto handed = co_await run_blocking(pool, [&]() -> Result<db::AgentInfoRow> {
      if (auto r = replicate_agent(s, agent_id); !r) return std::unexpected(std::move(r.error()));
      return load_agent_record(*s.db, agent_id);
    });
    if (!handed) {
      (void)co_await run_blocking(pool, [&] { return db::delete_agent(*s.db, created->id); });
      co_return std::unexpected(std::move(handed.error()));
    }
    auto info = agent_info_of(*handed, s.this_node);
    if (s.publish) s.publish(ServerMessage::make(server_message::AgentCreated{info}));
    co_return info;
  }
  auto runtime = co_await ensure_agent_runtime(services, agent_id);
  if (!runtime) {
    // Nothing half made stays behind: the row goes again. The runtime step may already have
    // announced the agent to the peers, so in a cluster its removal follows, with a tombstone
    // here that keeps a late copy from bringing it back.
    const auto removed_at = Timestamp::now();
    (void)co_await run_blocking(pool, [&]() -> Result<void> {
      // Without gossip_removal the delete is all there is to undo. With it, the tombstone is
      // written only after the delete has succeeded.
      if (auto r = db::delete_agent(*s.db, created->id); !r) return std::unexpected(std::move(r.error()));
      if (!s.gossip_removal) return {};
      if (auto r = db::add_deleted_agent_tombstone(*s.db, created->id, removed_at); !r) return std::unexpected(std::move(r.error()));
      return {};
    });
    // Carries the same removed_at as the tombstone, so this node and its peers agree on when the
    // agent was removed.
    if (s.gossip_removal) s.gossip_removal(agent_id, removed_at);
    co_return std::unexpected(std::move(runtime.error()));
  }
  // Clients hear of the agent only here, past the last step that could delete the row again.
  auto info = agent_info_of(*runtime, s.this_node);
  if (s.publish) s.publish(ServerMessage::make(server_message::AgentCreated{info}));
  // A folder's defaults held by another node are cached for it from the start.
  const auto made = *runtime;
  // Looked up from a copy of the started record on the pool, then cached before the answer, so the
  // caller waits for both.
  auto inherited = co_await run_blocking(pool, [&] { return effective_attachments(made); });
  co_await cache_remote_attachments(s, agent_id, inherited);
  // Its own folder is watched from now on.
  const auto watched = *runtime;
  // Spawned on the loop and not awaited: the watch goes on after this request has been answered.
  spawn_logged(s.loop, "agent workspace watch", watch_shared_agent_workspace(services, watched));
  co_return info;
}

}  // namespace wendro::daemon::agent
