/*
 * Connects the attachment requests of clients to the code that carries them out, and shapes the
 * replies. Adding, removing and asking for statuses share one ending: the agent that results is
 * turned into a fresh list of attachment statuses. Listing the context and reading a file from it
 * first check the caller's identity against the agent asked about. Database access goes through
 * the blocking pool, so the coroutines do not hold up their executor while a row loads.
 */
#include "daemon/agent/manage/handlers.hpp"

#include <algorithm>
#include <filesystem>

#include "daemon/agent/context/attachments.hpp"
#include "daemon/agent/programs/launch.hpp"
#include "daemon/agent/record.hpp"
#include "daemon/agent/context/cache.hpp"
#include "daemon/agent/context/file_read.hpp"
#include "daemon/agent/context/listing.hpp"
#include "daemon/agent/context/relink.hpp"
#include "daemon/agent/replicated_agents.hpp"
#include "daemon/agent/transcript_writer.hpp"
#include "daemon/core/logging.hpp"
#include "daemon/db/agents/updates.hpp"
#include "daemon/server/dispatch/request_handlers.hpp"
#include "protocol/rec/rec.hpp"
#include "protocol/server_message/agents/agents.hpp"
#include "util/run_blocking.hpp"

namespace wendro::daemon::agent {

namespace asio = boost::asio;
using server::RequestContext;
using Replies = std::vector<ServerMessage>;

namespace {

// Takes the agent still wrapped in its result, so handlers can pass on whatever they got: a failed
// edit or load comes back as the reply's error and no statuses are gathered.
asio::awaitable<Result<Replies>> statuses_reply(const ServicesHandle& services, const Result<db::AgentInfoRow>& agent,
                                                bool refresh = false) {
  if (!agent) co_return std::unexpected(agent.error());
  const auto& s = *services;
  auto statuses = co_await serve_agent_context_request(s, *agent, refresh);
  // The parsed id is dereferenced unchecked, so this relies on the row holding a well-formed id
  // text.
  co_return Replies{ServerMessage::make(
      server_message::AgentAttachmentStatuses{.agent_id = *Uuid::parse(agent->id), .statuses = std::move(statuses)})};
}

}  // namespace

// Every handler holds its own shared pointer to the services. The captures live in the stored
// lambda and not in the coroutine frame, so a table entry has to outlive the requests it is still
// running.
void add_agent_attachment_handlers(server::HandlerTable& table, std::shared_ptr<const AgentServices> services) {
  table.on<client_message::AddAgentAttachments>(
      [services](RequestContext, client_message::AddAgentAttachments& request) -> asio::awaitable<Result<Replies>> {
        auto agent = co_await handle_add_agent_attachments(services, request);
        co_return co_await statuses_reply(services, agent);
      });
  table.on<client_message::RemoveAgentAttachments>(
      [services](RequestContext, client_message::RemoveAgentAttachments& request) -> asio::awaitable<Result<Replies>> {
        auto agent = co_await handle_remove_agent_attachments(services, request);
        co_return co_await statuses_reply(services, agent);
      });
  table.on<client_message::GetAgentAttachmentStatuses>(
      [services](RequestContext, client_message::GetAgentAttachmentStatuses& request) -> asio::awaitable<Result<Replies>> {
        auto agent = co_await run_blocking(*services->blocking, [&] { return load_agent_record(*services->db, request.agent_id); });
        // Only this request can ask for a refresh; after an add or a remove the flag keeps its
        // default of false.
        co_return co_await statuses_reply(services, agent, request.refresh);
      });
  table.on<client_message::ListAgentContext>(
      [services](RequestContext ctx, client_message::ListAgentContext& request) -> asio::awaitable<Result<Replies>> {
        // Checked before the agent is loaded, so a refused caller gets the same answer whether or
        // not the agent exists.
        if (auto own = check_own_agent(ctx.identity, request.agent_id, "an agent may read only its own attached context"); !own) co_return std::unexpected(std::move(own.error()));
        const auto& s = *services;
        // Loading the row and building the listing share one blocking step. The two error returns
        // differ only in type: a failed load has to be rewrapped for a result that holds entries.
        auto entries = co_await run_blocking(*s.blocking, [&]() -> Result<std::vector<AgentContextEntry>> {
          auto agent = load_agent_record(*s.db, request.agent_id);
          if (!agent) return std::unexpected(std::move(agent.error()));
          return build_context_listing(s, *agent);
        });
        if (!entries) co_return std::unexpected(std::move(entries.error()));
        co_return Replies{ServerMessage::make(server_message::AgentContextListing{.agent_id = request.agent_id, .entries = std::move(*entries)})};
      });
  table.on<client_message::ReadAgentContextFile>(
      [services](RequestContext ctx, client_message::ReadAgentContextFile& request) -> asio::awaitable<Result<Replies>> {
        if (auto own = check_own_agent(ctx.identity, request.agent_id, "an agent may read only its own attached context"); !own) co_return std::unexpected(std::move(own.error()));
        const auto& s = *services;
        auto agent = co_await run_blocking(*s.blocking, [&] { return load_agent_record(*s.db, request.agent_id); });
        if (!agent) co_return std::unexpected(std::move(agent.error()));
        const std::string path = request.path;
        const std::optional<Uuid> node_id = request.node_id;
        auto read = co_await serve_context_file_read(s, *agent, path, node_id);
        if (!read) co_return fail(read.error().to_string());  // the cause stays in the one text clients show
        // `stale` and `cached_at` travel with the content so the receiver can tell a snapshot from
        // the file itself. A node that fetches a file to fill its cache relies on this and turns
        // stale content down. The path is echoed as it was requested.
        co_return Replies{ServerMessage::make(server_message::AgentContextFile{
            .agent_id = request.agent_id, .path = request.path, .content = std::move(read->content), .stale = read->stale,
            .cached_at = read->cached_at})};
      });
}

}  // namespace wendro::daemon::agent
