// An agent's attachments added and removed: its own list or its folder's defaults, the cached
// copies of removed ones dropped, and the change noted in its transcript and replicated.

#include "daemon/agent/manage/handlers.hpp"

#include <algorithm>
#include <filesystem>

#include "daemon/agent/context/attachments.hpp"
#include "daemon/agent/programs/launch.hpp"
#include "daemon/agent/record.hpp"
#include "daemon/agent/context/cache.hpp"
#include "daemon/agent/context/relink.hpp"
#include "daemon/agent/replicated_agents.hpp"
#include "daemon/agent/transcript_writer.hpp"
#include "daemon/core/logging.hpp"
#include "daemon/db/agents/updates.hpp"
#include "protocol/rec/rec.hpp"
#include "util/run_blocking.hpp"

namespace wendro::daemon::agent {

namespace asio = boost::asio;

namespace {

// The logger is built on the first call and kept for the life of the process, so later calls hand
// out the same one.
const Log& agent_log() {
  static const Log l("wendro_daemon::server::agent_handlers");
  return l;
}

// The row keeps the agent id as text, so it is parsed back before the cache folders can be
// addressed. Text that does not parse means nothing is removed. An id that has no cache folder is
// harmless, because removing a missing folder does nothing.
void remove_cached_copies(const AgentServices& s, const std::string& agent_id, const std::vector<Uuid>& ids) {
  const auto agent = Uuid::parse(agent_id);
  if (!agent) return;
  for (const auto& id : ids) remove_attachment_cache(s, *agent, id);
}

// Checks the account the agent runs under, its own or else the node's default, before anything is
// written. A refused account leaves `context.json` as it was.
Result<void> save_workspace_defaults(const AgentServices& s, const db::AgentInfoRow& agent, const std::vector<AgentAttachment>& list) {
  auto run_as = check_agent_run_as_user(agent.run_as_user ? agent.run_as_user : s.default_run_as, false);
  if (!run_as) return std::unexpected(std::move(run_as.error()));
  return write_workspace_context(agent.workspace_dir, list);
}

std::string attachments_json(const std::vector<AgentAttachment>& list) { return rec::to_json(list); }

}  // namespace

// The database and file work runs in one blocking step that leaves its results in `added_now` and
// `first_attachment`. Capturing these locals by reference works because the coroutine stays
// suspended until the step ends. Fetching from other nodes comes after that step, as it has to be
// awaited.
asio::awaitable<Result<db::AgentInfoRow>> handle_add_agent_attachments(const ServicesHandle& services,
                                                                      const client_message::AddAgentAttachments& request) {
  const auto& s = *services;
  bool first_attachment = false;
  std::vector<AgentAttachment> added_now;
  auto changed = co_await run_blocking(*s.blocking, [&]() -> Result<db::AgentInfoRow> {
    auto agent = load_agent_record(*s.db, request.agent_id);
    if (!agent) return agent;
    const auto now = Timestamp::now();
    if (request.workspace_default) {
      if (agent->workspace_kind != AgentWorkspaceKind::Dedicated)
        return fail("Workspace defaults need an agent with its own workspace folder.");
      auto defaults = read_workspace_context(agent->workspace_dir);
      if (!defaults) return std::unexpected(std::move(defaults.error()));
      auto added = resolve_new_attachments(*defaults, request.items, "this node", now);
      if (!added) return std::unexpected(std::move(added.error()));
      // Every item was a duplicate: nothing is written, and `added_now` stays empty, so nothing is
      // fetched either.
      if (added->empty()) return agent;
      for (const auto& a : *added) {
        std::error_code ec;
        // A missing path is only logged and the entry is kept. Paths of other nodes are not tested
        // here, since they name files in another file system. The error-code overload keeps
        // `exists` from throwing.
        if (!is_remote_attachment(a, s.this_node) && !std::filesystem::exists(a.path, ec))
          agent_log().warn("added a workspace default that could not be read yet",
                           {kv("agent_id", agent->id), kv("path", a.path), kv("error", fmt::format("{} is unavailable", a.path))});
      }
      defaults->insert(defaults->end(), added->begin(), added->end());
      if (auto r = save_workspace_defaults(s, *agent, *defaults); !r) return std::unexpected(std::move(r.error()));
      added_now = std::move(*added);
      // Defaults live in the folder and not on the row, so the row goes back as loaded, with no
      // database update, replication or broadcast.
      return agent;
    }
    auto own = own_attachments(*agent);
    auto added = resolve_new_attachments(own, request.items, "this node", now);
    if (!added) return std::unexpected(std::move(added.error()));
    if (added->empty()) return agent;
    for (const auto& a : *added) {
      std::error_code ec;
      if (!is_remote_attachment(a, s.this_node) && !std::filesystem::exists(a.path, ec))
        agent_log().warn("attached a path that could not be read yet",
                         {kv("agent_id", agent->id), kv("path", a.path), kv("error", fmt::format("{} is unavailable", a.path))});
    }
    // Must be read before the insert below. Two items added to an empty list give true; one item
    // added to a list of one gives false.
    first_attachment = own.empty();
    own.insert(own.end(), added->begin(), added->end());
    added_now = *added;
    auto row = db::set_agent_attachments(*s.db, agent->id, attachments_json(own));
    if (!row) return std::unexpected(std::move(row.error()));
    // Two layers of failure: the outer result is a database error, while an empty optional means
    // no row took the update, as when the agent was deleted after it was loaded.
    if (!*row) return failf("agent {} not found", agent->id);
    if (auto r = replicate_agent(s, agent->id); !r) return std::unexpected(std::move(r.error()));
    broadcast_agent(s, **row);
    return std::move(**row);
  });
  if (changed) {
    // A failed fetch is logged inside `cache_remote_attachments` and not returned, so the
    // attachment stays added even when its owner cannot be reached.
    std::vector<EffectiveAttachment> fresh;
    for (auto& a : added_now) fresh.push_back({.attachment = std::move(a), .workspace_default = request.workspace_default});
    const Uuid agent_id = request.agent_id;
    co_await cache_remote_attachments(s, agent_id, fresh);
  }
  // A running agent was set up without attached context: it starts again with it.
  if (changed && first_attachment && changed->session_id) co_return co_await relink_agent_context(services, request.agent_id);
  co_return changed;
}

// The request does not say which list an id belongs to, so each id is looked for in the workspace
// defaults and in the agent's own list. Ids found in neither are ignored.
asio::awaitable<Result<db::AgentInfoRow>> handle_remove_agent_attachments(const ServicesHandle& services,
                                                                         const client_message::RemoveAgentAttachments& request) {
  const auto& s = *services;
  bool last_attachment = false;
  auto changed = co_await run_blocking(*s.blocking, [&]() -> Result<db::AgentInfoRow> {
    auto agent = load_agent_record(*s.db, request.agent_id);
    if (!agent) return agent;
    const auto& ids = request.attachment_ids;
    auto named = [&](const AgentAttachment& a) { return std::find(ids.begin(), ids.end(), a.id) != ids.end(); };
    bool defaults_changed = false;
    if (agent->workspace_kind == AgentWorkspaceKind::Dedicated) {
      auto defaults = read_workspace_context(agent->workspace_dir);
      // Unreadable defaults end the request here, before the agent's own list is touched.
      if (!defaults) return std::unexpected(std::move(defaults.error()));
      const auto before = defaults->size();
      std::erase_if(*defaults, named);
      if (defaults->size() != before) {
        if (auto r = save_workspace_defaults(s, *agent, *defaults); !r) return std::unexpected(std::move(r.error()));
        defaults_changed = true;
      }
    }
    auto own = own_attachments(*agent);
    const auto before = own.size();
    std::erase_if(own, named);
    // No own entry matched, so the row needs no update. Cached copies are dropped only if a
    // default was removed.
    if (own.size() == before) {
      if (defaults_changed) remove_cached_copies(s, agent->id, ids);
      return agent;
    }
    // The full id list is passed, which also covers defaults removed above. Cache folders lie
    // below this agent's folder, so an id of another agent's attachment cannot reach that agent's
    // copies.
    remove_cached_copies(s, agent->id, ids);
    // The early return above guarantees that something was removed, so an empty list here means
    // the last own attachment has just gone. With a session present, that leads to the relink
    // below.
    last_attachment = own.empty();
    auto row = db::set_agent_attachments(*s.db, agent->id, attachments_json(own));
    if (!row) return std::unexpected(std::move(row.error()));
    if (!*row) return failf("agent {} not found", agent->id);
    if (auto r = replicate_agent(s, agent->id); !r) return std::unexpected(std::move(r.error()));
    broadcast_agent(s, **row);
    return std::move(**row);
  });
  if (changed && last_attachment && changed->session_id) co_return co_await relink_agent_context(services, request.agent_id);
  co_return changed;
}

}  // namespace wendro::daemon::agent
