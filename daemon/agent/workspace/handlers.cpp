/*
 * Registers the requests that move, relocate and rename an agent's workspace, and adds the record
 * and file handlers to the same table. Relocating and renaming take two steps: the agent's own
 * workspace is changed first, then the stored workspace record is made to follow, and the changed
 * record is announced. Database work goes through run_blocking, and each step is awaited before
 * the next starts.
 */
#include "daemon/agent/manage/handlers.hpp"

#include <filesystem>

#include "daemon/agent/workspace/folder_sources.hpp"
#include "daemon/agent/workspace/sync/manifest.hpp"
#include "daemon/agent/workspace/records.hpp"
#include "daemon/agent/workspace/relocate.hpp"
#include "daemon/agent/workspace/rename.hpp"
#include "daemon/db/agents/agents.hpp"
#include "daemon/server/dispatch/request_handlers.hpp"
#include "protocol/server_message/agents/agents.hpp"
#include "util/run_blocking.hpp"
#include "util/text/ascii.hpp"

namespace wendro::daemon::agent {

namespace asio = boost::asio;
using server::RequestContext;
using Replies = std::vector<ServerMessage>;

void add_agent_workspace_handlers(server::HandlerTable& table, std::shared_ptr<const AgentServices> services) {
  table.on<client_message::MoveAgentToWorkspace>(
      [services](RequestContext, client_message::MoveAgentToWorkspace& request) -> asio::awaitable<Result<void>> {
        co_return co_await move_agent_to_workspace(services, request);
      });
  table.on<client_message::RelocateAgentWorkspace>(
      [services](RequestContext, client_message::RelocateAgentWorkspace& request) -> asio::awaitable<Result<void>> {
        const auto& s = *services;
        const Uuid agent_id = request.agent_id;
        // The account comes from the agent's project or the node's default and is passed on as the
        // fallback for the relocation.
        auto fallback = co_await run_blocking(*s.blocking, [&] { return agent_run_as_user(s, agent_id); });
        auto previous = co_await handle_relocate_agent_workspace(services, request, fallback);
        if (!previous) co_return std::unexpected(std::move(previous.error()));
        // Needs what the relocation returned about the previous state, so it cannot run before it.
        // An empty result means no record changed, and nothing is announced.
        auto followed = co_await run_blocking(*s.blocking, [&] { return record_relocated_agent_workspace(*s.db, *previous, agent_id); });
        if (!followed) co_return std::unexpected(std::move(followed.error()));
        if (*followed) announce_agent_workspace(s, **followed);
        co_return Result<void>{};
      });
  table.on<client_message::RenameAgentWorkspace>(
      [services](RequestContext, client_message::RenameAgentWorkspace& request) -> asio::awaitable<Result<void>> {
        const auto& s = *services;
        const Uuid agent_id = request.agent_id;
        // Loaded before the rename because the old folder name is taken from this row.
        auto before = co_await run_blocking(*s.blocking, [&] { return db::load_agent(*s.db, agent_id.to_string()); });
        if (auto renamed = co_await handle_rename_agent_workspace(services, request); !renamed) co_return renamed;
        // Without the earlier row the old name is unknown. The rename itself has succeeded by now,
        // so the request still succeeds and the record is left alone.
        if (!before || !*before) co_return Result<void>{};
        // The named workspace record of the old folder name follows the folder.
        const auto old_name = std::filesystem::path((*before)->workspace_dir).filename().string();
        // Trimmed so that it compares with a folder name: for "/srv/ws/alpha" and a request of "
        // beta ", the record goes from "alpha" to "beta".
        const std::string new_name(text::trim_space(request.name));
        // The old name is empty when the stored path ends in a separator, and then there is no
        // name to look a record up by.
        if (old_name.empty() || old_name == new_name) co_return Result<void>{};
        auto followed = co_await run_blocking(*s.blocking, [&] { return rename_workspace_record(*s.db, old_name, new_name); });
        if (!followed) co_return std::unexpected(std::move(followed.error()));
        if (*followed) announce_agent_workspace(s, **followed);
        co_return Result<void>{};
      });
  add_agent_workspace_record_handlers(table, services);
  add_agent_workspace_file_handlers(table, services);
}

}  // namespace wendro::daemon::agent
