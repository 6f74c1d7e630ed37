// Arguments of the `task` command: list, create, show, change, move and remove scheduled
// tasks, cancel, fire, pause and resume their runs. Schedule and duration texts are checked
// by the command when it runs, not here.

#include "client/cli/args/declarations.hpp"
#include "client/cli/value_checks.hpp"

namespace wendro::client::cli {

namespace {

// Shared by the commands that act on one existing task. `move-abort` does not use it, since it
// finds its work by the move's operation ID.
Arg task_id_arg() {
  return positional("task_id").value("TASK_ID").needed().checked(uuid_value()).about("Task ID (UUID)");
}
// Optional wherever it is used, and it accepts only a UUID: a node name is refused by the parser.
Arg node_arg(std::string help) { return option("node").value("NODE_ID").checked(uuid_value()).about(std::move(help)); }
// Returns an optional, single-valued option. Callers chain needed() or many() on the result where
// a command is stricter or takes a list, as `move` and --failover-node do.
Arg uuid_option(std::string id, std::string value_name, std::string help) {
  return option(std::move(id)).value(std::move(value_name)).checked(uuid_value()).about(std::move(help));
}

// The agent flags `new` and `update` share, added right after their `--cmd`.
void add_agent_task_args(Command& c) {
  // The conflict names the id "cmd", so a command that calls this must declare its own --cmd. The
  // claude default for --agent stands in the help text and not in a def() call, because a parser
  // default would also give `update` an agent the user never typed. --model, --effort and
  // --continue-agent are not tied to --prompt by any rule here.
  c.arg(option("prompt")
            .conflicts_with("cmd")
            .about("Run an agent turn with this prompt instead of a shell command. Each run is an agent on the task's "
                   "node that you can open and continue. Needs the `tasks.agent_executor` flag"))
      .arg(option("agent")
               .one_of({{"claude", ""}, {"codex", ""}, {"opencode", ""}})
               .about("Agent CLI for --prompt [default: claude]"))
      .arg(option("model").about("Model for --prompt; the provider's default when omitted"))
      .arg(option("effort").about("Reasoning effort for --prompt; the provider's default when omitted"))
      .arg(flag("continue_agent")
               .about("Send each run into the previous run's agent, so the agent keeps its context. Without it every "
                      "run starts a new agent"));
}

Command new_command() {
  // The third text is the long description that spells out the schedule formats. In its cron
  // example the six fields are joined by underscores, so the schedule stays one shell word; second
  // 0 and minute 0 followed by four stars match once at the top of each hour.
  Command c = command("new", "Create a new task",
                      "Create a new task.\n\nSchedule formats: once            - run once immediately cron:EXPR       "
                      "- 6-field cron with seconds first, in UTC (e.g. cron:0_0_*_*_*_* for hourly) interval:N      - "
                      "repeat every N seconds");
  // Together with the conflict on --prompt this makes the two exclusive and one of them mandatory:
  // neither is refused, both are refused, and either alone passes.
  c.arg(option("cmd", 'c').required_unless("prompt").about("Shell command to run"));
  add_agent_task_args(c);
  // --dir and --schedule have defaults, so a bare `task new --cmd ls` describes one immediate run
  // in ".". The schedule stays plain text here; interval:300 would mean every five minutes.
  // --failover-node is gathered in the order typed, and that order is the preference order, so the
  // values must not be sorted or regrouped on the way.
  c.arg(option("dir", 'd').def(".").about("Working directory"))
      .arg(option("schedule", 's').def("once").about("Schedule: \"once\", \"cron:<expr>\", or \"interval:<secs>\""))
      .arg(option("name").about("Optional task name"))
      .arg(uuid_option("project", "PROJECT", "Associate with a project ID"))
      .arg(option("user")
               .about("OS account the task runs as on its node")
               .long_about("OS account the task runs as on its node.\n\nRuns as: --user, else the project's Run as "
                           "for this node, else the node's default_session_user. The account must exist on the task's "
                           "node; on Windows it must also be signed in at the console."))
      .arg(uuid_option("failover_node", "NODE_ID", "Another node that may run the task when its own node is offline")
               .many()
               .long_about(
                   "Another node that may run the task when its own node is offline.\n\nRepeat for more, in "
                   "preference order. The task's node keeps a copy of the task and its history on each one; when the "
                   "node stays unreachable for two minutes the first reachable one takes the task over. The working "
                   "directory must exist on every node. During a network split a run can happen on both sides. Needs "
                   "the `tasks.failover` feature flag for the takeover."))
      .arg(node_arg("Node UUID that should own and run the task"));
  return c;
}

Command update_command() {
  Command c = command("update", "Update an existing task");
  // Unlike in `new`, --cmd is optional here, since an update may touch other fields only. Giving
  // it together with --prompt is still refused.
  c.arg(task_id_arg()).arg(option("cmd", 'c').about("New shell command"));
  add_agent_task_args(c);
  // These repeat options of `new` but carry no defaults. With "." or "once" filled in, an update
  // that only changes the name would also carry a directory and a schedule. Clearing a value
  // therefore needs an explicit form: --user "" for the account, and --no-failover for the node
  // list, which a repeated option cannot express as empty.
  c.arg(option("dir", 'd').about("New working directory"))
      .arg(option("schedule", 's').about("New schedule (same format as `new --schedule`)"))
      .arg(option("name").about("New name"))
      .arg(option("user")
               .about("OS account the task runs as on its node; \"\" clears it")
               .long_about("OS account the task runs as on its node; \"\" clears it.\n\nRuns as: --user, else the "
                           "project's Run as for this node, else the node's default_session_user. `--user \"\"` clears "
                           "the task's own account so it follows the project and node default again."))
      .arg(uuid_option("failover_node", "NODE_ID",
                       "Replace the nodes that may run the task when its node is offline (see `new --failover-node`). "
                       "Repeat for more, in preference order")
               .many()
               .conflicts_with("no_failover"))
      .arg(flag("no_failover").about("Run the task only on its own node again"))
      .arg(node_arg("Node UUID that owns the task"));
  return c;
}

// `rm`, `cancel`, `trigger` and `resume`: the task and the node that owns it.
Command on_one_task(std::string name, std::string about) {
  // The commands built here differ only in name and help text, so an argument added to this
  // function appears on all of them.
  Command c = command(std::move(name), std::move(about));
  c.arg(task_id_arg()).arg(node_arg("Node UUID that owns the task"));
  return c;
}

// Offers two ways to end a pause, a length or a point in time. Typing neither is valid and leaves
// the pause open-ended.
Command pause_command() {
  // `--for` fills the field `duration`: "for" is a word of the language, not an id.
  Arg for_arg = option("duration")
                    .value("DURATION")
                    .conflicts_with("until")
                    .about("Resume on its own after this long: a number with s, m, h, d or w (e.g. 30m, 2h, 7d)");
  // Changes only the typed flag; the id stays "duration". It has to be set before for_arg is moved
  // into the command below.
  for_arg.long_name = "for";
  Command c = command("pause",
                      "Pause a task so it stops firing on its schedule. Without --for or --until it stays paused "
                      "until `task resume`. Fires skipped during the pause are not caught up; `task trigger` still "
                      "runs it by hand");
  // --until is checked as an RFC 3339 time while parsing, whereas the --for text is passed on
  // unchecked and read when the command runs. The conflict is declared on --for alone, by the id
  // "until", so `--for 2h --until 2026-10-20T08:00:00Z` is refused.
  c.arg(task_id_arg())
      .arg(std::move(for_arg))
      .arg(option("until")
               .value("TIME")
               .checked(rfc3339_value())
               .about("Resume on its own at this RFC 3339 time (e.g. 2026-10-20T08:00:00Z)"))
      .arg(node_arg("Node UUID that owns the task"));
  return c;
}

}  // namespace

void task_subcommands(Command& task) {
  // `move` requires source, destination and working directory, because the path used on the old
  // node need not exist on the new one. Its --operation-id is optional: left out for a first
  // attempt, given to continue an earlier one. `move-abort` requires that ID plus the same pair of
  // nodes. On `ls`, --node is a filter, while on the other commands it names the owner.
  task.sub(command("ls", "List all tasks").arg(node_arg("Only show tasks owned by this node UUID")))
      .sub(new_command())
      .sub(command("get", "Get details of a specific task")
               .arg(task_id_arg())
               .arg(node_arg("Node UUID that owns the task")))
      .sub(update_command())
      .sub(command("move", "Move a task and its run history to another node")
               .arg(task_id_arg())
               .arg(uuid_option("from_node", "NODE_ID", "Node UUID that currently owns the task").needed())
               .arg(uuid_option("to_node", "NODE_ID", "Destination node UUID").needed())
               .arg(option("working_dir").value("PATH").needed().about("Working directory to use on the destination node"))
               .arg(uuid_option("project", "PROJECT_ID", "Project ID to associate with the task on the destination node"))
               .arg(uuid_option("operation_id", "OPERATION_ID",
                                "Reuse a previous move operation ID when recovering or retrying")))
      .sub(command("move-abort", "Abort and clean up a recoverable task move")
               .arg(uuid_option("operation_id", "OPERATION_ID", "Move operation ID reported by `task move`").needed())
               .arg(uuid_option("from_node", "NODE_ID", "Source node UUID used for the move").needed())
               .arg(uuid_option("to_node", "NODE_ID", "Destination node UUID used for the move").needed()))
      .sub(on_one_task("rm", "Delete a task"))
      .sub(on_one_task("cancel", "Cancel a running or pending task"))
      .sub(on_one_task("trigger", "Trigger a task immediately, regardless of its schedule"))
      .sub(pause_command())
      .sub(on_one_task("resume", "Resume a paused task so it fires on its schedule again"));
}

// Only the top-level name is registered; the whole tree below `task` is built when the stored
// function is called.
void add_task_builders(ArgBuilders& b) { b["task"] = task_subcommands; }

}  // namespace wendro::client::cli
