// Arguments of `agents`: the tools and accounts agent configuration is written for, the
// status, rendering, rollout and clean-up of one scope's managed files, and the template
// variables. The defaults the help texts name are applied by the daemon, not here.

#include "client/cli/args/declarations.hpp"
#include "client/cli/value_checks.hpp"

namespace wendro::client::cli {

// Builds the tree of `agents`: `add_agents_builders` stores a builder under that name, and when it
// is called with the command, `augment_agents_subcommands` hangs the subcommands on it. Four of
// them (`status`, `render`, `apply`, `prune`) first get the same three target options from
// `augment_target_args`, then their own. Nothing is sent or looked up here; the ids are checked as
// UUIDs, while `--user` has no check in this table.
void augment_target_args(Command& c) {
  c.arg(option("project").checked(uuid_value()).about("Project id for project scope (default: user scope)"))
      .arg(option("node").checked(uuid_value()).about("Node id (default: the node this command connects to)"))
      .arg(option("user").about("OS account for user scope (default: the node's session account)"));
}

// Each subcommand with target options is a named local, because `augment_target_args` changes it
// through a reference; it is moved into the group once it is complete, so later changes to the
// local would be lost.
Command& augment_agents_subcommands(Command& agents) {
  Command status = command("status", "Compare the saved version, rendered for this node and account, with disk");
  augment_target_args(status);
  status.arg(flag("json"));
  Command render = command("render", "Print the instruction files as they would be written on this node");
  augment_target_args(render);
  render.arg(option("tool").about("Only this tool (claude, codex, gemini, ...)"));
  Command apply = command("apply", "Write the saved instructions and tracked assets to a node");
  augment_target_args(apply);
  // The option can be repeated and also splits at commas: `--only claude,codex` gives the two
  // values `claude` and `codex`.
  apply.arg(option("only").many().split_at(',').about("Only these instruction targets (comma separated tool keys)"))
      .arg(flag("docs_only").about("Skip skills, subagents and commands"))
      .arg(flag("overwrite").about("Replace files that were edited on the node"))
      .arg(flag("json"));
  Command prune = command("prune", "List files Wendro wrote that nothing renders any more; `--apply` deletes them");
  augment_target_args(prune);
  prune.arg(flag("apply"));

  // `users` and `vars` take `--node` without a project or user, so they do not use the shared
  // target options.
  agents.sub(command("tools", "List the supported tools and what each can hold").arg(flag("json")))
      .sub(command("users", "List the OS accounts a node can write agent configuration for")
               .arg(option("node").checked(uuid_value()))
               .arg(flag("json")))
      .sub(std::move(status))
      .sub(std::move(render))
      .sub(std::move(apply))
      .sub(std::move(prune))
      .sub(command("vars", "Show or change template variables")
               .sub(command("set", "Set a variable, cluster-wide or for one node")
                        .arg(positional("name").needed())
                        .arg(positional("value").needed())
                        .arg(option("node").checked(uuid_value())))
               .sub(command("unset", "Remove a variable, cluster-wide or one node's override")
                        .arg(positional("name").needed())
                        .arg(option("node").checked(uuid_value()))));
  return agents;
}

// The braces drop the returned reference, as a builder returns nothing.
void add_agents_builders(ArgBuilders& b) {
  b["agents"] = [](Command& c) { augment_agents_subcommands(c); };
}

}  // namespace wendro::client::cli
