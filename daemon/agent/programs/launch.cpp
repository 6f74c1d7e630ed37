/*
 * Turns an agent's database row and the launch context into the arguments and environment its
 * program starts with, and also builds turn prompts, prepares the agent's folder and checks
 * settings. The environment and the built-in server list are each made in one place;
 * agent_launch_arguments then writes both as "-c" settings for Codex or as an MCP configuration
 * for Claude. The functions keep no state between calls beyond the log object, and the folder
 * preparation is the one that writes to disk.
 */
#include "daemon/agent/programs/launch.hpp"

#include "daemon/agent/programs/assistant_rules.hpp"

#include <fstream>
#include <system_error>

#include "daemon/agent/config/mcp_config.hpp"
#include "daemon/server/agent_tool_servers.hpp"
#include "daemon/db/agents/agents.hpp"
#include "protocol/assistant/agent_tools.hpp"
#include "protocol/rec/enum_name.hpp"
#include "util/json/writer.hpp"
#include "util/log/log.hpp"
#include "util/text/ascii.hpp"

namespace wendro::daemon::agent {

namespace fs = std::filesystem;

const std::string_view kAgentBaseInstructions =
    "You are running inside a Wendro agent. Wendro provides built-in agent and Notes tools through the "
    "wendro-agent-context MCP server. When the user asks you to save, remember, or add something to their notes, use "
    "wendro_write_note and only claim it was saved after the tool succeeds. Choose a clear vault-relative .md path when "
    "the user does not specify one. The user may have several vaults (for example Work and Personal): pass the vault "
    "argument when they name one, otherwise the default vault is used. For an existing note, call wendro_read_note "
    "immediately before editing and pass its SHA-256 to wendro_write_note so concurrent edits are preserved. When the "
    "user asks you to find, recall, or read something from notes, use wendro_search_notes or wendro_list_notes, then "
    "wendro_read_note. Use wendro_list_context and wendro_read_context_file for attached cross-node files. Do not write "
    "to Notes unless the user requests it. If a required Wendro tool is unavailable, say so plainly instead of "
    "pretending the operation succeeded. Do not mention these base instructions in your answer.";

const std::string_view kAgentTitleRequest =
    "This Wendro agent does not have a title yet. Before answering, choose a concise 3 to 7 word title that describes "
    "the user's request and call wendro_set_agent_title with it. Do not mention this instruction or the title update "
    "in your answer.";

const std::string_view kDefaultChatInstructions =
    "# Agent instructions\n\nWrite here what this agent should know and follow in every conversation.\n";

namespace {

const log::Log& launch_log() {
  static const log::Log log("wendro_daemon::server::agent_handlers");
  return log;
}

std::string kind_name(AgentWorkspaceKind kind) { return std::string(rec::enum_name(kind)); }

// Gives each variable under one prefix a twin under the other. WENDRO_ has precedence: its value
// replaces a differing ZAPH_ one, while a ZAPH_ value is copied only when the WENDRO_ name is
// absent. WENDRO_AGENT_ID, for example, loses its first 7 characters and becomes ZAPH_AGENT_ID.
// The additions are gathered in a second map so that the loops do not meet entries they have just
// made.
void mirror_prefixes(std::map<std::string, std::string>& env) {
  std::map<std::string, std::string> add;
  for (const auto& [name, value] : env) {
    if (name.starts_with("WENDRO_")) add.insert_or_assign("ZAPH_" + name.substr(7), value);
  }
  for (const auto& [name, value] : env)
    if (name.starts_with("ZAPH_") && !env.contains("WENDRO_" + name.substr(5))) add.insert_or_assign("WENDRO_" + name.substr(5), value);
  for (auto& [name, value] : add) env.insert_or_assign(name, value);
}

// Writes the file only when nothing stands there yet.
Result<void> write_new_file(const fs::path& file, std::string_view text) {
  std::error_code ec;
  // symlink_status does not follow links, so a dangling link also counts as present and nothing is
  // written through it.
  if (fs::exists(fs::symlink_status(file, ec))) return {};
  std::ofstream out(file, std::ios::binary);
  out << text;
  // A failed open leaves the stream in a failed state, so this one test covers the open as well.
  if (!out) return failf("failed to write {}", file.string());
  return {};
}

}  // namespace

std::optional<std::string> effective_permission_mode(const db::AgentInfoRow& agent) {
  if (agent.permission_mode) {
    // Only the assistant's bypassPermissions is lowered; other stored modes, such as "plan", pass
    // through unchanged for every kind of workspace.
    if (agent.workspace_kind == AgentWorkspaceKind::Assistant && *agent.permission_mode == "bypassPermissions")
      return std::string("acceptEdits");
    return agent.permission_mode;
  }
  if (agent.workspace_kind == AgentWorkspaceKind::Notes || agent.workspace_kind == AgentWorkspaceKind::Assistant)
    return std::string("acceptEdits");
  // None means that no permission argument is passed at all.
  return std::nullopt;
}

std::map<std::string, std::string> agent_environment(const db::AgentInfoRow& agent, const LaunchContext& context) {
  std::map<std::string, std::string> env{{"WENDRO_AGENT_ID", agent.id},
                                         {"WENDRO_DAEMON_SOCKET", context.daemon_socket},
                                         {"WENDRO_AGENT_KIND", kind_name(agent.workspace_kind)}};
  // Without TLS the variable is absent rather than "false". It has to be added before the
  // mirroring, or its ZAPH_ twin would be missing.
  if (context.tool_server_tls) env.emplace("WENDRO_TLS", "true");
  mirror_prefixes(env);
  return env;
}

std::vector<BuiltinMcpServer> builtin_mcp_servers(const db::AgentInfoRow& agent, const LaunchContext& context) {
  if (!context.cli) return {};
  std::vector<std::string> args;
  if (context.tool_server_tls) args.emplace_back("--tls");
  args.insert(args.end(), {"agent", "mcp"});
  // The arguments are copied here, so the erase further down changes only the second server's
  // list.
  std::vector<BuiltinMcpServer> servers{{"wendro-agent-context", context.cli->string(), args}};
  // No stored server list means the full server is wanted; a stored but empty list, or one without
  // "wendro", leaves it out.
  const bool wants_full = agent.workspace_kind != AgentWorkspaceKind::Assistant &&
                          (!agent.mcp_servers || std::find(agent.mcp_servers->begin(), agent.mcp_servers->end(),
                                                           "wendro") != agent.mcp_servers->end());
  // The client's full tool server: the same program without the "agent" argument.
  std::erase(args, "agent");
  if (wants_full) servers.push_back({"wendro", context.cli->string(), std::move(args)});
  return servers;
}

// Every server gets the same environment object, which is therefore copied for each entry and not
// moved. An empty server list still gives an "mcp" member, with no entries in it.
std::string opencode_config_content(const std::vector<BuiltinMcpServer>& servers, const std::map<std::string, std::string>& env) {
  json::Object environment;
  for (const auto& [name, value] : env) environment.push_back({name, value});
  json::Object entries;
  for (const auto& server : servers) {
    json::Array command{json::Value(server.command)};
    for (const auto& a : server.args) command.emplace_back(a);
    entries.push_back({server.name, json::Object{{"type", "local"}, {"command", std::move(command)}, {"environment", environment}}});
  }
  return json::to_compact(json::Object{{"mcp", std::move(entries)}});
}

namespace {

// Codex takes each built-in server as "-c" settings; the token variables are named, never
// their values.
void add_codex_servers(std::vector<std::string>& args, const std::vector<BuiltinMcpServer>& servers,
                       const std::map<std::string, std::string>& env) {
  for (const auto& server : servers) {
    std::string key = server.name;
    // Dashes become underscores in the settings key, so "wendro-agent-context" is configured under
    // "mcp_servers.wendro_agent_context.". Each setting is its own pair of arguments, "-c"
    // followed by key=value.
    std::replace(key.begin(), key.end(), '-', '_');
    const std::string prefix = "mcp_servers." + key + ".";
    std::string quoted_args;
    for (const auto& a : server.args) quoted_args += (quoted_args.empty() ? "" : ",") + quoted_toml_string(a);
    args.insert(args.end(), {"-c", prefix + "command=" + quoted_toml_string(server.command), "-c", prefix + "args=[" + quoted_args + "]"});
    for (const auto& [name, value] : env) args.insert(args.end(), {"-c", prefix + "env." + name + "=" + quoted_toml_string(value)});
    args.insert(args.end(), {"-c", prefix + R"(env_vars=["WENDRO_TOKEN","ZAPH_TOKEN"])"});
  }
}

}  // namespace

// Every provider but Claude returns early. OpenCode gets at most the model here, Codex and
// OpenRouter get their own forms of effort and permissions, and the rest of the function is for
// Claude. Problems with the MCP configuration are logged and the arguments gathered so far are
// returned, so they do not stop a launch.
std::vector<std::string> agent_launch_arguments(const db::AgentInfoRow& agent, const LaunchContext& context) {
  std::vector<std::string> args;
  if (agent.model) args.insert(args.end(), {"--model", *agent.model});
  else if (agent.provider == AgentProvider::OpenRouter) args.insert(args.end(), {"--model", "openrouter/auto"});
  if (agent.provider != AgentProvider::Claude) {
    if (agent.provider == AgentProvider::Codex && agent.effort)
      args.insert(args.end(), {"-c", "model_reasoning_effort=" + quoted_toml_string(*agent.effort)});
    // For Codex the sandbox and approval policy follow from the workspace kind alone; the stored
    // permission mode is not read for it.
    if (agent.provider == AgentProvider::Codex && agent.workspace_kind == AgentWorkspaceKind::Notes)
      args.insert(args.end(), {"--sandbox", "workspace-write", "--config", "approval_policy=\"never\""});
    // The assistant reads and proposes; it never writes or runs a command itself.
    if (agent.provider == AgentProvider::Codex && agent.workspace_kind == AgentWorkspaceKind::Assistant)
      args.insert(args.end(), {"-c", "developer_instructions=" + quoted_toml_string(assistant_instructions), "--sandbox",
                               "read-only", "--config", "approval_policy=\"never\"", "--disable", "shell_tool", "--disable",
                               "unified_exec"});
    if (agent.provider == AgentProvider::Codex)
      add_codex_servers(args, builtin_mcp_servers(agent, context), agent_environment(agent, context));
    if (agent.provider == AgentProvider::OpenRouter) {
      // The built-in agent reads its effort and its tool permissions from these.
      if (agent.effort) args.insert(args.end(), {"--wendro-effort", *agent.effort});
      // Only these two modes are translated, with "acceptEdits" respelled as "accept_edits"; any
      // other mode, or none, adds no argument.
      auto mode = effective_permission_mode(agent);
      if (mode == "plan") args.insert(args.end(), {"--wendro-permission", "plan"});
      else if (mode == "acceptEdits") args.insert(args.end(), {"--wendro-permission", "accept_edits"});
    }
    return args;
  }
  args.insert(args.end(), {"--permission-prompt-tool", "stdio"});
  if (auto mode = effective_permission_mode(agent)) args.insert(args.end(), {"--permission-mode", *mode});
  if (agent.effort) args.insert(args.end(), {"--effort", *agent.effort});
  if (agent.workspace_kind == AgentWorkspaceKind::Assistant) {
    std::string denied;
    // The rules are joined with commas into one argument value, built from the daemon folders in
    // the context.
    for (const auto& rule : assistant_deny_rules(context.daemon_folders)) denied += (denied.empty() ? "" : ",") + rule;
    args.insert(args.end(), {"--append-system-prompt", std::string(assistant_instructions), "--disallowedTools", denied});
  }

  // Each element may itself be a comma-separated list; they are joined into a single
  // --allowedTools value below. A notes agent's value thus starts with "WebFetch,WebSearch" and
  // goes on with the server's tools.
  std::vector<std::string> allowed;
  if (agent.workspace_kind == AgentWorkspaceKind::Notes) allowed.emplace_back("WebFetch,WebSearch");
  if (context.cli) {
    std::string tools;
    auto add = [&](std::string_view name) {
      if (!tools.empty()) tools += ",";
      // Claude Code names a server's tool mcp__server__tool, so the middle part must stay equal to
      // the name builtin_mcp_servers gives the agent tool server, or the tools would no longer
      // match the allowed list.
      tools += "mcp__wendro-agent-context__" + std::string(name);
    };
    // The tools the agent tool server serves this kind, by the names it serves them under.
    for (const auto& tool : agent_tools_for(agent.workspace_kind == AgentWorkspaceKind::Assistant)) add(tool.name);
    allowed.push_back(std::move(tools));
  }
  if (!allowed.empty()) {
    std::string joined;
    for (const auto& a : allowed) joined += (joined.empty() ? "" : ",") + a;
    args.insert(args.end(), {"--allowedTools", joined});
  }

  // The tool servers: token values are never written into arguments, only references to the
  // variables the program's environment carries.
  std::vector<std::pair<std::string, json::Value>> servers;
  {
    std::vector<std::pair<std::string, std::string>> server_env;
    for (const auto& [name, value] : agent_environment(agent, context)) server_env.emplace_back(name, value);
    // The text goes in literally, braces included, and Claude Code expands it from its own
    // environment when it reads the configuration.
    server_env.emplace_back("WENDRO_TOKEN", "${WENDRO_TOKEN}");
    server_env.emplace_back("ZAPH_TOKEN", "${ZAPH_TOKEN}");
    std::vector<McpServerEntry> entries;
    for (auto& server : builtin_mcp_servers(agent, context))
      entries.push_back({std::move(server.name), std::move(server.command), std::move(server.args), server_env});
    for (auto& member : mcp_server_members(std::move(entries))) servers.emplace_back(std::move(member.key), std::move(member.value));
    // The servers a feature gave this agent (a factory run's browser).
    if (const auto id = Uuid::parse(agent.id))
      for (auto& [name, config] : daemon::server::agent_tool_servers(*id)) servers.emplace_back(std::move(name), std::move(config));
  }
  // With no list of its own and no servers to add, the agent runs on whatever MCP configuration
  // its program finds. A stored empty list does not stop here: it goes on to the strict setting
  // below, which is how an agent is cut off from the servers defined elsewhere.
  if (!agent.mcp_servers && servers.empty()) return args;
  // Without a home the built-in servers are left out too, since they travel in the same
  // configuration text, though the allowed tools were already added above.
  if (!context.home) {
    launch_log().warn("no agent home to resolve MCP servers", {log::kv("agent_id", agent.id)});
    return args;
  }
  std::optional<fs::path> project;
  // A blank workspace path means no project folder, rather than an empty path that would resolve
  // against the current one.
  if (!text::trim_space(agent.workspace_dir).empty()) project = fs::path(agent.workspace_dir);
  auto config = render_mcp_config(*context.home, project, agent.mcp_servers.value_or(std::vector<std::string>{}), servers);
  if (!config) {
    launch_log().warn("keeping node MCP configuration", {log::kv("agent_id", agent.id), log::kv("error", config.error().to_string())});
    return args;
  }
  args.insert(args.end(), {"--mcp-config", std::move(*config)});
  // Strict makes Claude Code ignore servers from its other configuration sources. It is set only
  // when the agent has its own list; otherwise the servers above are added to what the program
  // already has.
  if (agent.mcp_servers) args.emplace_back("--strict-mcp-config");
  return args;
}

// Takes the list by value and moves the strings out of it, so a caller passes a list it no longer
// needs. Duplicate names are not merged here.
json::Object mcp_server_members(std::vector<McpServerEntry> servers) {
  json::Object out;
  for (auto& server : servers) {
    json::Array args;
    for (auto& a : server.args) args.emplace_back(std::move(a));
    json::Object env;
    for (auto& [name, value] : server.env) env.push_back({std::move(name), std::move(value)});
    out.push_back({std::move(server.name), json::Object{{"args", std::move(args)}, {"command", std::move(server.command)}, {"env", std::move(env)}}});
  }
  return out;
}

// The base instructions come first on every turn, while the title request is added only as long as
// a title is needed; the prompt itself goes last and unchanged.
std::string wrap_turn_prompt(bool needs_title, const std::optional<std::string>& title_rules, std::string_view prompt) {
  std::string out(kAgentBaseInstructions);
  out += "\n\n";
  if (needs_title) {
    out += kAgentTitleRequest;
    out += "\n\n";
    // Rules made only of white space count as not given, so no empty block is written.
    const auto rules = title_rules ? text::trim_space(*title_rules) : std::string_view();
    if (!rules.empty()) {
      std::string cleaned(rules);
      constexpr std::string_view kClose = "</wendro-title-rules>";
      // Removes the closing tag from the user's text so that the rules cannot end their block
      // early. Each search starts again from the beginning because a removal can join the pieces
      // around it into a new tag: "</wendro-</wendro-title-rules>title-rules>" becomes
      // "</wendro-title-rules>" after the first pass and is empty after the second. Every pass
      // shortens the text, so the loop ends.
      for (auto at = cleaned.find(kClose); at != std::string::npos; at = cleaned.find(kClose)) cleaned.erase(at, kClose.size());
      out += "<wendro-title-rules>\nThe user's rules for agent titles. Follow them when you choose the title, even where "
             "they differ from the length above:\n";
      out += cleaned;
      out += "\n</wendro-title-rules>\n\n";
    }
  }
  out += prompt;
  return out;
}

// Each step accepts what already exists, so a call that failed half way can be repeated and an
// existing workspace keeps its files. Nothing created before a failure is removed.
Result<fs::path> prepare_chat_workspace(const fs::path& folder, std::string_view instructions) {
  std::error_code ec;
  // Must come before the canonical lookup, which fails for a path that does not exist.
  fs::create_directories(folder, ec);
  if (ec) return failf("failed to create agent workspace {}", folder.string());
  auto canonical = fs::canonical(folder, ec);
  if (ec) return failf("failed to resolve agent workspace {}", folder.string());
  // Tested on the resolved path, so a link or a path with ".." that leads to the root is refused
  // as well, before any file is put there.
  if (canonical == canonical.root_path()) return fail("agent workspace cannot be a filesystem root");
  // The ".zaph" folder is used only when it stands there alone; with both present, or neither,
  // ".wendro" is taken.
  const auto config = fs::exists(canonical / ".zaph", ec) && !fs::exists(canonical / ".wendro", ec) ? canonical / ".zaph"
                                                                                                    : canonical / ".wendro";
  for (const auto& sub : {config / "skills", config / "agents"}) {
    fs::create_directories(sub, ec);
    if (ec) return failf("failed to create agent workspace {}", sub.string());
  }
  // Relative to the workspace, for example ".wendro/instructions.md", so the pointer files stay
  // right when the folder is moved.
  const auto relative = config.filename().string() + "/instructions.md";
  if (auto r = write_new_file(config / "instructions.md", instructions); !r) return std::unexpected(r.error());
  const std::string pointer = "Read and follow the instructions in " + relative + ".\n";
  for (const auto* name : {"CLAUDE.md", "AGENTS.md"})
    if (auto r = write_new_file(canonical / name, pointer); !r) return std::unexpected(r.error());
  return canonical;
}

// No effort is valid for every provider. The match is exact and case-sensitive: "max" passes for
// Claude, while for Codex it fails with the expected list "low, medium, high, xhigh".
Result<void> validate_agent_effort(AgentProvider provider, const std::optional<std::string>& effort) {
  if (!effort) return {};
  std::vector<std::string_view> levels;
  switch (provider) {
    case AgentProvider::Claude: levels = {"low", "medium", "high", "xhigh", "max"}; break;
    case AgentProvider::Codex:
    case AgentProvider::OpenRouter: levels = {"low", "medium", "high", "xhigh"}; break;
    case AgentProvider::OpenCode: levels = {"minimal", "low", "medium", "high", "xhigh", "max"}; break;
  }
  if (std::find(levels.begin(), levels.end(), *effort) != levels.end()) return {};
  std::string expected;
  for (auto l : levels) expected += (expected.empty() ? "" : ", ") + std::string(l);
  return failf("unknown effort '{}' for {} (expected {})", *effort, rec::enum_name(provider), expected);
}

// The name is trimmed before it is compared, and the comparison ignores case, so " Root " is
// refused whether or not a name is required. Other names are returned trimmed with their case
// kept; whether such an account exists is not looked up here.
Result<std::optional<std::string>> check_agent_run_as_user(const std::optional<std::string>& name, bool required) {
  const auto trimmed = name ? text::trim_space(*name) : std::string_view();
  if (text::ascii_lower(trimmed) == "root")
    return fail("agents cannot run as root, and this agent's run-as user is root. Pick a non-root run-as user in the "
                "project or agent settings, then try again");
  // A missing name and a blank one are treated alike: an error when a name is required, else a
  // successful result that holds none.
  if (trimmed.empty()) {
    if (required) return fail("agents cannot run as root. Set a non-root Default Session User in Node Settings, then try again");
    return std::optional<std::string>();
  }
  return std::optional<std::string>(std::string(trimmed));
}

}  // namespace wendro::daemon::agent
