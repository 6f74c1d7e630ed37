// Arguments of `report`: post a report to the feed, change or extend one posted earlier, list
// and search the feed, and serve the report tools to an agent.

#include "client/cli/args/declarations.hpp"
#include "client/cli/value_checks.hpp"

namespace wendro::client::cli {

namespace {

// One list for `post`, `update` and `ls`, so a new level added here becomes valid in all three. It
// returns a fresh vector on each call, which the caller can hand over to its argument.
std::vector<PossibleValue> report_levels() { return {{"info", ""}, {"success", ""}, {"warning", ""}, {"error", ""}}; }

// Takes a finished argument, so it serves options and positionals alike: `task` is an option and
// `report_id` a positional, and both end up with a placeholder and the UUID check.
Arg uuid_arg(Arg a, std::string value_name) { return a.value(std::move(value_name)).checked(uuid_value()); }

// `--tag`, repeatable, gathered under the id `tags`.
Arg tags_arg(std::string help) {
  Arg a = option("tags").value("TAG").many().about(std::move(help));
  // Without this the option would take its spelling from the id. Code reading the values looks up
  // `tags`, and the user types `--tag a --tag b` to give two.
  a.long_name = "tag";
  return a;
}

}  // namespace

// The same names carry different rules in the subcommands. `level` defaults to info in `post`, has
// no default in `update`, so leaving it out is not a request to change it, and in `ls` it can be
// repeated as a filter. Tags follow a similar split: `post` and `update` gather several under the
// id `tags`, whereas `ls` declares its own single-valued `tag`, so the two must be looked up under
// different ids.
void augment_report_commands(Command& c) {
  // `body` and `body_file` are two sources for one text and exclude each other; neither is
  // required, so a report can consist of a title alone. The conflict names the id, with its
  // underscore. The environment variables mentioned in the help are not bound to these options
  // here, so an option that was not typed stays unset and the fallback is applied after parsing.
  c.sub(command("post",
                "Post a new report. Task, run, session and project ids default to the values the daemon sets on a "
                "task session")
            .arg(option("title", 't').value("TITLE").needed().about("Short headline shown on the report card"))
            .arg(option("body", 'b').value("BODY").conflicts_with("body_file").about("Markdown body text"))
            .arg(option("body_file").value("PATH").about("Read the markdown body from a file (`-` for stdin)"))
            .arg(option("level", 'l').value("LEVEL").def("info").one_of(report_levels()))
            .arg(option("attach", 'a').value("PATH").many().about(
                "File to attach (image, CSV, PDF, ...). Repeat for several"))
            .arg(uuid_arg(option("task"), "TASK").about("Link to this task instead of `WENDRO_TASK_ID`"))
            .arg(uuid_arg(option("run"), "RUN").about("Link to this run instead of `WENDRO_TASK_RUN_ID`"))
            .arg(uuid_arg(option("project"), "PROJECT")
                     .about("Group under this project instead of `WENDRO_PROJECT_ID` (or the project of the session "
                            "the command runs in)"))
            .arg(tags_arg("Label for filtering in the feed. Repeat for several (max 10)"))
            .arg(option("agent_session")
                     .value("ID")
                     .about("Agent conversation id to record instead of `CLAUDE_CODE_SESSION_ID` (Claude Code) or "
                            "`CODEX_THREAD_ID` (Codex), so the report can continue that session"))
            .arg(option("agent_provider")
                     .value("AGENT_PROVIDER")
                     .one_of({{"claude", ""}, {"codex", ""}})
                     .about("Agent CLI the conversation belongs to. Without it the provider follows the agent's "
                            "environment"))
            .arg(flag("json").about("Print the stored report as JSON")))
      .sub(command("update", "Replace the title, body or level of a report posted earlier")
               .arg(uuid_arg(positional("report_id"), "REPORT_ID").needed())
               .arg(option("title", 't').value("TITLE"))
               .arg(option("body", 'b').value("BODY").conflicts_with("body_file"))
               .arg(option("body_file").value("PATH"))
               .arg(option("level", 'l').value("LEVEL").one_of(report_levels()))
               .arg(tags_arg("Replace the report's tags. Repeat for several")))
      .sub(command("attach", "Attach more files to a report posted earlier")
               .arg(uuid_arg(positional("report_id"), "REPORT_ID").needed())
               .arg(positional("files").value("PATH").many().needed()))
      .sub(command("ls", "List reports newest first, searched and filtered across the cluster")
               .arg(option("query", 'q').value("QUERY").about("Search text matched in the title, body, task name and tags"))
               .arg(option("level", 'l').value("LEVEL").many().one_of(report_levels()).about(
                   "Only these levels. Repeat for several"))
               .arg(uuid_arg(option("task"), "TASK"))
               .arg(uuid_arg(option("project"), "PROJECT"))
               .arg(option("tag").value("TAG"))
               .arg(flag("unread"))
               .arg(flag("archived").about("List archived reports instead of the live feed"))
               .arg(option("limit").value("LIMIT").def("20").checked(u32_value()))
               .arg(flag("json").about("Print the reports as JSON")))
      .sub(command("mcp", "Serve report tools over MCP (stdio) for an agent's MCP config"));
}

// Stores the function itself, not the result of a call, so its signature has to remain one that
// takes a Command by reference.
void add_report_builders(ArgBuilders& b) { b["report"] = augment_report_commands; }

}  // namespace wendro::client::cli
