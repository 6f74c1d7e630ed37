// Arguments of `internal`: the entry points the agent programs' hooks and the daemon's own
// command lines call inside a session (rename it, report a worker's stop, report the agent's
// waiting state, start a plugin command).

#include "client/cli/args/declarations.hpp"
#include "client/cli/value_checks.hpp"

namespace wendro::client::cli {

namespace {

// The default help suits `name-session` and `notify-state`; `stop` passes its own, as there the id
// belongs to the reporting worker. The name is declared with an underscore, while the help of
// `notify-state` shows it typed as `--session-id`.
Arg session_id_arg(std::string help = "Wendro session id. Falls back to `$WENDRO_SESSION_ID`") {
  // Neither `needed()` nor a default is set, so that a missing option can fall back to
  // `$WENDRO_SESSION_ID`. Making it required would break hooks that rely on the environment.
  return option("session_id").checked(uuid_value()).about(std::move(help));
}

// KEY=VALUE with a non-empty key.
ValueCheck key_value() {
  // The returned check keeps no state and captures nothing, so it can outlive this call.
  return [](std::string_view text) -> Result<std::string> {
    // Finds the first `=`, so later ones belong to the value: `A=B=C` has the key `A` and the
    // value `B=C`.
    auto eq = text.find('=');
    // `PATH` has no `=` and `=x` has it at position 0, so both fail. `A=` passes with an empty
    // value. The characters of the key are not checked.
    if (eq == std::string_view::npos || eq == 0) return failf("'{}' is not key=value", text);
    // Hands back the whole pair as one string. Code that uses it has to split it again, at the
    // first `=`, to agree with this check.
    return std::string(text);
  };
}

}  // namespace

// Declares commands that are started by hooks and by the daemon, so a renamed command or option
// also breaks command lines that no user types.
void declare_internal_commands(Command& internal) {
  // The state flags of `notify-state` are independent here; no rule in the declaration keeps
  // `waiting` and `idle` from being given together. In `stop`, leaving out `failure` reports
  // success. `plugin-exec` accepts `env` repeatedly, checking each pair with `key_value()`. Its
  // `argv` is a positional that takes many values and needs at least one, so no further positional
  // should follow it.
  internal
      .sub(command("name-session", "Rename the current Wendro session from an in-session agent helper")
               .arg(option("name").needed().about("New human-readable session name"))
               .arg(session_id_arg()))
      .sub(command("stop", "Called by the `Stop` hook. Reports a worker's exit to the daemon")
               .arg(option("team_id").checked(uuid_value()).about("Team ID. Falls back to `$WENDRO_TEAM_ID`"))
               .arg(session_id_arg("Session ID of the reporting worker. Falls back to `$WENDRO_SESSION_ID`"))
               .arg(option("transcript").about("Path to Claude's transcript JSONL. Used to extract the final assistant "
                                               "message as the worker's `result` payload"))
               .arg(flag("failure").about("Mark the worker as failed instead of successful")))
      .sub(command("notify-state",
                   "Report whether the agent in this session is waiting for the user's answer, driving the \"?\" "
                   "marker in Wendro. Tool-agnostic: call it from any CLI's notification/idle hooks, not just Claude "
                   "Code. Reads the Wendro session id from `--session-id` or `$WENDRO_SESSION_ID`, and (when waiting) a "
                   "copyable prompt from `--prompt` or the hook payload on stdin")
               .arg(flag("waiting").about("The agent is blocked asking the user (permission prompt or question)"))
               .arg(flag("idle").about("The agent resumed or finished its turn; clears the waiting marker"))
               .arg(flag("failed").about(
                   "The agent ended its turn on an API error (Claude Code's `StopFailure` hook). Reads `error` and "
                   "`last_assistant_message` from the hook payload on stdin, so Wendro can resume a turn a dropped "
                   "connection cut short"))
               .arg(flag("subagent").about(
                   "Report a subagent step from the Claude Code hook payload on stdin (its `Agent` calls, "
                   "`SubagentStart` / `SubagentStop`, `TeammateIdle`, `SessionEnd`), so Wendro lists the subagents "
                   "under the session"))
               .arg(option("reason").about("Why it is waiting: e.g. \"permission\" or \"question\""))
               .arg(option("prompt").about("Copyable prompt to surface to the user. Falls back to the last assistant "
                                           "message in the hook payload's transcript when omitted"))
               .arg(session_id_arg()))
      .sub(command("plugin-exec",
                   "Start a plugin command in a terminal session: set the plugin's environment and replace this "
                   "process with the command. The daemon builds this invocation for commands declared with `mode = "
                   "\"session\"`")
               .arg(option("env").many().checked(key_value()).about("Variable for the command, as KEY=VALUE (repeatable)"))
               .arg(positional("argv").needed().many().about("The program and its arguments")));
}

// Only the function is stored under `internal`; it does its work when called with the command to
// fill.
void add_internal_builders(ArgBuilders& b) { b["internal"] = declare_internal_commands; }

}  // namespace wendro::client::cli
