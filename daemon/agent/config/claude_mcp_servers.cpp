/*
 * Gathers MCP server definitions from the user's and the project's files into one map by name.
 * read_servers visits the sources in a fixed order, and the OnRepeat value turns that order into
 * either of two precedences. For a listing, mcp_server_summary flattens each definition into a
 * transport and a target, and handle_list_mcp_servers chooses the folder whose servers are wanted.
 */
#include "daemon/agent/config/claude_mcp_servers.hpp"

#include <fmt/format.h>

#include "daemon/agent/programs/home.hpp"
#include "daemon/db/agents/agents.hpp"
#include "daemon/server/ws/send_to_client.hpp"
#include "protocol/server_message/agents/agents.hpp"
#include "util/json/parser.hpp"
#include "util/text/ascii.hpp"
#include "util/managed_scope/managed_scope.hpp"

namespace wendro::daemon::agent {

namespace fs = std::filesystem;

namespace {

// Claude Code keeps its history in the same file: it may be large, but not without bound.
constexpr std::size_t kMaxConfigBytes = 64ull << 20;

std::optional<json::Value> read_json_file(const fs::path& path) {
  // Asks for one byte beyond the limit so that the size check can tell a file of exactly 64 MiB,
  // which is accepted, from a longer one. A file cut off at the limit would otherwise look
  // complete.
  auto text = scope::read_file_limited(path, kMaxConfigBytes + 1);
  if (!text || text->size() > kMaxConfigBytes) return std::nullopt;
  auto parsed = json::parse(*text);
  if (!parsed) return std::nullopt;
  return std::move(*parsed);
}

using Servers = std::map<std::string, std::pair<json::Value, McpServerScope>>;

enum class OnRepeat { keep_first, take_later };

// Takes a null holder, so the result of a lookup can be passed straight in. The definitions
// themselves are not checked here; mcp_server_summary copes with odd shapes.
void insert_servers(Servers& out, const json::Value* holder, McpServerScope scope, OnRepeat repeat) {
  if (!holder || !holder->is_object()) return;
  const auto* servers = holder->find("mcpServers");
  if (!servers || !servers->is_object()) return;
  for (const auto& member : servers->as_object()) {
    if (repeat == OnRepeat::keep_first) out.try_emplace(member.key, member.value, scope);
    else out.insert_or_assign(member.key, std::pair{member.value, scope});
  }
}

// The order user, project, workspace carries the precedence and must stay. A name found in the
// user's servers and in ".mcp.json" ends as User with keep_first and as Workspace with take_later.
Servers read_servers(const fs::path& home, const std::optional<fs::path>& project, OnRepeat repeat) {
  Servers out;
  if (auto user = read_json_file(home / ".claude.json")) {
    insert_servers(out, &*user, McpServerScope::User, repeat);
    // The project's entry is found by the exact text of the path, so a different spelling of the
    // same folder finds nothing.
    if (project && user->is_object())
      if (const auto* projects = user->find("projects"); projects && projects->is_object())
        insert_servers(out, projects->find(project->string()), McpServerScope::Project, repeat);
  }
  if (project)
    if (auto workspace = read_json_file(*project / ".mcp.json"))
      insert_servers(out, &*workspace, McpServerScope::Workspace, repeat);
  return out;
}

}  // namespace

Servers claude_mcp_servers(const fs::path& home, const std::optional<fs::path>& project) {
  return read_servers(home, project, OnRepeat::keep_first);
}

Servers node_mcp_servers(const fs::path& home, const std::optional<fs::path>& project) {
  return read_servers(home, project, OnRepeat::take_later);
}

// A text "url" decides before "command" is looked at. The command "npx" with the arguments "-y", 5
// and "pkg" gives ("stdio", "npx -y pkg"), as arguments that are no text are skipped. Other
// members, such as "env", do not reach the summary.
std::pair<std::string, std::string> mcp_server_summary(const json::Value& definition) {
  std::optional<std::string> type;
  if (!definition.is_object()) return {"stdio", ""};
  if (const auto* t = definition.find("type"); t && t->is_string()) type = t->as_string();
  if (const auto* url = definition.find("url"); url && url->is_string()) return {type.value_or("http"), url->as_string()};
  std::string target;
  if (const auto* command = definition.find("command"); command && command->is_string()) target = command->as_string();
  if (const auto* args = definition.find("args"); args && args->is_array()) {
    std::string joined;
    for (const auto& arg : args->as_array())
      if (arg.is_string()) joined += (joined.empty() ? "" : " ") + arg.as_string();
    if (!joined.empty()) target += " " + joined;
  }
  return {type.value_or("stdio"), std::move(target)};
}

std::vector<McpServerInfo> list_claude_mcp_servers(const fs::path& home, const std::optional<fs::path>& project) {
  std::vector<McpServerInfo> out;
  for (const auto& [name, entry] : claude_mcp_servers(home, project)) {
    auto [transport, detail] = mcp_server_summary(entry.first);
    out.push_back({.name = name, .scope = entry.second, .transport = std::move(transport), .detail = std::move(detail)});
  }
  return out;
}

ServerMessage handle_list_mcp_servers(const AgentServices& services, const client_message::ListMcpServers& request) {
  std::optional<std::string> folder = request.working_dir;
  if (request.agent_id) {
    const auto unavailable = fmt::format("agent {} is unavailable on this node", request.agent_id->to_string());
    if (!services.db) return server::error_reply(unavailable);
    // Two layers: the outer one fails with the store's error, the inner one is empty for an
    // unknown agent.
    auto agent = db::load_agent(*services.db, request.agent_id->to_string());
    if (!agent) return server::error_reply(agent.error().to_string());
    if (!*agent) return server::error_reply(unavailable);
    folder = (*agent)->workspace_dir;
  }
  auto home = local_work_home_dir(services);
  if (!home) return ServerMessage::make(server_message::McpServerList{});
  std::optional<fs::path> project;
  // A blank folder counts as no project. An empty path joined with ".mcp.json" would be relative
  // and read from the daemon's current folder.
  if (folder && !text::trim_space(*folder).empty()) project = fs::path(*folder);
  return ServerMessage::make(server_message::McpServerList{list_claude_mcp_servers(*home, project)});
}

}  // namespace wendro::daemon::agent
