#pragma once
// `wendro agents`: the agent configuration the cluster keeps for coding tools, from a shell.
// One connection, one to three requests strictly in sequence, the daemon's answers printed as
// text or JSON. Every decision about files (in sync, edited, written, removed) is the daemon's.

#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "client/cli/matches.hpp"
#include "client/console.hpp"
#include "client/connection/daemon_connection.hpp"
#include "client/mcp/tool_roundtrip.hpp"
#include "client/cli/root_options.hpp"
#include "protocol/agent_config/agent_assets.hpp"
#include "protocol/agent_config/agent_vars.hpp"

namespace wendro::client {

// The reply each agent configuration request waits for, told by its kind alone.
bool is_agent_doc_status(const ServerMessage& m);
bool is_agent_doc_applied(const ServerMessage& m);
bool is_agent_vars(const ServerMessage& m);
bool is_agent_users(const ServerMessage& m);
bool is_agent_providers(const ServerMessage& m);
bool is_agent_pruned(const ServerMessage& m);
bool is_agent_assets(const ServerMessage& m);
bool is_agent_asset_status(const ServerMessage& m);
bool is_agent_assets_applied(const ServerMessage& m);
using AgentReplyTest = bool (*)(const ServerMessage&);

// The scope and account one file subcommand works on; absent fields are the daemon's defaults.
struct AgentsTarget {
  std::optional<Uuid> project;
  std::optional<Uuid> node;
  std::optional<std::string> user;
};

struct AgentVarsCommand {
  struct Set {
    std::string name;
    std::string value;
    std::optional<Uuid> node;
  };
  struct Unset {
    std::string name;
    std::optional<Uuid> node;
  };
  std::variant<Set, Unset> v;
};

struct AgentsCommand {
  struct Tools {
    bool json = false;
  };
  struct Users {
    std::optional<Uuid> node;
    bool json = false;
  };
  struct Status {
    AgentsTarget target;
    bool json = false;
  };
  struct Render {
    AgentsTarget target;
    std::optional<std::string> tool;
  };
  struct Apply {
    AgentsTarget target;
    std::optional<std::vector<std::string>> only;  // absent: no restriction
    bool docs_only = false;
    bool overwrite = false;
    bool json = false;
  };
  struct Prune {
    AgentsTarget target;
    bool apply = false;
  };
  struct Vars {
    std::optional<AgentVarsCommand> command;  // absent: show the variables
  };
  std::variant<Tools, Users, Status, Render, Apply, Prune, Vars> v;
};

bool is_agents_command(const cli::Matches& c);
Result<AgentsCommand> read_agents_command(const cli::Matches& c);
Result<AgentVarsCommand> read_agent_vars_command(const cli::Matches& c);

// Sends one request and gives the first reply `awaited` takes. `unsupported_request` fails
// with "error: " and its message; `error`, `agent_doc_error` and `agent_asset_error` fail with
// their message; every other message is dropped.
Task<Result<ServerMessage>> agent_config_exchange(DaemonConnection& connection, ClientMessage request,
                                                  AgentReplyTest awaited);

// "No variables. ..." or the defaults by name, then each node's overrides by node id.
std::string agent_vars_text(const AgentVarsRecord& vars);
void print_agent_vars(const Console& console, const AgentVarsRecord& vars);
// The variables after one `vars set` or `vars unset`.
AgentVarsRecord apply_agent_vars_command(AgentVarsRecord vars, const AgentVarsCommand& command);
// The ids of the assets of exactly this scope, in list order.
std::vector<Uuid> asset_ids_in_scope(const std::vector<AgentAssetRecord>& assets, const AgentDocScope& scope);

// The subcommand on an open connection (which it leaves open).
Task<Result<void>> run_agents_subcommand(DaemonConnection& connection, const AgentsCommand& command,
                                         const Console& console);
// Connects with the tool connection settings, runs the subcommand and closes.
Task<Result<void>> run_agents_command(const mcp::ToolConnectSettings& settings, const AgentsCommand& command,
                                      const Console& console);
// The command line's entry: reads the command, resolves the target, runs; the exit status.
Task<int> run_agents_command_line(const RootOptions& root, const cli::Matches& c, const Console& console);

}  // namespace wendro::client
