#pragma once
// The argument builders of the top-level commands, one file per command family. Each takes
// the command that the top-level list created (name and texts set) and adds its arguments or
// subcommands; a command that no builder claims keeps its words unparsed.

#include <functional>
#include <map>
#include <string>

#include "client/cli/table.hpp"

namespace wendro::client::cli {

using ArgBuilder = std::function<void(Command&)>;
using ArgBuilders = std::map<std::string, ArgBuilder, std::less<>>;

void add_session_builders(ArgBuilders& builders);    // new, ls, send, attach, kill, adopt, ps, open, tag, export, cert, agent
void add_node_builders(ArgBuilders& builders);       // cluster-status, rename-node, discover, daemon, version, mcp
void add_profile_identity_builders(ArgBuilders& builders);  // profile, identity
void add_doctor_builders(ArgBuilders& builders);     // doctor
void add_docs_builders(ArgBuilders& builders);       // guide, docs
void add_project_git_builders(ArgBuilders& builders);  // workspace, git
// The subcommands of `workspace`.
void augment_workspace_commands(Command& workspace);
void add_github_builders(ArgBuilders& builders);        // github
void add_task_builders(ArgBuilders& builders);       // task
void add_team_builders(ArgBuilders& builders);       // team
void add_file_builders(ArgBuilders& builders);       // file
void add_history_builders(ArgBuilders& builders);    // history
void add_pairing_builders(ArgBuilders& builders);    // pairing
void add_logs_builders(ArgBuilders& builders);       // logs
void add_internal_builders(ArgBuilders& builders);   // internal
void add_watch_token_builders(ArgBuilders& builders);  // watch-token
void add_report_builders(ArgBuilders& builders);       // report
// The subcommands of `report`.
void augment_report_commands(Command& report);
void add_shell_tool_builders(ArgBuilders& builders);   // notes, time, settings, agent-cli, tool
void add_agents_builders(ArgBuilders& builders);       // agents
void add_local_node_builders(ArgBuilders& builders);   // local-node
void add_plugin_lessons_builders(ArgBuilders& builders);  // plugin, lessons
Command& augment_plugin_subcommands(Command& plugin);
Command& declare_lessons_commands(Command& lessons);
void add_factory_builders(ArgBuilders& builders);  // factory
// The factory group and its inner groups, each appending its subcommands to the command given.
Command& declare_factory_commands(Command& factory);
Command& declare_project_commands(Command& project);
Command& declare_project_settings(Command& subcommand);
Command& declare_factory_card_commands(Command& card);
Command& declare_factory_team_commands(Command& team);
Command& declare_factory_share_commands(Command& share);
Command& declare_files_commands(Command& files);
Command& declare_target_flags(Command& subcommand);
// The subcommands of `agents`, and the target options its file subcommands share.
Command& augment_agents_subcommands(Command& agents);
void augment_target_args(Command& command);

// The subcommands of the shell forms of the `wendro mcp` tools.
void augment_notes_commands(Command& notes);
void augment_time_commands(Command& time);
void augment_settings_commands(Command& settings);
void augment_agent_cli_commands(Command& agent_cli);
void augment_tool_commands(Command& tool);

// The fifty top-level commands, in order, appended to `root`.
void augment_commands(Command& root);

}  // namespace wendro::client::cli
