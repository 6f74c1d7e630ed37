// Arguments of the `team` command: teams and their workers (list, inspect, create, delete,
// spawn and hand work to workers) and what members use while a team works (messages, roster,
// merges, results, summaries, the leader's context, models, waiting, identity, the MCP server).

#include "client/cli/args/declarations.hpp"
#include "client/cli/value_checks.hpp"

namespace wendro::client::cli {

namespace {

// Callers that pass "" get the argument without a help text; it is still required and still
// checked as a UUID.
Arg team_id_arg(std::string help = "Team ID (UUID)") {
  return positional("team_id").value("TEAM_ID").needed().checked(uuid_value()).about(std::move(help));
}
// Sets only the check and leaves value name and help to the caller. It lives in this file's
// unnamed namespace, so it does not clash with the three-parameter helper of the same name used
// for tasks.
Arg uuid_option(std::string id) { return option(std::move(id)).checked(uuid_value()); }

// `--agent`, defaulting to claude; `--custom-cmd` becomes required when it is "custom".
Arg agent_arg(std::string help) {
  // Because of the default, "agent" has a value even when the flag is not typed, and that value
  // must stay in the list below. A new provider has to be added to this list before the parser
  // will accept it.
  return option("agent")
      .def("claude")
      .one_of({{"claude", ""}, {"codex", ""}, {"opencode", ""}, {"openrouter", ""}, {"copilot", ""}, {"llama", ""},
               {"custom", ""}})
      .about(std::move(help));
}
// The condition looks at the id "agent", so a command using this must also add agent_arg. `--agent
// custom` alone is refused; with the default claude the option may be left out.
Arg custom_cmd_arg(std::string help) { return option("custom_cmd").required_if("agent", "custom").about(std::move(help)); }
Arg extra_args_arg() {
  // Repeating the flag collects the values under the id "args": `--arg a --arg b` gives two. The
  // flag is singular because each use carries one argument, hence the long_name override.
  Arg a = option("args").value("ARG").many().about("Extra arguments appended after the daemon-configured defaults");
  a.long_name = "arg";
  return a;
}
Arg role_arg() { return option("role").about("Free-form role label recorded for the worker (`reviewer`, `tester`)"); }
// The three classes are named in the help but not enforced with one_of, so other text passes the
// parser. It may be typed together with --model, in which case the model given is the one that
// counts.
Arg tier_arg() {
  return option("tier").about(
      "Capability class (`fast`, `balanced`, `deep`). Resolved to a model of the worker's provider when `--model` is not "
      "given");
}
Arg json_arg(std::string help) { return flag("json").about(std::move(help)); }

Command create_command() {
  // The id is "node_id" but the user types --node. Code that looks the value up needs the id, so
  // the override below changes the command line only.
  Arg node = uuid_option("node_id")
                 .value("NODE_ID")
                 .about("Cluster node that should run the team. Defaults to the connected node; set it when "
                        "`working_dir` lives on another machine");
  node.long_name = "node";
  Command c = command("create", "Create a new team with a leader session running the chosen AI provider");
  // Only --name is required. --permission-mode limits its values but sets no default, so the
  // bypass named in its help is not filled in by the parser. `node` is moved in last and must not
  // be used after that.
  c.arg(option("name", 'n').needed().about("Human-readable team name"))
      .arg(option("working_dir").def(".").about("Working directory for the leader session. `.` resolves to the daemon's "
                                                "default"))
      .arg(agent_arg("AI provider for the leader. The daemon's `[agents]` table supplies the actual binary path"))
      .arg(option("model").about("Optional model identifier (only honoured by `claude` and `llama`)"))
      .arg(custom_cmd_arg("For `--agent custom`: the binary to spawn (absolute path or PATH lookup)"))
      .arg(extra_args_arg())
      .arg(uuid_option("project_id").about("Optional project ID to associate this team with"))
      .arg(flag("headless").about("Create the team without a leader session. The caller acts as the leader and drives "
                                  "workers directly. `working_dir` becomes the worker-worktree root"))
      .arg(option("permission_mode")
               .one_of({{"bypass", ""}, {"accept_edits", ""}, {"plan", ""}})
               .about("Permission posture for the team's headless agents: bypass (default, full autonomy), "
                      "accept_edits, or plan"))
      .arg(std::move(node));
  return c;
}

Command spawn_worker_command() {
  Command c = command("spawn-worker",
                      "Spawn a worker session under an existing team. Workers can run a different provider from the "
                      "leader");
  // --working-dir defaults to "." here, unlike in `handoff` and `assign`, where leaving it out
  // asks for a fresh worktree. There is also no --prompt: this command starts a worker without a
  // first task.
  c.arg(team_id_arg())
      .arg(option("working_dir").def(".").about("Working directory for the worker session"))
      .arg(option("name").about("Optional worker name shown in listings"))
      .arg(agent_arg("AI provider for the worker"))
      .arg(option("model").about("Optional model identifier passed to the agent CLI's `--model`"))
      .arg(role_arg())
      .arg(tier_arg())
      .arg(custom_cmd_arg("For `--agent custom`: the binary to spawn"))
      .arg(extra_args_arg());
  return c;
}

// `handoff` blocks until the worker reports, `assign` returns at once; only handoff's
// arguments carry help texts (besides --role and --tier) and only it has --timeout.
Command autopilot_command(bool handoff) {
  // The flag selects name and description here, and further down the help texts and --timeout.
  // Arguments added to the common chain reach both commands.
  Command c = handoff ? command("handoff", "Autopilot - spawn a worker and block until it reports")
                      : command("assign", "Autopilot - spawn a worker and return immediately");
  // Passes the text through for `handoff` and turns it into an empty string for `assign`, so one
  // argument chain serves both. For example, help("AI provider for the worker") gives `assign` an
  // --agent option with no description. It captures the bool by value.
  auto help = [handoff](std::string text) { return handoff ? text : std::string(); };
  // --prompt is required because the worker is started for that one task. --working-dir must stay
  // without a default: a "." here would hide that it was omitted, and omission is what selects the
  // new worktree.
  c.arg(team_id_arg(help("Team ID (UUID)")))
      .arg(option("name").about(help("Worker name (shown in listings; defaults to `worker`)")))
      .arg(option("prompt").needed().about(help("Initial task brief delivered to the worker as its first `__STATUS__:` "
                                                "message")))
      .arg(option("working_dir").about(help("Working dir for the worker. Defaults to a fresh worktree under the "
                                            "leader's cwd")))
      .arg(agent_arg(help("AI provider for the worker")))
      .arg(option("model").about(help("Optional model identifier passed to the agent CLI's `--model`")))
      .arg(role_arg())
      .arg(tier_arg())
      .arg(custom_cmd_arg(help("For `--agent custom`: the binary to spawn")));
  // Only the blocking form has something to time out. On `assign` the option is not declared at
  // all, so typing --timeout there is a parse error instead of being silently ignored.
  if (handoff)
    c.arg(option("timeout").checked(u64_value()).about("Block timeout in seconds (max 3600). Default 60"));
  return c;
}

Command member_commands_send() {
  Command c = command("send", "Send a message: DM a worker (`--to`) or broadcast to the team");
  // Without --to the message goes to the team, so `send TEAM --message hi` and the same with
  // --broadcast have the same reach, and --to with --broadcast is refused. --from has no parser
  // default; its absence is what lets the session ID be taken from the environment.
  c.arg(team_id_arg(""))
      .arg(uuid_option("to")
               .conflicts_with("broadcast")
               .about("Direct recipient session ID; omit (or pass with `--broadcast`) to fan out to every other team "
                      "member"))
      .arg(flag("broadcast").about("Broadcast to every team member except the sender"))
      .arg(option("message").needed().about("Message payload (free-form JSON or plain text)"))
      .arg(uuid_option("from").about("Sender session ID. Defaults to `$WENDRO_SESSION_ID`"));
  return c;
}

Command wait_command() {
  // many() and split_at(',') together accept both styles: `--for A,B --for C` names three workers.
  // The UUID check has to apply to the separate pieces, as "A,B" taken whole is not a UUID. An
  // empty list means all pending workers, so this must not become needed().
  Arg for_workers = uuid_option("for_workers")
                        .many()
                        .split_at(',')
                        .about("Comma-separated list of worker session ids to wait on. Defaults to all pending workers");
  // The flag is --for while the value is stored under "for_workers". This must be set before the
  // Arg is moved into the command.
  for_workers.long_name = "for";
  Command c = command("wait", "Block on pending workers in a team");
  // --wait-id continues an earlier wait that timed out; leaving it out starts a new one. Both it
  // and --timeout are optional, and the help text, not the parser, supplies the 60 seconds.
  c.arg(team_id_arg(""))
      .arg(std::move(for_workers))
      .arg(option("timeout").checked(u64_value()).about("Timeout in seconds (max 3600). Default 60"))
      .arg(uuid_option("wait_id").about("Resume token from a prior `TeamWaitResult { timed_out: true }`"));
  return c;
}

}  // namespace

void team_subcommands(Command& team) {
  // One text for both `workers` and `roster`, so their --json help stays the same.
  const std::string roster_json = "Print the raw roster JSON instead of the human-readable table";
  // Repeats the flag for several workers and, unlike --for in `wait`, has no split_at, so a
  // comma-joined list is not taken apart. An empty list stands for every worker that has reported
  // a result.
  Arg merge_workers = uuid_option("workers")
                          .value("SESSION_ID")
                          .many()
                          .about("Workers to merge; repeat the flag. Defaults to every worker that has reported a result");
  // Singular flag over the plural id "workers"; it has to be set before the std::move in the
  // `merge` entry below.
  merge_workers.long_name = "worker";
  // autopilot_command is called twice, with true for `handoff` and false for `assign`. `merge`
  // only previews unless --apply is typed, so the changing form has to be asked for. `report`
  // refuses --success with --failure but accepts neither, leaving the outcome to the command. For
  // `inbox`, the `next_seq` of one call is the --since of the next, which lets a reader continue
  // where it stopped. `models` stores its node under the id "node", whereas `create` uses
  // "node_id" for the same typed flag, so the two are looked up differently.
  team.sub(command("ls", "List all active teams")
               .arg(json_arg("Print the raw team JSON instead of the human-readable table")))
      .sub(command("get", "Get details of a specific team")
               .arg(team_id_arg())
               .arg(json_arg("Print the raw team JSON (including `final_result` and per-worker `worker_results`) "
                             "instead of the human-readable summary")))
      .sub(create_command())
      .sub(spawn_worker_command())
      .sub(command("delete", "Delete a team and kill all its sessions").arg(team_id_arg()))
      .sub(autopilot_command(true))
      .sub(autopilot_command(false))
      .sub(member_commands_send())
      .sub(command("inbox", "Replay relayed messages for a session")
               .arg(team_id_arg(""))
               .arg(uuid_option("session").about("Session to fetch inbox for. Defaults to `$WENDRO_SESSION_ID`"))
               .arg(option("since").checked(u64_value()).about("Resume cursor - pass the previous call's `next_seq`"))
               .arg(flag("watch").about("Long-poll for new entries every second")))
      .sub(command("workers", "List the team's roster and per-worker status").arg(team_id_arg("")).arg(json_arg(roster_json)))
      .sub(command("roster",
                   "Show the live roster: every member's state, branch, worktree and result provenance, plus any "
                   "queued assignments")
               .arg(team_id_arg(""))
               .arg(json_arg(roster_json)))
      .sub(command("merge", "Preview (or perform) merges of workers' branches into the repository's current branch")
               .arg(team_id_arg(""))
               .arg(std::move(merge_workers))
               .arg(option("target_branch").about("Branch to merge into. Defaults to whatever the repo has checked out"))
               .arg(flag("apply").about("Actually merge instead of previewing")))
      .sub(command("report", "Report this worker's result back to the team")
               .arg(team_id_arg(""))
               .arg(flag("success").conflicts_with("failure").about("Mark success"))
               .arg(flag("failure").conflicts_with("success").about("Mark failure"))
               .arg(option("result").about("Free-form result string (4 KB or less recommended)"))
               .arg(uuid_option("session").about("Reporting session id. Defaults to `$WENDRO_SESSION_ID`")))
      .sub(command("summary",
                   "Publish a progress summary for a team. Teams are persistent - this records where the work stands, "
                   "it does not end the team")
               .arg(team_id_arg(""))
               .arg(option("result")))
      .sub(command("refresh-context",
                   "Restart the team leader's conversation with an empty context, seeded by a carryover note. Session, "
                   "workers, branches and standing orders are untouched - only the leader's own history is discarded")
               .arg(team_id_arg(""))
               .arg(option("carryover").about("Handoff note delivered as the fresh conversation's first prompt. Without "
                                              "one the leader wakes up knowing only its standing orders")))
      .sub(command("models", "List the models this node can offer for an agent provider")
               .arg(option("provider").about("Agent provider to list (`claude`, `codex`, `opencode`, `openrouter`, "
                                             "`copilot`, `llama`). Omit for all"))
               .arg(flag("refresh").about("Re-probe the providers instead of serving the cached list"))
               .arg(uuid_option("node").about("Ask this cluster node (UUID) instead of the connected one"))
               .arg(json_arg("Print raw JSON instead of a table")))
      .sub(wait_command())
      .sub(command("status", "Print this session's team identity (env-derived) and the team summary"))
      .sub(command("mcp",
                   "Serve team coordination tools over MCP (stdio). Spawned by the daemon via `--mcp-config` for "
                   "headless team agents; not intended for direct interactive use"));
}

// Stores the function without calling it. Commands added in team_subcommands need no further entry
// here, as they all hang below the one name "team".
void add_team_builders(ArgBuilders& b) { b["team"] = team_subcommands; }

}  // namespace wendro::client::cli
