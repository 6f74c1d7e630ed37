// `spawn_teammate_agent`: a lead's new teammate, created as any agent is, linked to its team
// and handed its first task as a message.

#include "daemon/agent/teams/teams.hpp"

#include "daemon/agent/messaging/rules.hpp"
#include "daemon/agent/messaging/messages.hpp"
#include "daemon/agent/record.hpp"
#include "daemon/agent/manage/record_requests.hpp"
#include "daemon/agent/teams/serving.hpp"
#include "daemon/agent/transcript_writer.hpp"
#include "daemon/db/agents/messages.hpp"
#include "daemon/db/agents/updates.hpp"
#include "daemon/server/dispatch/request_handlers.hpp"
#include "protocol/server_message/auth.hpp"
#include "util/platform/process/run_until_dropped.hpp"
#include "util/run_blocking.hpp"
#include "util/text/ascii.hpp"

namespace wendro::daemon::agent {

namespace asio = boost::asio;
using server::RequestContext;

// The checks run before anything is made, so a request they refuse leaves no worktree and no agent
// behind. After them the order is worktree, agent, team link, first task; each step uses what the
// one before it produced.
asio::awaitable<Result<AgentInfo>> handle_spawn_teammate_agent(const ServicesHandle& services,
                                                               const client_message::SpawnTeammateAgent& request) {
  const auto& s = *services;
  if (auto r = team_storage(s); !r) co_return std::unexpected(std::move(r.error()));
  struct Loaded {
    db::AgentInfoRow lead;
    std::vector<db::AgentInfoRow> agents;
    std::vector<std::string> lines;
  };
  // The lead, the agents and the lead's transcript are read in one blocking job, and the first
  // read that fails ends it with its own error. The references captured here stay valid because
  // the coroutine waits for the job.
  auto loaded = co_await run_blocking(*s.blocking, [&]() -> Result<Loaded> {
    auto lead = load_agent_record(*s.db, request.lead_agent_id);
    if (!lead) return std::unexpected(std::move(lead.error()));
    auto agents = db::load_all_agents(*s.db);
    if (!agents) return std::unexpected(std::move(agents.error()));
    auto lines = db::load_agent_transcript_lines(*s.db, lead->id);
    if (!lines) return std::unexpected(std::move(lines.error()));
    return Loaded{std::move(*lead), std::move(*agents), std::move(*lines)};
  });
  if (!loaded) co_return std::unexpected(std::move(loaded.error()));
  const auto& lead = loaded->lead;
  if (lead.workspace_kind == AgentWorkspaceKind::Notes)
    co_return fail("a Notes agent cannot lead an agent team; start the team from an agent with a folder");
  if (lead.workspace_kind == AgentWorkspaceKind::Assistant) co_return fail("the Wendro Assistant cannot lead an agent team");
  // An empty task is allowed: the teammate is then created and linked, and no message is stored.
  // The length limit is in bytes of the trimmed text.
  const std::string task(text::trim_space(request.prompt));
  if (task.size() > kAgentMessageMaxBytes) co_return failf("the first task is longer than {} bytes", kAgentMessageMaxBytes);
  // From here on the trimmed name is used, for the duplicate check, the worktree's slug, the title
  // and the link.
  auto name = validate_teammate_name(request.name);
  if (!name) co_return std::unexpected(std::move(name.error()));
  if (auto r = check_new_teammate(lead, loaded->agents, *name); !r) co_return std::unexpected(std::move(r.error()));
  // The task counts as one hop more than the lead's latest user turn: if that turn is at 2, the
  // task is hop 3. A spawn without a task sends no message, so the limit does not apply to it.
  const auto hop = latest_user_turn_hops(loaded->lines) + 1;
  if (!task.empty() && hop > kAgentChainMaxHops)
    co_return failf("teammate not started: its first task would be hop {} of a chain of agents messaging each other since "
                    "the last human message (the limit is {})",
                    hop, kAgentChainMaxHops);
  const auto provider = request.provider.value_or(lead.provider);
  // Model and effort belong to a provider, so the lead's values carry over only when the provider
  // stays the same. With another provider the effort is left unset, and so is the model unless the
  // request names one.
  const bool same_provider = provider == lead.provider;
  // This account is for the git work and falls back to the node's default. The new agent gets the
  // lead's run_as_user as it stands, even when unset.
  const auto account = lead.run_as_user ? lead.run_as_user : s.default_run_as;

  std::optional<std::filesystem::path> worktree;
  if (request.worktree) {
    const auto slug = teammate_slug(*name);
    // git ends with the request: a dropped spawn leaves no git behind it.
    auto made = co_await platform::run_blocking_until_dropped(*s.blocking, [&] {
      return create_teammate_worktree(lead.workspace_dir, lead.id, slug, account);
    });
    if (!made) co_return std::unexpected(std::move(made.error()));
    worktree = std::move(*made);
  }
  // A stored id that does not parse is treated like an absent one, so the spawn goes on without
  // it.
  auto uuid_of = [](const std::optional<std::string>& text) -> std::optional<Uuid> {
    if (!text) return std::nullopt;
    auto id = Uuid::parse(*text);
    return id ? std::optional<Uuid>(*id) : std::nullopt;
  };
  // Permission mode, MCP servers, owner and project come from the lead. With a worktree the
  // teammate is a Project agent in that folder; otherwise it shares the lead's folder and
  // workspace kind.
  client_message::CreateAgent create{
      .pinned_node_id = uuid_of(lead.pinned_node_id),
      .title = *name,
      .project_id = uuid_of(lead.project_id),
      .provider = provider,
      .model = request.model ? request.model : (same_provider ? lead.model : std::nullopt),
      .permission_mode = lead.permission_mode,
      .effort = same_provider ? lead.effort : std::nullopt,
      .mcp_servers = lead.mcp_servers,
      .run_as_user = lead.run_as_user,
      .workspace_kind = worktree ? AgentWorkspaceKind::Project : lead.workspace_kind,
      .workspace_dir = worktree ? worktree->string() : lead.workspace_dir,
      .attachments = {},
      .owner = record_of<ClientIdentity>(lead.owner_json),
      .factory_project_id = std::nullopt,
      .resume_conversation = std::nullopt,
      .layout_slot = std::nullopt};
  // A standalone node has no pins (and refuses them).
  if (!s.this_node) create.pinned_node_id = std::nullopt;
  // Folders other than a worktree are the lead's own, taken as they are.
  const std::optional<std::filesystem::path> folder = std::filesystem::path(*create.workspace_dir);
  auto created = co_await handle_create_agent(services, create, folder);
  // The worktree was made for this teammate alone, so it is removed again when the creation fails.
  // The creation error is what the caller gets, and the job's own result is not read.
  if (!created) {
    if (worktree)
      co_await run_blocking(*s.blocking, [&] {
        remove_teammate_worktree(lead.workspace_dir, account, *worktree);
        return true;
      });
    co_return std::unexpected(std::move(created.error()));
  }
  const auto teammate_id = created->id;
  std::optional<std::string> role;
  // A role of nothing but spaces is stored as none, so the team block shows no empty brackets.
  if (request.role && !text::trim_space(*request.role).empty()) role = std::string(text::trim_space(*request.role));
  const AgentTeamLink link{.lead_agent_id = request.lead_agent_id, .name = *name, .role = role};
  // The link is stored as the JSON text that team_of reads back. It must be written before the
  // first task is delivered, because the turn that handles the task starts with the team block,
  // which is built from the link.
  auto linked = co_await run_blocking(*s.blocking, [&] {
    return db::set_agent_team(*s.db, teammate_id.to_string(), rec::to_json(link));
  });
  if (!linked) co_return std::unexpected(std::move(linked.error()));
  // The outer result tells whether the write ran, the inner one whether it gave back a row. With a
  // row, the change is broadcast and the answer is rebuilt from it, so that it includes the link.
  if (*linked) {
    broadcast_agent(s, **linked);
    *created = agent_info_of(**linked, s.this_node);
  }
  if (task.empty()) co_return *created;

  // The limit is checked against the steady clock, which does not jump when the system time is
  // set.
  if (auto r = s.messages->rate().check(request.lead_agent_id, teammate_id, task, s.clock->now_steady()); !r)
    co_return std::unexpected(std::move(r.error()));
  const db::WaitingAgentMessage first{.id = Uuid::v4().to_string(),
                                      .to_agent_id = teammate_id.to_string(),
                                      .from_agent_id = lead.id,
                                      .from_title = agent_title_or_default(lead.title),
                                      .hops = hop,
                                      .text = task,
                                      .created_at = Timestamp::now()};
  // The message is stored before delivery is tried, so a failed delivery only logs a warning and
  // the spawn still succeeds.
  auto stored = co_await run_blocking(*s.blocking, [&] { return db::store_agent_message(*s.db, first); });
  if (!stored) co_return std::unexpected(std::move(stored.error()));
  if (auto delivered = co_await deliver_next_agent_message(services, teammate_id); !delivered)
    team_log().warn("teammate's first task kept for later delivery",
                    {kv("agent_id", teammate_id.to_string()), kv("error", delivered.error().to_string())});
  // The row is read again because the delivery may have changed it. If the agent has been deleted
  // in the meantime, the earlier answer is returned.
  auto again = co_await run_blocking(*s.blocking, [&] { return db::load_agent(*s.db, teammate_id.to_string()); });
  if (!again) co_return std::unexpected(std::move(again.error()));
  if (!*again) co_return *created;
  co_return agent_info_of(**again, s.this_node);
}

// The inner handler gets no RequestContext and cannot tell who asks, so requests from a connection
// must come through here.
asio::awaitable<Result<AgentInfo>> spawn_agent_teammate(const ServicesHandle& services, const RequestContext& ctx,
                                                        const client_message::SpawnTeammateAgent& request) {
  if (auto r = check_credential_lead(ctx, request.lead_agent_id); !r) co_return std::unexpected(std::move(r.error()));
  co_return co_await handle_spawn_teammate_agent(services, request);
}

}  // namespace wendro::daemon::agent
