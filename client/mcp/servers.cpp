/*
 * Picks one of four tool servers from a parsed command line and runs it over standard input and
 * output. run_tool_server_command decides the kind, answers a help request at once, resolves where
 * the daemon is, and only then starts serving. While a server runs, each tool call is routed by
 * its name: call_mcp_tool does this for the full catalogue and call_agent_tool for an agent. The
 * resolved settings are shared by reference with the call handlers, so they must stay alive until
 * serving ends.
 */
#include "client/mcp/servers.hpp"

#include <algorithm>
#include <cstdlib>

#include "client/arg_helpers.hpp"
#include "client/connection/local_command_target.hpp"
#include "client/config/local_daemon.hpp"
#include "client/mcp/factory/assistant_tools.hpp"
#include "client/mcp/factory/card_tools.hpp"
#include "client/mcp/factory/file_tools.hpp"
#include "client/mcp/factory/project_tools.hpp"
#include "client/mcp/tools/agent_cli.hpp"
#include "client/mcp/catalog/catalogs.hpp"
#include "client/mcp/tools/agent_context.hpp"
#include "client/mcp/assistant/tools.hpp"
#include "client/mcp/jsonrpc/stdio.hpp"
#include "client/mcp/tools/messaging.hpp"
#include "client/mcp/tools/lessons.hpp"
#include "client/mcp/tools/notes.hpp"
#include "client/mcp/report/tools.hpp"
#include "client/mcp/tools/settings.hpp"
#include "client/mcp/tools/session.hpp"
#include "client/mcp/tools/task.hpp"
#include "client/mcp/tools/unbuilt.hpp"
#include "client/mcp/tools/workspace.hpp"
#include "client/mcp/tools/team.hpp"
#include "client/mcp/time/tools.hpp"
#include "client/connection/pin_registry.hpp"
#include "client/connection/target.hpp"

