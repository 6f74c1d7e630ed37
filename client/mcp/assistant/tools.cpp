/*
 * Dispatches one assistant tool call by name and returns its text. Names owned by the guide,
 * diagnostics, report, forge and factory groups go to their own runners; the cluster, session,
 * workspace and team views are answered here. Most of those share one template that sends a
 * request without fields, checks the payload type and renders the part a small callback picks. The
 * cluster configuration takes its own path because one member has to be blanked before rendering.
 * A name that no branch claims ends in the not-available reply.
 */
#include "client/mcp/assistant/tools.hpp"

#include "client/mcp/assistant/diagnostics.hpp"
#include "client/mcp/assistant/forge_overview.hpp"
#include "client/mcp/assistant/guide_docs.hpp"
#include "client/mcp/assistant/report_history.hpp"
#include "client/mcp/factory/assistant_tools.hpp"
#include "client/mcp/tools/unbuilt.hpp"
#include "protocol/rec/rec.hpp"
#include "protocol/server_message/node/cluster.hpp"
#include "protocol/server_message/files/projects.hpp"
#include "protocol/server_message/server_message.hpp"
#include "protocol/server_message/sessions.hpp"
#include "protocol/server_message/agents/teams.hpp"

namespace wendro::client::mcp {

namespace sm = server_message;
using Kind = ServerMessageKind;

namespace {

constexpr std::size_t kStringBudget = 4000;

// Takes a range of any record type that rec::to_value accepts; an empty one gives an empty array,
// not null.
json::Value list_value(const auto& records) {
  json::Array out;
  for (const auto& r : records) out.push_back(rec::to_value(r));
  return json::Value(std::move(out));
}

// One request without fields; the answer is what `pick` takes from the reply of `kind`.
template <class Reply, class Pick>
Task<Result<std::string>> inventory(const ToolConnectSettings& settings, ClientMessageKind request, Kind kind,
                                    std::string_view request_name, Pick pick) {
  auto message = ClientMessage::of(request);
  auto accept = accept_kind(kind);
  auto reply = co_await tool_request(settings, std::move(message), std::move(accept));
  if (!reply) co_return std::unexpected(std::move(reply.error()));
  const auto* payload = reply->template get<Reply>();
  // The type is checked even though `accept` already names the kind, because `payload` is
  // dereferenced next.
  if (!payload) co_return std::unexpected(unexpected_response(request_name));
  // `pick` runs while `reply` is still alive, so it can read the payload by reference without a
  // copy being made first.
  co_return render_tool_json(pick(*payload), kStringBudget, settings.token);
}

// The whole reply, with its type; the cluster token never leaves the daemon's answer, whether
// or not it looks like a secret.
Task<Result<std::string>> cluster_config(const ToolConnectSettings& settings) {
  auto message = ClientMessage::of(ClientMessageKind::GetClusterConfig);
  auto accept = accept_kind(Kind::ClusterConfig);
  auto reply = co_await tool_request(settings, std::move(message), std::move(accept));
  if (!reply) co_return std::unexpected(std::move(reply.error()));
  json::Value value = to_value(*reply);
  // Only the top-level members are looked at. A token that is absent or null is left as it is, so
  // the reader can still see that none is set.
  if (value.is_object())
    for (auto& m : value.as_object())
      if (m.key == "cluster_token" && m.value.is_string()) m.value = json::Value("[redacted]");
  co_return render_tool_json(std::move(value), kStringBudget, settings.token);
}

}  // namespace

// Both `arguments` and `settings` are references used after the task has suspended, so the caller
// has to keep them alive until it finishes.
Task<Result<std::string>> run_assistant_tool(const std::string& name, const json::Value& arguments,
                                             const ToolConnectSettings& settings) {
  using CK = ClientMessageKind;
  // The guide tools return a finished Result, so there is nothing to await, and they are answered
  // without `settings`; they work even when no daemon is running.
  if (is_guide_docs_tool(name)) co_return run_guide_docs_tool(name, arguments);
  if (name == "wendro_cluster_status")
    co_return co_await inventory<sm::ClusterStatus>(settings, CK::ClusterStatus, Kind::ClusterStatus, "ClusterStatus",
                                                    [](const sm::ClusterStatus& r) { return rec::to_value(r.cluster); });
  if (name == "wendro_cluster_config") co_return co_await cluster_config(settings);
  if (name == "wendro_list_sessions")
    co_return co_await inventory<sm::SessionList>(settings, CK::ListSessions, Kind::SessionList, "ListSessions",
                                                  [](const sm::SessionList& r) { return list_value(r.sessions); });
  if (name == "wendro_list_workspaces")
    co_return co_await inventory<sm::ProjectList>(settings, CK::ListProjects, Kind::ProjectList, "ListProjects",
                                                  [](const sm::ProjectList& r) { return list_value(r.projects); });
  if (name == "wendro_list_teams")
    co_return co_await inventory<sm::TeamList>(settings, CK::ListTeams, Kind::TeamList, "ListTeams",
                                               [](const sm::TeamList& r) { return list_value(r.teams); });
  if (is_diagnostics_tool(name)) co_return co_await run_diagnostics_tool(name, arguments, settings);
  if (is_report_history_tool(name)) co_return co_await run_report_history_tool(name, arguments, settings);
  if (is_forge_overview_tool(name)) co_return co_await run_forge_overview_tool(name, arguments, settings);
  if (is_factory_assistant_tool(name)) co_return co_await run_factory_assistant_tool(name, arguments, settings);
  co_return co_await not_available_yet(name, settings);
}

}  // namespace wendro::client::mcp
