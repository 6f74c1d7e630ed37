#include "client/commands/projects/workspace_open.hpp"

#include <fmt/format.h>

#include "client/commands/projects/slot_readiness.hpp"
#include "client/mcp/tool_roundtrip.hpp"
#include "protocol/client_message/agents/agents.hpp"
#include "protocol/client_message/agents/ssh_agents.hpp"
#include "protocol/layout/layout_checks.hpp"
#include "protocol/server_message/agents/agents.hpp"
#include "protocol/server_message/auth.hpp"
#include "protocol/server_message/files/projects.hpp"
#include "protocol/server_message/node/cluster.hpp"
#include "protocol/server_message/sessions.hpp"
#include "protocol/server_message/ssh.hpp"
#include "util/text/ascii.hpp"
#include "util/within.hpp"

namespace wendro::client {

namespace cm = client_message;
namespace sm = server_message;
using Kind = ServerMessageKind;

namespace {

constexpr std::chrono::seconds kListLimit{120};

Error context(std::string_view slot, Error cause) {
  cause.context(fmt::format("starting slot `{}`", slot));
  return cause;
}

template <class Reply>
Task<Result<Reply>> exchange(DaemonConnection& connection, ClientMessage request, DaemonConnection::Accepts accepts,
                             std::chrono::seconds limit, std::string_view request_name) {
  auto reply = co_await send_and_await(connection, std::move(request), std::move(accepts), limit);
  if (!reply) co_return std::unexpected(std::move(reply.error()));
  const auto* payload = reply->template get<Reply>();
  if (!payload) co_return failf("unexpected reply to {}", request_name);
  co_return *payload;
}

Task<Result<Uuid>> start_terminal_slot(DaemonConnection& connection, const Project& project, const LayoutSlot& slot,
                                       const mcp::WorkspaceOpenArgs& options) {
  cm::NewSession request;
  request.working_dir = slot_run_folder(project.working_dir, slot.cwd);
  request.mode = SessionMode::Pty;
  request.name = slot.name;
  if (slot.command && !text::trim_space(*slot.command).empty()) request.command = slot.command;
  request.project_id = project.id;
  request.node_id = options.node;
  request.layout_slot = slot.id;
  const Uuid slot_id = slot.id;
  DaemonConnection::Accepts accepts = [slot_id](const ServerMessage& m) {
    const auto* created = m.get<sm::SessionCreated>();
    return created && created->session.layout_slot == slot_id;
  };
  ClientMessage message = ClientMessage::make(std::move(request));
  auto created = co_await exchange<sm::SessionCreated>(connection, std::move(message), std::move(accepts),
                                                      options.timeout, "NewSession");
  if (!created) co_return std::unexpected(std::move(created.error()));
  co_return created->session.id;
}

Task<Result<Uuid>> start_agent_slot(DaemonConnection& connection, const Project& project, const LayoutSlot& slot,
                                    const mcp::WorkspaceOpenArgs& options) {
  if (!slot.agent) co_return failf("agent slot `{}` has no agent settings", slot.name);
  const auto workspace = slot_agent_workspace(project);
  cm::CreateAgent request;
  request.pinned_node_id = options.node;
  if (!request.pinned_node_id && workspace.kind == AgentWorkspaceKind::Project) request.pinned_node_id = project.node_id;
  request.title = slot.name;
  request.project_id = project.id;
  request.provider = slot.agent->provider;
  request.model = slot.agent->model;
  request.effort = slot.agent->effort;
  request.workspace_kind = workspace.kind;
  request.workspace_dir = workspace.folder;
  request.layout_slot = slot.id;
  const Uuid slot_id = slot.id;
  DaemonConnection::Accepts accepts = [slot_id](const ServerMessage& m) {
    const auto* created = m.get<sm::AgentCreated>();
    return created && created->agent.layout_slot == slot_id;
  };
  ClientMessage message = ClientMessage::make(std::move(request));
  auto created = co_await exchange<sm::AgentCreated>(connection, std::move(message), std::move(accepts),
                                                    options.timeout, "CreateAgent");
  if (!created) co_return std::unexpected(std::move(created.error()));
  co_return created->agent.id;
}

Task<Result<Uuid>> start_ssh_slot(DaemonConnection& connection, const Project& project, const LayoutSlot& slot,
                                  const mcp::WorkspaceOpenArgs& options) {
  if (!slot.ssh_connection_id) co_return failf("SSH slot `{}` has no connection", slot.name);
  const Uuid connection_id = *slot.ssh_connection_id;
  cm::ConnectSsh request{.id = connection_id, .node_id = options.node ? options.node : project.node_id};
  DaemonConnection::Accepts accepts = [connection_id](const ServerMessage& m) {
    if (const auto* ok = m.get<sm::SshConnected>()) return ok->connection_id == connection_id;
    if (const auto* failed = m.get<sm::SshConnectFailed>()) return failed->connection_id == connection_id;
    return m.get<sm::SshError>() != nullptr;
  };
  ClientMessage message = ClientMessage::make(std::move(request));
  auto reply = co_await send_and_await(connection, std::move(message), std::move(accepts), options.timeout);
  if (!reply) co_return std::unexpected(std::move(reply.error()));
  if (const auto* ok = reply->get<sm::SshConnected>()) co_return ok->session_id;
  if (const auto* failed = reply->get<sm::SshConnectFailed>())
    co_return failf("SSH slot `{}` could not log in: {}", slot.name, failed->detail);
  if (const auto* error = reply->get<sm::SshError>()) co_return failf("SSH slot `{}`: {}", slot.name, error->message);
  co_return fail("unexpected reply to ConnectSsh");
}

Task<Result<Uuid>> start_slot(DaemonConnection& connection, const Project& project, const LayoutSlot& slot,
                              const mcp::WorkspaceOpenArgs& options) {
  switch (slot.kind) {
    case SlotKind::Agent: co_return co_await start_agent_slot(connection, project, slot, options);
    case SlotKind::Ssh: co_return co_await start_ssh_slot(connection, project, slot, options);
    case SlotKind::Shell:
    case SlotKind::Command: break;
  }
  co_return co_await start_terminal_slot(connection, project, slot, options);
}

}  // namespace

Task<Result<ServerMessage>> send_and_await(DaemonConnection& connection, ClientMessage request,
                                           DaemonConnection::Accepts accepts, std::chrono::seconds limit) {
  if (auto sent = co_await connection.send(std::move(request)); !sent) co_return std::unexpected(std::move(sent.error()));
  auto wait = mcp::wait_for_reply(connection, std::move(accepts));
  auto reply = co_await within(limit, std::move(wait));
  if (!reply) co_return failf("no reply within {}s", limit.count());
  if (!*reply) co_return std::unexpected(std::move(reply->error()));
  if (const auto* error = (*reply)->get<sm::Error>()) co_return fail(error->message);
  co_return std::move(**reply);
}

Result<WorkspaceLayout> choose_layout(const Project& project, const std::optional<std::string>& layout) {
  const auto& workspace = project.workspace;
  if (workspace.layouts.empty()) return failf("workspace `{}` has no saved layouts", project.name);
  if (layout) {
    if (const auto* found = find_workspace_layout(workspace, *layout)) return *found;
    return failf("workspace `{}` has no layout `{}`", project.name, *layout);
  }
  if (const auto* chosen = pick_default_layout(workspace)) return *chosen;
  return failf("workspace `{}` has no default layout, pass one of: {}", project.name,
               join_layout_names(workspace.layouts));
}

std::map<Uuid, Uuid> slot_occupants(const WorkspaceLayout& layout, const std::vector<SessionInfo>& sessions,
                                    const std::vector<AgentInfo>& agents) {
  std::map<Uuid, Uuid> occupants;
  for (const auto* slot : layout_slots(layout.tree)) {
    if (slot->kind == SlotKind::Agent) {
      auto filled = std::find_if(agents.begin(), agents.end(), [&](const AgentInfo& a) { return a.layout_slot == slot->id; });
      if (filled != agents.end()) {
        occupants.insert_or_assign(slot->id, filled->id);
      } else if (slot->agent && slot->agent->agent_id) {
        const Uuid named = *slot->agent->agent_id;
        if (std::any_of(agents.begin(), agents.end(), [&](const AgentInfo& a) { return a.id == named; }))
          occupants.insert_or_assign(slot->id, named);
      }
      continue;
    }
    auto session = std::find_if(sessions.begin(), sessions.end(), [&](const SessionInfo& s) { return s.layout_slot == slot->id; });
    if (session != sessions.end()) {
      occupants.insert_or_assign(slot->id, session->id);
      continue;
    }
    if (slot->kind != SlotKind::Ssh || !slot->ssh_connection_id) continue;
    const std::string tag = "ssh-connection:" + slot->ssh_connection_id->to_string();
    auto tagged = std::find_if(sessions.begin(), sessions.end(), [&](const SessionInfo& s) {
      return std::find(s.tags.begin(), s.tags.end(), tag) != s.tags.end();
    });
    if (tagged != sessions.end()) occupants.insert_or_assign(slot->id, tagged->id);
  }
  return occupants;
}

std::string join_layout_names(const std::vector<WorkspaceLayout>& layouts) {
  std::string out;
  for (const auto& layout : layouts) out += (out.empty() ? "" : ", ") + layout.name;
  return out;
}

Task<Result<WorkspaceOpenResult>> open_workspace(DaemonConnection& connection, std::optional<std::string> connection_host,
                                                 mcp::WorkspaceOpenArgs options) {
  ClientMessage list_projects = ClientMessage::of(ClientMessageKind::ListProjects);
  DaemonConnection::Accepts project_list = accept_kind(Kind::ProjectList);
  auto projects = co_await exchange<sm::ProjectList>(connection, std::move(list_projects), std::move(project_list),
                                                     kListLimit, "ListProjects");
  if (!projects) co_return std::unexpected(std::move(projects.error()));
  auto project = mcp::find_workspace(projects->projects, options.workspace);
  if (!project) co_return std::unexpected(std::move(project.error()));
  auto layout = choose_layout(*project, options.layout);
  if (!layout) co_return std::unexpected(std::move(layout.error()));
  if (auto checked = validate_workspace_layout(*layout); !checked) co_return std::unexpected(std::move(checked.error()));
  auto waves = layout_start_waves(*layout);
  if (!waves) co_return std::unexpected(std::move(waves.error()));

  ClientMessage list_sessions = ClientMessage::of(ClientMessageKind::ListSessions);
  DaemonConnection::Accepts session_list = accept_kind(Kind::SessionList);
  auto sessions = co_await exchange<sm::SessionList>(connection, std::move(list_sessions), std::move(session_list),
                                                     options.timeout, "ListSessions");
  if (!sessions) co_return std::unexpected(std::move(sessions.error()));
  ClientMessage list_agents = ClientMessage::of(ClientMessageKind::ListAgents);
  DaemonConnection::Accepts agent_list = accept_kind(Kind::AgentList);
  auto agents = co_await exchange<sm::AgentList>(connection, std::move(list_agents), std::move(agent_list),
                                                 options.timeout, "ListAgents");
  if (!agents) co_return std::unexpected(std::move(agents.error()));
  const auto occupants = slot_occupants(*layout, sessions->sessions, agents->agents);

  std::vector<LayoutSlot> slots;
  for (const auto* slot : layout_slots(layout->tree)) slots.push_back(*slot);
  const auto by_id = index_layout_slots(slots);
  std::optional<std::string> probe;
  if (std::any_of(slots.begin(), slots.end(), [](const LayoutSlot& s) { return s.wait_for.has_value(); })) {
    ClientMessage status = ClientMessage::of(ClientMessageKind::ClusterStatus);
    DaemonConnection::Accepts cluster_status = accept_kind(Kind::ClusterStatus);
    auto cluster = co_await exchange<sm::ClusterStatus>(connection, std::move(status), std::move(cluster_status),
                                                        kListLimit, "ClusterStatus");
    if (!cluster) co_return std::unexpected(std::move(cluster.error()));
    const std::optional<Uuid> target = options.node ? options.node : project->node_id;
    auto host = probe_host(cluster->cluster, target, connection_host);
    if (!host) co_return std::unexpected(std::move(host.error()));
    probe = std::move(*host);
  }

  std::map<Uuid, SlotOutcome> outcomes;
  for (const auto& wave : *waves) {
    for (const auto& id : wave) {
      const LayoutSlot& slot = by_id.at(id);
      if (auto it = occupants.find(id); it != occupants.end()) {
        outcomes.insert_or_assign(id, SlotOutcome{SlotAction::reused, it->second});
        continue;
      }
      auto started = co_await start_slot(connection, *project, slot, options);
      if (!started) co_return std::unexpected(context(slot.name, std::move(started.error())));
      outcomes.insert_or_assign(id, SlotOutcome{SlotAction::started, *started});
    }
    if (!probe) continue;
    for (const auto& id : wave) {
      const LayoutSlot& slot = by_id.at(id);
      if (!slot.wait_for) continue;
      auto ready = co_await wait_until_ready(slot.name, *slot.wait_for, *probe, options.timeout);
      if (!ready) co_return std::unexpected(std::move(ready.error()));
    }
  }
  co_return WorkspaceOpenResult{.workspace_id = project->id,
                                .workspace = project->name,
                                .layout_id = layout->id,
                                .layout = layout->name,
                                .slots = collect_opened_slots(slots, outcomes)};
}

}  // namespace wendro::client
