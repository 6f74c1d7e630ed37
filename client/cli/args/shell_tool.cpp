// Arguments of the shell forms of the `wendro mcp` tools: `notes`, `time`, `settings`,
// `agent-cli` and `tool`. Each subcommand runs one tool; the values are passed on as typed and
// checked by the tool, so the parser checks only what a tool could not tell apart.

#include "client/cli/args/declarations.hpp"
#include "client/cli/value_checks.hpp"

namespace wendro::client::cli {

namespace {

// Sets the name that stands for the value in the help and hands the Arg back. Taking and returning
// it by value lets a temporary be wrapped and then chained further, as in named(option("file"),
// "PATH").about(...). The id given to option or positional is untouched.
Arg named(Arg a, std::string value_name) { return a.value(std::move(value_name)); }

// `--tag`, repeatable, gathered under the id `tags`.
Arg tag_option(std::string help) {
  // `--tag a --tag b` gives two values under one id. Rules between arguments refer to ids, not to
  // the typed flag, so a conflict with this option has to name "tags". Without the long_name
  // override below, the flag would follow the plural id.
  Arg a = option("tags").value("TAG").many().about(std::move(help));
  a.long_name = "tag";
  return a;
}

// Only `notes ls` passes a help text, which explains the default vault; the other notes commands
// leave it empty.
Arg vault_option(std::string help = {}) { return named(option("vault"), "VAULT").about(std::move(help)); }
// The one value in these time commands that the parser checks for form: it must be an unsigned
// whole number, so "1.5" or "ten" is refused before the tool sees it. The id "minutes" is what
// --end names in its conflict rule, so renaming it means changing `add` and `edit` as well.
Arg minutes_option(std::string help) {
  return named(option("minutes"), "MINUTES").checked(u64_value()).about(std::move(help));
}
// Has no UUID check, because a project may be given by its exact name as well as by its id.
Arg project_option(std::string help) { return named(option("project"), "PROJECT").about(std::move(help)); }
constexpr const char* kColorHelp = "CSS hex color such as #4f46e5";

}  // namespace

// Extends the Command it is given in place. No path, vault or hash is checked here; they go to the
// tool as typed.
void augment_notes_commands(Command& c) {
  // For `write`, --content and --file exclude each other and neither is required, because giving
  // neither selects standard input. Marking one as needed would close that third way.
  // --base-sha256 is optional too, since a new note has no earlier hash to quote; for an existing
  // note its presence is left to the tool. For `mv` the order of the two positionals decides the
  // direction: FROM first, then TO.
  c.sub(command("vaults", "List the Notes vaults this node keeps"))
      .sub(command("ls", "List every note and folder in a vault")
               .arg(vault_option("Vault id or name (default: the node's first vault)")))
      .sub(command("search", "Full-text search of a vault")
               .arg(named(positional("query"), "QUERY").needed())
               .arg(vault_option()))
      .sub(command("read", "Print one note and its SHA-256")
               .arg(named(positional("path"), "PATH").needed().about("Vault-relative path"))
               .arg(vault_option()))
      .sub(command("write", "Create or update a note. The content comes from --content, --file, or standard input")
               .arg(named(positional("path"), "PATH").needed().about("Vault-relative path, normally ending in .md"))
               .arg(named(option("content"), "CONTENT").conflicts_with("file").about("The note text"))
               .arg(named(option("file"), "PATH").about("Read the note text from this file"))
               .arg(named(option("base_sha256"), "SHA256")
                        .about("SHA-256 from `notes read`, required to update an existing note"))
               .arg(vault_option()))
      .sub(command("mv", "Move or rename a note or folder. Never overwrites")
               .arg(named(positional("from"), "FROM").needed())
               .arg(named(positional("to"), "TO").needed())
               .arg(vault_option()))
      .sub(command("rm", "Delete a note or an empty folder")
               .arg(named(positional("path"), "PATH").needed())
               .arg(vault_option()));
}

void augment_time_commands(Command& c) {
  // Kept as a std::string because `edit` appends a suffix to it with +, which would not compile on
  // two plain character pointers.
  const std::string project_help = "Time project id or exact name";
  // An entry's length comes from --end or --minutes, never both: `add Review --start
  // 2026-11-09T09:00 --minutes 90` describes 09:00 to 10:30. The parser requires only --start, so
  // whether a length was given is not decided here. In `edit` no option has a default, which keeps
  // "not typed" apart from "typed as empty": leaving out --project keeps the project, while
  // --project "" removes it. An omitted --tag likewise means no change, so emptying the list needs
  // the separate --no-tags flag.
  c.sub(command("status", "The running timer, today's entries and the time projects"))
      .sub(command("start", "Start a timer now, stopping the account's running one")
               .arg(named(positional("description"), "DESCRIPTION").about("What the time is spent on"))
               .arg(project_option(project_help))
               .arg(tag_option("Tag; repeat for several")))
      .sub(command("stop", "Stop the running timer")
               .arg(named(option("entry"), "ENTRY_ID").about("Running entry id, when several are running")))
      .sub(command("ls", "List entries in a date range (default: the last 7 days)")
               .arg(named(option("from"), "FROM").about("Range start: a date (2026-11-03) or an RFC 3339 time"))
               .arg(named(option("to"), "TO").about("Range end: a date (inclusive) or an RFC 3339 time. Default: now")))
      .sub(command("add", "Record time already spent: a finished entry with explicit times")
               .arg(named(positional("description"), "DESCRIPTION").about("What the time was spent on"))
               .arg(named(option("start"), "START")
                        .needed()
                        .about("Start: RFC 3339 (2026-11-09T09:00:00+01:00), or without an offset in this machine's "
                               "time zone (2026-11-09T09:00)"))
               .arg(named(option("end"), "END").conflicts_with("minutes").about("End, in the same formats as --start"))
               .arg(minutes_option("Length in minutes, counted from --start"))
               .arg(project_option(project_help))
               .arg(tag_option("Tag; repeat for several")))
      .sub(command("edit", "Change an entry. Options you omit keep their value")
               .arg(named(positional("entry_id"), "ENTRY_ID").needed().about("Entry id from `time ls`"))
               .arg(named(option("description"), "DESCRIPTION"))
               .arg(named(option("start"), "START"))
               .arg(named(option("end"), "END").conflicts_with("minutes"))
               .arg(minutes_option("Length in minutes, counted from the start"))
               .arg(project_option(project_help + "; \"\" removes the project"))
               .arg(tag_option("Replace the tags; repeat for several").conflicts_with("no_tags"))
               .arg(flag("no_tags").about("Remove every tag")))
      .sub(command("rm", "Delete an entry")
               .arg(named(positional("entry_id"), "ENTRY_ID").needed().about("Entry id from `time ls`")));
  // Built as a separate Command because it has subcommands of its own, giving forms such as `time
  // project add NAME`.
  Command project = command("project", "Create, change and delete time projects");
  // In `add` the positional is the new project's name; in `edit` it selects an existing project
  // and --name carries the new name. --archive and --unarchive are two flags rather than one so
  // that typing neither can mean "leave it as it is"; typing both is refused.
  project.sub(command("add", "Create a time project")
                  .arg(named(positional("name"), "NAME").needed())
                  .arg(named(option("client"), "CLIENT"))
                  .arg(named(option("color"), "COLOR").about(kColorHelp)))
      .sub(command("edit", "Change a time project. Options you omit keep their value")
               .arg(named(positional("project"), "PROJECT").needed().about(project_help))
               .arg(named(option("name"), "NAME"))
               .arg(named(option("client"), "CLIENT").about("Client to group under; \"\" removes it"))
               .arg(named(option("color"), "COLOR").about(kColorHelp))
               .arg(flag("archive").conflicts_with("unarchive").about(
                   "Hide the project from the picker, keeping its entries"))
               .arg(flag("unarchive").about("Show an archived project in the picker again")))
      .sub(command("rm", "Delete a time project. Its entries stay, without a project")
               .arg(named(positional("project"), "PROJECT").needed().about(project_help)));
  project.group();
  // Moves the finished subtree into its parent, so each sub() call and group() must come before
  // this line.
  c.sub(std::move(project));
}

// Keys and values pass through unchecked, so an unknown key or malformed JSON is not a parse
// error.
void augment_settings_commands(Command& c) {
  // `set KEY VALUE` and `set KEY --file PATH` are the two explicit forms, and combining them is
  // refused. VALUE is therefore optional: `set KEY` alone parses and means that the value arrives
  // on standard input.
  c.sub(command("ls", "List the settings with a preview of each value"))
      .sub(command("get", "Print one setting in full (JSON settings formatted)")
               .arg(named(positional("key"), "KEY")
                        .needed()
                        .about("Setting key, e.g. wendro-session-appearance (the wendro- prefix may be left out)")))
      .sub(command("set", "Change one setting. The value comes from the argument, --file, or standard input")
               .arg(named(positional("key"), "KEY").needed())
               .arg(named(positional("value"), "VALUE")
                        .conflicts_with("file")
                        .about("The setting's JSON text or plain string"))
               .arg(named(option("file"), "PATH").about("Read the value from this file")))
      .sub(command("unset", "Remove one setting so the apps use its default")
               .arg(named(positional("key"), "KEY").needed()));
}

void augment_agent_cli_commands(Command& c) {
  // NODE takes a name or an id, so it has no UUID check. STATE is the one closed choice here:
  // one_of turns away anything but "on" and "off" during parsing.
  c.sub(command("status",
                "Show each agent CLI's version, the newest release and whether the node updates them automatically")
            .arg(named(option("node"), "NODE").about("Node name or id (default: the connected node)")))
      .sub(command("update", "Update the agent CLIs that fell behind, now").arg(named(option("node"), "NODE")))
      .sub(command("auto-update", "Turn automatic updates on or off")
               .arg(named(positional("state"), "STATE").needed().one_of({{"on", ""}, {"off", ""}}))
               .arg(named(option("node"), "NODE")));
}

void augment_tool_commands(Command& c) {
  // ARGS defaults to an empty JSON object, so `tool call NAME` works for a tool that needs no
  // arguments and the receiver still gets a JSON object. It is one positional, so the JSON must be
  // quoted as a single shell word. The parser does not look inside it.
  c.sub(command("ls", "List the tools `wendro mcp` serves, with their arguments")
            .arg(flag("json").about("Print the full definitions (name, description, input schema)")))
      .sub(command("call", "Run one tool, exactly as an agent would")
               .arg(named(positional("name"), "NAME")
                        .needed()
                        .about("Tool name from `wendro tool ls`, e.g. wendro_github_prs"))
               .arg(named(positional("args"), "ARGS").def("{}").about("The tool's arguments as a JSON object")));
}

// The functions above already take a Command&, so they are stored directly without a lambda.
// Nothing is built at this point; each runs when the table's user calls it with the Command to
// fill. A new shell form needs both its function and an entry here, under the name typed on the
// command line, such as "agent-cli" with its dash.
void add_shell_tool_builders(ArgBuilders& b) {
  b["notes"] = augment_notes_commands;
  b["time"] = augment_time_commands;
  b["settings"] = augment_settings_commands;
  b["agent-cli"] = augment_agent_cli_commands;
  b["tool"] = augment_tool_commands;
}

}  // namespace wendro::client::cli