namespace wendro::client::mcp {

namespace {

// Only full is built by make_server; the other three kinds have a run function of their own.
enum class Server { full, agent, team, report };

// Any other word gives no server, so a path such as `notes mcp` is not taken for a server command.
std::optional<Server> family_server(std::string_view family) {
  if (family == "team") return Server::team;
  if (family == "report") return Server::report;
  return std::nullopt;
}

// The words after a family not in the command table yet (`team`, `report`).
std::vector<std::string> unparsed_words(const cli::Matches& c) { return c.many("unparsed"); }

bool is_help_word(std::string_view w) { return w == "--help" || w == "-h"; }

// Accepts a path the table knows, such as {"team", "mcp"}, and the single word {"team"} with the
// rest unparsed. With {"team"}, the words {"mcp"} or {"mcp", "--help"} give Server::team, while
// {"mcp", "now"} gives nothing, so the command is left to others.
std::optional<Server> server_of(const cli::Matches& c) {
  if (c.path.size() == 1 && c.path[0] == "mcp") return Server::full;
  if (c.path.size() == 2 && c.path[0] == "agent" && c.path[1] == "mcp") return Server::agent;
  // `team mcp` and `report mcp`, whether the table declares them or their words come unparsed.
  if (c.path.size() == 2 && c.path[1] == "mcp") return family_server(c.path[0]);
  if (c.path.size() != 1) return std::nullopt;
  const auto words = unparsed_words(c);
  // The emptiness test has to stay first, because words[0] is read right after it.
  if (words.empty() || words[0] != "mcp" || words.size() > 2) return std::nullopt;
  if (words.size() == 2 && !is_help_word(words[1])) return std::nullopt;
  return family_server(c.path[0]);
}

// `team mcp --help`: the daemon runs it to check that this client serves the team tools
// before it starts a team's agents.
bool asks_for_help(const cli::Matches& c) {
  // Only unparsed words are looked at, so a path of two words yields an empty list and false. The
  // first word is not checked here: server_of has already required it to be "mcp" for a family.
  const auto words = c.path.size() == 1 ? unparsed_words(c) : std::vector<std::string>{};
  return words.size() == 2 && is_help_word(words[1]);
}

std::string_view help_text(Server kind) {
  if (kind == Server::team)
    return "Serve team coordination tools over MCP (stdio). Spawned by the daemon via `--mcp-config` for headless team "
           "agents; not intended for direct interactive use\n\nUsage: wendro team mcp\n";
  return "Serve the report tools over MCP (stdio): an agent posts, updates, attaches to and lists reports\n\n"
         "Usage: wendro report mcp\n";
}

// Entries without a string "name" are skipped rather than treated as an error.
bool listed(const json::Value& catalog, std::string_view name) {
  for (const auto& tool : catalog.as_array())
    if (const json::Value* n = tool.find("name"); n && n->is_string() && n->as_string() == name) return true;
  return false;
}

// The agent server's tools. An assistant tool is refused to an ordinary agent before anything
// else; every other name is run for the agent named in the environment, on a connection of
// its own for the call.
Task<Result<std::string>> call_agent_tool(const std::string& name, const json::Value& arguments,
                                          const ToolConnectSettings& settings, bool assistant) {
  // The scope comes from the catalogue, so a tool marked Assistant there is refused to an ordinary
  // agent even when one of the name tests further down would accept it.
  const auto catalog = load_agent_tools();
  const bool assistant_tool = std::ranges::any_of(
      catalog, [&](const AgentToolSpec& t) { return t.name == name && t.scope == AgentToolScope::Assistant; });
  if (assistant_tool) {
    if (!assistant) co_return failf("{} is only available in Wendro Assistant agents", name);
    if (is_assistant_tool(name)) co_return co_await run_assistant_tool(name, arguments, settings);
    if (name == "wendro_propose_action") co_return co_await propose_action_tool(arguments, settings);
    if (is_task_read_tool(name)) co_return co_await run_task_read_tool(name, arguments, settings);
    if (is_factory_assistant_tool(name)) co_return co_await run_factory_assistant_tool(name, arguments, settings);
    // Reached by a tool that the catalogue marks Assistant but that none of the tests above
    // claims.
    co_return co_await not_available_yet(name, settings);
  }
  // The agent's identity is settled before connecting, so a failure here opens no connection.
  auto self = current_agent_id();
  if (!self) co_return std::unexpected(std::move(self.error()));
  auto connection = co_await connect_for_tools(settings);
  if (!connection) co_return std::unexpected(std::move(connection.error()));
  // The branches store their outcome instead of returning it, so that a failed or unknown tool
  // also reaches the close below.
  Result<std::string> answer;
  if (is_messaging_tool(name))
    answer = co_await call_messaging_tool(name, arguments, *connection, *self);
  else if (name == "wendro_set_agent_title")
    answer = co_await set_agent_title_tool(arguments, *connection, *self);
  else if (is_notes_tool(name))
    answer = co_await run_notes_tool(name, arguments, *connection);
  else if (listed(agent_tool_list(false), name))
    answer = failf("{} is not available in this build yet", name);  // the attached context
  else
    answer = failf("unknown tool: {}", name);
  // Every request of these bodies has had its reply: the connection closes after the answer
  // is out, without waiting for the daemon's close in return.
  co_await close_after_answer(std::move(*connection));
  co_return answer;
}

// Fills in a server for Server::full only; for the other kinds it returns an empty ToolServer. The
// handler keeps a reference to settings, so the caller's object must outlive the returned server.
ToolServer make_server(Server kind, const ToolConnectSettings& settings) {
  ToolServer server;
  switch (kind) {
    case Server::full:
      server.name = "wendro";
      server.unparseable_warn = "wendro mcp: dropping unparseable line";
      server.tools = [] { return mcp_tool_catalog(); };
      // The name and arguments are taken by value because the coroutine may suspend after the
      // caller's copies are gone. The captured reference lives in the lambda object, not in the
      // coroutine, so the server that holds the lambda must exist until the task is done.
      server.call = [&settings](std::string name, json::Value args) -> Task<Result<std::string>> {
        co_return co_await call_mcp_tool(name, args, settings);
      };
      break;
    case Server::agent:  // served by run_agent_mcp_server
    case Server::team:   // served by run_team_mcp_server
      break;
    case Server::report:  // served by run_report_mcp_server
      break;
  }
  return server;
}

}  // namespace

Task<Result<void>> run_agent_mcp_server(const ToolConnectSettings& settings) {
  // Read once and captured by both handlers, so the tools that are listed and the tools that may
  // be called follow the same answer for the whole run.
  const bool assistant = is_assistant_agent();
  ToolServer server;
  server.name = "wendro-agent-context";
  server.unparseable_warn = "mcp: dropping unparseable line";
  server.tools = [assistant] { return agent_tool_list(assistant); };
  server.call = [&settings, assistant](std::string name, json::Value args) -> Task<Result<std::string>> {
    co_return co_await call_agent_tool(name, args, settings, assistant);
  };
  co_return co_await run_stdio_server(server);
}

// Asks each area in turn whether the name is its own, and the first match takes the call; if two
// areas accepted one name, their order here would decide. Each body gets the settings rather than
// an open connection, unlike the messaging and notes tools in call_agent_tool, which share the
// connection opened for the call.
Task<Result<std::string>> call_mcp_tool(const std::string& name, const json::Value& arguments,
                                        const ToolConnectSettings& settings) {
  if (is_session_tool(name)) co_return co_await call_session_tool(name, arguments, settings);
  if (is_task_read_tool(name)) co_return co_await run_task_read_tool(name, arguments, settings);
  if (is_task_write_tool(name)) co_return co_await run_task_write_tool(name, arguments, settings);
  if (is_workspace_tool(name)) co_return co_await run_workspace_tool(name, arguments, settings);
  if (is_assistant_tool(name)) co_return co_await run_assistant_tool(name, arguments, settings);
  if (is_settings_tool(name)) co_return co_await run_settings_tool(name, arguments, settings);
  if (is_agent_cli_tool(name)) co_return co_await run_agent_cli_tool(name, arguments, settings);
  if (is_notes_tool(name)) co_return co_await call_notes_tool(name, arguments, settings);
  if (is_time_tool(name)) co_return co_await run_time_tool(name, arguments, settings);
  if (is_lessons_tool(name)) co_return co_await run_lessons_tool(name, arguments, settings);
  if (is_factory_board_tool(name)) co_return co_await run_factory_card_tool(name, arguments, settings);
  if (is_factory_project_tool(name)) co_return co_await call_factory_project_tool(name, arguments, settings);
  // The file and share tools are two families of names served by one function.
  if (is_factory_file_tool(name) || is_factory_share_tool(name)) co_return co_await run_factory_file_tool(name, arguments, settings);
  co_return failf("unknown tool: {}", name);
}

Result<ToolConnectSettings> full_server_settings(const RootOptions& root) {
  auto target = resolve_connection(root, daemon_socket_address());
  if (!target) return std::unexpected(std::move(target.error()));
  // The local daemon's token comes with that daemon's address.
  const auto token = take_token(root.token, *target);
  // TLS follows the resolved target here, whereas the agent, team and report servers take it from
  // the root options.
  return ToolConnectSettings{.host = target->host, .port = target->port, .token = token.value_or(""), .tls = target->tls};
}

bool is_tool_server_command(const cli::Matches& command) { return server_of(command).has_value(); }

Task<int> run_tool_server_command(const RootOptions& root, const cli::Matches& command, const Console& console) {
  // Dereferenced without a test, so the command must already have passed is_tool_server_command;
  // for any other command this would be undefined behaviour.
  const Server kind = *server_of(command);
  // Help is answered before any address or token is resolved, so it works with no daemon running.
  if (asks_for_help(command)) {
    console.print(help_text(kind));
    co_return 0;
  }
  // Declared outside the branches because every server below refers to it until serving ends.
  ToolConnectSettings settings;
  if (kind == Server::full) {
    auto resolved = full_server_settings(root);
    if (!resolved) {
      console.eprint(error_report(resolved.error()));
      co_return 1;
    }
    settings = std::move(*resolved);
  } else {
    // The agents' own tool servers reach the daemon of their session with the token it gave
    // the agent; the report server may use the local daemon's.
    const bool agent_side = kind != Server::report;
    const char* what = kind == Server::team ? "team mcp" : kind == Server::agent ? "agent mcp" : "report";
    // An agent or team server asks for the session's token only, so it does not fall back on the
    // local daemon's token when the session has none.
    auto target = resolve_local_command_target(console, root, daemon_socket_address(), what,
                                               agent_side ? LocalTokenSource::session_only : LocalTokenSource::local_daemon);
    // Nothing is printed here; the resolver was handed the console together with the name of the
    // command.
    if (!target) co_return 1;
    settings = {.host = target->host, .port = target->port, .token = target->token, .tls = root.tls};
  }
  Result<void> served;
  if (kind == Server::team) {
    served = co_await run_team_mcp_server(settings);
  } else if (kind == Server::agent) {
    served = co_await run_agent_mcp_server(settings);
  } else if (kind == Server::report) {
    served = co_await run_report_mcp_server(settings);
  } else {
    // Held in a named local so that its handlers live across the whole await.
    const ToolServer server = make_server(kind, settings);
    served = co_await run_stdio_server(server);
  }
  // Reports a failure of the serve loop and turns it into exit status 1. A tool that fails is a
  // result handed back by server.call, not by this value.
  if (!served) {
    console.eprint(error_report(served.error()));
    co_return 1;
  }
  co_return 0;
}

}  // namespace wendro::client::mcp
