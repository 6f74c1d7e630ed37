/*
 * Turns an agent CLI tool call into a request to the daemon and renders the setup status that
 * comes back as plain lines of text. The arguments are read first; a named node is then looked up
 * in the daemon's cluster, and only after that does the real request go out. Reading the status
 * and changing it both end in an `ai_setup` reply, so one wait and one renderer serve them all.
 * Each request has its own connection through `tool_request`, so a call that names a node makes
 * two round trips, one after the other.
 */
#include "client/mcp/tools/agent_cli.hpp"

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "client/commands/history/text.hpp"
#include "client/mcp/tool_args.hpp"
#include "protocol/client_message/agents/ssh_agents.hpp"
#include "protocol/server_message/node/cluster.hpp"
#include "protocol/server_message/agents/knowledge.hpp"
#include "util/text/unicode.hpp"

namespace wendro::client::mcp {

namespace cm = client_message;
namespace sm = server_message;

namespace {

std::string_view state_word(AiSetupCheckState state) {
  switch (state) {
    case AiSetupCheckState::Ok: return "up to date";
    case AiSetupCheckState::Missing: return "behind";
    case AiSetupCheckState::NotApplicable: return "n/a";
    case AiSetupCheckState::Disabled: return "off";
    case AiSetupCheckState::Error: return "error";
  }
  // Reached only by a value outside the enumerators above, which then reads as an error; without
  // it the function could end with no value to return.
  return "error";
}

// The cluster is handed back by value because `status` points into `reply`, which ends with this
// coroutine.
Task<Result<ClusterInfo>> cluster_of(const ToolConnectSettings& settings) {
  ClientMessage request = ClientMessage::of(ClientMessageKind::ClusterStatus);
  DaemonConnection::Accepts accepts = accept_kind(ServerMessageKind::ClusterStatus);
  auto reply = co_await tool_request(settings, std::move(request), std::move(accepts));
  if (!reply) co_return std::unexpected(std::move(reply.error()));
  const auto* status = reply->get<sm::ClusterStatus>();
  if (!status) co_return std::unexpected(unexpected_response("ClusterStatus"));
  co_return status->cluster;
}

// Waits for `ai_setup`: the events a fresh connection may see first are passed over, an
// `error` reply ends the wait.
Task<Result<AiSetupStatus>> ai_setup_request(const ToolConnectSettings& settings, ClientMessage request) {
  DaemonConnection::Accepts accepts = accept_kind(ServerMessageKind::AiSetup);
  auto reply = co_await tool_request(settings, std::move(request), std::move(accepts));
  if (!reply) co_return std::unexpected(std::move(reply.error()));
  const auto* setup = reply->get<sm::AiSetup>();
  if (!setup) co_return failf("unexpected response: {}", reply->tag());
  co_return setup->status;
}

}  // namespace

// Nothing is converted: the string "true" or the number 1 fails just as a missing member does.
Result<bool> auto_update_enabled_arg(const json::Value& args) {
  const json::Value* v = arg_member(args, "enabled");
  if (!v || !v->is_bool()) return fail("enabled is required: true or false");
  return v->as_bool();
}

// The result has two layers: the outer one fails on a value of the wrong type, the inner one is
// empty when no node was named. A caller has to test both before it uses the text.
Result<std::optional<std::string>> agent_cli_node_arg(const json::Value& args) {
  const json::Value* v = arg_member(args, "node");
  if (!v || v->is_null()) return std::optional<std::string>{};
  if (!v->is_string()) return fail("node must be a node name or id");
  std::string trimmed(text::trim_unicode_space(v->as_string()));
  if (trimmed.empty()) return std::optional<std::string>{};
  return std::optional<std::string>(std::move(trimmed));
}

// The comparison is on ids, after the reference is resolved, so naming the connected node in any
// form gives `other_node` false.
Result<AgentCliTarget> agent_cli_target_node(const ClusterInfo& cluster, std::string_view reference) {
  auto node = resolve_node_ref(cluster, reference);
  if (!node) return std::unexpected(std::move(node.error()));
  return AgentCliTarget{.node_id = *node, .other_node = *node != cluster.node_id};
}

std::string agent_clis_text(const AiSetupStatus& status) {
  std::vector<std::string> lines{fmt::format("Agent CLIs on {} (run as {}). Automatic updates: {}.", status.node_name,
                                             status.user.empty() ? "?" : status.user,
                                             status.cli_auto_update ? "on" : "off")};
  for (const auto& check : status.checks) {
    // Other checks get no line of their own; they matter only further down, when no CLI line was
    // written.
    if (!check.key.starts_with("cli:")) continue;
    std::string line = fmt::format("- {} [{}]", check.label, state_word(check.state));
    if (check.detail) line += ": " + *check.detail;
    lines.push_back(std::move(line));
  }
  // The heading is always the first line, so a size of one means no check had a "cli:" key. The
  // first check in the error state then explains why: label "Setup" with no detail gives "Setup:
  // error". With no such check, the text says that nothing was found yet.
  if (lines.size() == 1) {
    const AiSetupCheck* failed = nullptr;
    for (const auto& check : status.checks)
      if (check.state == AiSetupCheckState::Error) {
        failed = &check;
        break;
      }
    lines.push_back(failed ? failed->label + ": " + failed->detail.value_or("error")
                           : "No agent CLI found for the agent account yet (or the first check has not run).");
  }
  return fmt::format("{}", fmt::join(lines, "\n"));
}

// Guards `run_agent_cli_tool`. A name added here without a branch of its own there would be sent
// as a fix request.
bool is_agent_cli_tool(std::string_view name) {
  return name == "wendro_agent_clis" || name == "wendro_agent_clis_update" || name == "wendro_agent_clis_auto_update";
}

Task<Result<std::string>> run_agent_cli_tool(const std::string& name, const json::Value& arguments,
                                             const ToolConnectSettings& settings) {
  if (!is_agent_cli_tool(name)) co_return failf("unknown agent CLI tool: {}", name);
  auto node = agent_cli_node_arg(arguments);
  if (!node) co_return std::unexpected(std::move(node.error()));
  // Stays unset for the other tools, so their request carries no choice about automatic updates.
  std::optional<bool> enabled;
  if (name == "wendro_agent_clis_auto_update") {
    auto read = auto_update_enabled_arg(arguments);
    if (!read) co_return std::unexpected(std::move(read.error()));
    enabled = *read;
  }
  // Only another node is named in the request; the connected one is the default.
  std::optional<Uuid> node_id;
  // `*node` is the optional and `**node` its text. With no node named, the cluster lookup and its
  // round trip are skipped.
  if (*node) {
    auto cluster = co_await cluster_of(settings);
    if (!cluster) co_return std::unexpected(std::move(cluster.error()));
    auto target = agent_cli_target_node(*cluster, **node);
    if (!target) co_return std::unexpected(std::move(target.error()));
    if (target->other_node) node_id = target->node_id;
  }
  ClientMessage request;
  if (name == "wendro_agent_clis") {
    request = ClientMessage::make(cm::GetAiSetup{.node_id = node_id});
  } else {
    // Shared by the update and the automatic update tools. What sets them apart is
    // `cli_auto_update`: unset for the former, true or false for the latter.
    cm::FixAiSetup fix;
    fix.cli_auto_update = enabled;
    fix.node_id = node_id;
    request = ClientMessage::make(std::move(fix));
  }
  auto status = co_await ai_setup_request(settings, std::move(request));
  if (!status) co_return std::unexpected(std::move(status.error()));
  co_return agent_clis_text(*status);
}

}  // namespace wendro::client::mcp
