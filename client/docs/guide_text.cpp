/*
 * Holds the assistant guide as Markdown constants and picks or joins them on request. A tool call
 * hands its JSON arguments to guide_tool, which trims the topic, resolves it with
 * guide_topic_named and passes the result to guide_text, which builds the returned string. The
 * GuideTopic enumerators, the names in guide_topics and the documents in kDocuments must stay in
 * the same order, because enumerator values serve as array indices. `all` has a name but no
 * document, so it must stay the last enumerator. The shared data is constant, so the functions can
 * be called in any order.
 */
#include "client/docs/guide_text.hpp"

#include <fmt/format.h>

#include "util/text/ascii.hpp"
#include "util/text/unicode.hpp"

namespace wendro::client {

namespace {

// The text starts right after the opening parenthesis and ends with a newline, so guide_text can
// append its separator without checking. The `md` delimiter lets quotes and parentheses stand
// unescaped; the literal ends at the first `)md"`. The topic table repeats the names in
// guide_topics with its own wording, so a new or renamed topic has to be changed in both places.
constexpr std::string_view kIntroduction = R"md(# Wendro guide for AI assistants

Wendro runs coding agents and shells in sessions on the user's own machines. Each machine runs
the daemon `wendrod`; the `wendro` command line talks to it, and several daemons can form a
cluster that shares sessions, teams, tasks and reports. This guide is for an agent that drives
Wendro from a shell. Read only the topic you need: each one is short and stands alone.

## Topics

| Command | Read it when you |
|---|---|
| `wendro guide setup` | cannot connect, or need a profile, a token, TLS or a second node |
| `wendro guide sessions` | start, brief, read or stop another agent's session |
| `wendro guide teams` | lead workers in parallel and collect their results |
| `wendro guide tasks` | schedule a command or an agent (cron, interval, once) |
| `wendro guide reports` | post a result to the Reports feed |
| `wendro guide projects` | read or write files and run git in a workspace on any node |
| `wendro guide mcp` | add the Wendro MCP servers to Claude Code, Codex or another agent |
| `wendro guide all` | want every topic at once (long) |

## Quick check

- `wendro cluster-status` shows the node you reach and its peers.
- `wendro ls` lists the sessions already running.
- If either fails, read `wendro guide setup`.

## Ground rules

- Use `wendro <command> --help` for exact flags; this guide names commands, not every option.
- Never print, log or paste the daemon token. Keep it in `WENDRO_TOKEN` or a saved profile.
- Inside a scheduled task or a session Wendro started, pass no connection options: the
  environment already points at the right daemon.
- Prefer files, reports and short summaries to transcripts. Reading a whole session's output
  into your context is almost never what the user wants.

## More

- `wendro docs search <words>` finds the user manual's sections offline, and
  `wendro docs read <page> --section <heading>` prints one of them.
- The online manual and its release notes are linked from the project's web site.
)md";

// The lookup order given here (options, variables, default profile, built-in default) also appears
// on the manual's `cli` page, as does the default port, so change the two texts together. The `#`
// remarks in the profile example sit inside a fenced block, where Markdown does not take them for
// headings.
constexpr std::string_view kSetup = R"md(# Connecting to a Wendro daemon

## How the client finds the daemon

In this order, the first that is set wins:

1. global options, always before the subcommand: `wendro --host H --port P --token T ls`;
2. environment variables: `WENDRO_HOST`, `WENDRO_PORT`, `WENDRO_TOKEN`, `WENDRO_TLS`,
   `WENDRO_PROFILE`, `WENDRO_NODES`, `WENDRO_IDENTITY`;
3. the default saved profile (`wendro profile use NAME` sets it);
4. the built-in default, 127.0.0.1:9178, with the token the local daemon left for you.

An option after the subcommand is not a global option: `wendro ls --host H` is refused.

## Inside a scheduled task or an agent Wendro started

The daemon sets `WENDRO_DAEMON_SOCKET` and a session token in the environment. Pass no
`--host`, `--port`, `--token` or `--profile`: the command reaches the daemon that started you,
and no saved profile is read.

## Profiles

```
wendro profile add work --host build-box --port 9178 --token "$TOKEN" --tls
wendro profile use work      # the default from now on
wendro profile list
wendro profile show work     # the token is shown as ****
wendro profile remove work
```

## Getting the token

- On the daemon's machine: `wendro daemon get-token`.
- A local daemon also writes an access file for each allowed account, which the client reads
  by itself; `wendro doctor` says when it is missing.
- Prefer `WENDRO_TOKEN` or a profile to `--token`: other users can read command lines.

## Installing a daemon

`wendro install` installs `wendrod` with a systemd unit (`sudo` for a system service), or
`wendro install --user` for a user unit that needs no root. `wendro daemon status` and
`wendro doctor` check it afterwards.

## Encryption and node identity

Connections to anything but loopback use TLS with the node's own key. The first connection
proves the node knows your token and records its key in `known_nodes.toml`; later connections
must present the same key. `wendro identity show` prints the connected node's key,
`wendro identity list` the keys this client remembers, and `wendro identity forget HOST:PORT`
drops one after a reinstall. `--identity` pins a key you got another way.

## Pairing codes

`wendro pairing generate` prints a code that lets the app or another node adopt this node
without copying the token (`--expires 7d`, `--reusable`). `wendro pairing status` and
`wendro pairing clear` manage it. Whoever uses a code gets full control.

## Linking a node for web access

`wendro daemon link` links the node to the web client; `wendro cert` provisions a browser
trusted certificate on Tailscale hosts.

## Verify

```
wendro cluster-status
wendro ls
```
)md";

// The example runs in order: `new` prints the id that `send` and `export` then need. This document
// ends in a plain paragraph, which matters to the separator that guide_text puts after it.
constexpr std::string_view kSessions = R"md(# Working with sessions

## The one rule: never relay transcripts

A session's output is for the user's terminal, not for your context. Read the last screen
when you need to know where an agent stands, never its whole history.

## Delegate one task

```
wendro new -d /path/to/repo --name fix-login      # a Claude session; prints its id
wendro send SESSION_ID "Fix the failing login test, then stop." --detach
wendro export SESSION_ID --format json > /tmp/session.json   # only if you must keep it
```

`wendro open --shell /bin/sh` opens a plain shell instead. `wendro attach SESSION_ID` streams
output to a terminal; Ctrl+C detaches and the session keeps running.

## A session id the user pastes

`wendro ls` lists sessions with their ids. Ids are UUIDs; any of the four usual forms works.
The MCP tools `wendro_read_session` and `wendro_send_to_session` read the current screen and
type into a session when you run as an MCP client.

## Housekeeping

- `wendro tag SESSION_ID review urgent` replaces the tags; no tags clears them.
- `wendro kill SESSION_ID` ends a session you started and no longer need.
- `wendro adopt --pid PID` takes an agent already running on the machine into the daemon.

## Limited credentials

Inside a session your token may only reach that session's own work. A refusal names what is
missing; ask the user rather than looking for another token.
)md";

// The example assigns twice before it waits once, so the two workers overlap; `handoff` in place
// of `assign` would run them one after the other. With the limit of 3600 seconds per wait, work
// that takes 9000 seconds needs three calls: 3600, 3600 and 1800.
constexpr std::string_view kTeams = R"md(# Leading a team of workers

## A headless team with you as leader

```
wendro team create -n demo --headless             # prints the team id
wendro team assign TEAM_ID --prompt "Write the parser tests"    # returns at once
wendro team assign TEAM_ID --prompt "Write the lexer tests"
wendro team wait TEAM_ID --timeout 3600           # blocks on the pending workers
wendro team get TEAM_ID --json                    # bounded results: worker_results
wendro team summary TEAM_ID --result "parser and lexer tests done"
wendro team merge TEAM_ID                         # preview; --apply merges
wendro team delete TEAM_ID
```

Wait at most 3600 seconds per `team wait` call and call it again (with the `--wait-id` it
printed) while work goes on. Read each worker's reported result; do not read worker sessions.
`wendro team handoff` is `assign` that blocks until the worker reports.

## Choosing providers and models

`wendro team models` lists the models each provider offers. `--agent` picks the provider and
`--model` the model; `wendro team spawn-worker TEAM_ID --agent custom --custom-cmd PROGRAM`
runs a program of your own as a worker.

## A team led by a Wendro leader agent

Without `--headless`, Wendro starts the leader agent itself; give it the goal with
`wendro team send` and read its summaries with `wendro team status`.

## Mid-task coordination

`wendro team send TEAM_ID --to SESSION_ID --message TEXT` messages one worker (`--broadcast`
for all); `wendro team inbox` replays what was sent to you and `wendro team roster` shows
every member's state.

## If you are a worker

Use the team MCP tools (`team_status`, `team_inbox`, `team_report_result`) or
`wendro team report --success --result TEXT`: report one short result when you are done, and
do not message the leader with progress chatter.
)md";

// The last example ends a line with a backslash. A raw literal keeps both the backslash and the
// line break, so the reader sees a shell continuation, whereas an ordinary literal would join the
// lines. The schedule numbers are seconds: 21600 is every six hours and 86400 is once a day.
constexpr std::string_view kTasks = R"md(# Scheduled tasks

## Create

```
wendro task new --name nightly-tests --schedule "cron:0 0 3 * * *" --cmd "make test" -d /srv/repo
wendro task new --name summary --schedule "interval:21600" --agent claude --prompt "Summarise new issues"
```

A schedule is "once" (the default), "cron:<expr>" or "interval:<secs>"; a cron expression
has six fields, seconds first, in UTC ("0 0 3 * * *" is 03:00 every day). A task with
`--prompt` runs an agent instead of a shell command.

## Run, inspect, manage

- `wendro task ls` lists tasks and their next runs; `wendro task get TASK_ID` shows one.
- `wendro tool call wendro_task_runs '{"task_id":"TASK_ID"}'` lists its recent runs, newest
  first, with their status, exit code and the tail of their output.
- `wendro task update TASK_ID ...` changes it; `wendro task pause TASK_ID` stops its schedule.
- `wendro task move TASK_ID --to-node NODE` moves it to another node.

## What a run gets

The run's environment carries `WENDRO_TASK_ID`, `WENDRO_TASK_RUN_ID` and the daemon's socket,
so `wendro report post` inside it links the report to the run with no options.

## Failure handling

A run that fails is recorded with its exit code and output tail, and the failure is posted to
the Reports feed. Agent tasks may fail over to another node when one is named.

## An agent task example

```
wendro task new --name triage --schedule "interval:86400" --agent claude \
  --prompt "Triage the newest issues and post one report with the list"
```
)md";

// The final code span runs over a line break, between `ls` and `--archived`. Markdown renders that
// break as a space, but guide_text returns the source unchanged, so plain output shows the command
// on two lines.
constexpr std::string_view kReports = R"md(# Posting reports

## From the command line

```
wendro report post --title "Nightly tests" --body "All 412 passed" --level success
wendro report post --title "Benchmarks" --body-file results.md --attach chart.png
wendro report ls --limit 5
wendro report update REPORT_ID --level warning
```

## From agents through MCP

`wendro report mcp` is a small MCP server with `report_post`, `report_update`,
`report_attach` and `report_list`. Inside a task or session it links reports to them by itself.

## Writing a good body

Lead with the outcome in one line, then the few facts that support it. Markdown tables and
code blocks render; attach long logs and images as files instead of pasting them.

## Retention

Reports are kept by the cluster and can be archived from the app; `wendro report ls
--archived` lists archived ones.
)md";

// The topic is called `projects` while the text speaks of workspaces: the workspace commands take
// WORKSPACE_ID, the file and git commands PROJECT_ID. The title can change freely, but the topic
// name is what guide_topic_named matches.
constexpr std::string_view kProjects = R"md(# Workspaces, files and git on any node

## Workspaces

A workspace is a folder on a node with its sessions and saved layouts.

```
wendro workspace ls
wendro workspace new -n api -d /srv/api
wendro workspace get WORKSPACE_ID
```

## Files

```
wendro file ls PROJECT_ID src
wendro file read PROJECT_ID README.md
wendro file write PROJECT_ID notes/todo.md < todo.md
```

Paths are inside the workspace folder; anything that leaves it is refused.

## Git

```
wendro git status PROJECT_ID
wendro git stage PROJECT_ID src/parser.c
wendro git diff PROJECT_ID src/parser.c --cached
wendro git commit PROJECT_ID -m "Fix the parser"
wendro git push PROJECT_ID
```

The node runs git as the workspace's account, so credentials stay on that node.
)md";

// The manual has a constant of the same name in its own source file. The unnamed namespaces keep
// the two apart, but compiling both files as one translation unit would make kMcp, kReports,
// kSessions, kTasks and kTeams clash.
constexpr std::string_view kMcp = R"md(# Wendro MCP servers

Four MCP servers run over standard input and output:

| Command | For |
|---|---|
| `wendro mcp` | every tool: notes, tasks, time, settings, workspaces, sessions, the assistant's tools |
| `wendro agent mcp` | an agent's own context and messaging |
| `wendro team mcp` | team members (status, inbox, results) |
| `wendro report mcp` | posting reports |

## Claude Code

The daemon registers `wendro mcp` for each allowed account by itself. By hand:

```
claude mcp add wendro -- wendro mcp
```

## Codex

Add to `~/.codex/config.toml`:

```
[mcp_servers.wendro]
command = "wendro"
args = ["mcp"]
```

## Any other MCP client

Start `wendro mcp` as a stdio server. It needs no arguments inside a Wendro session; outside
one, set `WENDRO_TOKEN` (and `WENDRO_HOST`/`WENDRO_PORT` for a remote node) in the server's
environment.

## Every `wendro mcp` tool from a shell

`wendro tool ls` lists the tools and `wendro tool call NAME '{"arg": 1}'` runs one. The
notes, time, settings and agent CLI tools also have their own commands: `wendro notes`,
`wendro time`, `wendro settings`, `wendro agent-cli`.

## Agents without MCP

Give the agent shell access to `wendro` and point it at `wendro guide`.
)md";

// Pairs a topic with its document for the table below. It owns no text: the view points at a
// string literal, which lives as long as the program, so copying an entry is cheap and cannot
// leave it dangling.
struct TopicDocument {
  GuideTopic topic;
  std::string_view text;
};

// Entry order must equal enumerator order, since guide_text selects by position and does not
// compare `topic`: GuideTopic::teams has the value 2 and must find kTeams in slot 2. A swapped
// pair would compile and return the wrong document. An array size larger than the list would also
// compile and leave an entry with empty text. The order is also the reading order of `all`.
constexpr std::array<TopicDocument, 7> kDocuments{{{GuideTopic::setup, kSetup},
                                                   {GuideTopic::sessions, kSessions},
                                                   {GuideTopic::teams, kTeams},
                                                   {GuideTopic::tasks, kTasks},
                                                   {GuideTopic::reports, kReports},
                                                   {GuideTopic::projects, kProjects},
                                                   {GuideTopic::mcp, kMcp}}};

}  // namespace

// Unlike kDocuments this table includes `all`, at index 7, so each enumerator can index it.
// Callers may keep the reference, because the array is static and never changes.
const std::array<GuideTopicValue, 8>& guide_topics() {
  // Initialised once, even when several threads make the first call together. Rows follow the
  // enumerators because guide_topic_possible_value indexes by value.
  static const std::array<GuideTopicValue, 8> kTopics{{
      {GuideTopic::setup, "setup", "Connect to a daemon: profiles, tokens, env vars, TLS, clusters"},
      {GuideTopic::sessions, "sessions", "Start, brief and stop agent sessions without flooding your context"},
      {GuideTopic::teams, "teams", "Lead a team of workers and collect bounded results"},
      {GuideTopic::tasks, "tasks", "Schedule commands (cron, interval, once) and read their runs"},
      {GuideTopic::reports, "reports", "Post results (markdown, charts, files) to the Reports feed"},
      {GuideTopic::projects, "projects", "Read/write project files and run git on any node"},
      {GuideTopic::mcp, "mcp", "Install Wendro MCP servers into Claude Code, Codex and other agents"},
      {GuideTopic::all, "all", "Every topic at once"},
  }};
  return kTopics;
}

const GuideTopicValue& guide_topic_possible_value(GuideTopic topic) {
  // The cast makes the enumerator an index: GuideTopic::tasks is 3, so the fourth row, "tasks", is
  // returned. There is no bounds check; the argument must be one of the declared enumerators,
  // whose values run from 0 to 7.
  return guide_topics()[static_cast<std::size_t>(topic)];
}

// Compares whole names and does no trimming: "task" and " tasks" both find nothing, and "Tasks" is
// found only when ignore_ascii_case is set. guide_tool trims before it calls.
std::optional<GuideTopic> guide_topic_named(std::string_view name, bool ignore_ascii_case) {
  // The names are all different, even without regard to case, so at most one row can match and the
  // scan order does not affect the result.
  for (const auto& t : guide_topics())
    if (ignore_ascii_case ? text::iequals_ascii(t.name, name) : t.name == name) return t.topic;
  // An empty name ends here too, as no topic has an empty name.
  return std::nullopt;
}

std::string guide_text(std::optional<GuideTopic> topic) {
  // No topic is a different request from `all`: it gives the introduction alone. The test has to
  // come first, because the lines below dereference the optional.
  if (!topic) return std::string(kIntroduction);
  // Excluding `all` keeps the index in range: its value is 7, while kDocuments ends at index 6.
  if (*topic != GuideTopic::all) return std::string(kDocuments[static_cast<std::size_t>(*topic)].text);
  std::string out(kIntroduction);
  for (const auto& d : kDocuments) {
    // Written before each document, so a rule follows the introduction and none trails the last
    // document. The leading newline matters: the previous text already ends in one, and the second
    // makes a blank line. Without it, `---` directly under a closing paragraph, as in the sessions
    // document, would turn that paragraph into a Markdown heading.
    out += "\n---\n\n";
    out += d.text;
  }
  return out;
}

// Fails in just one case, a topic text that names nothing. Unusable arguments fall back to the
// introduction, which lists the valid topics, so an assistant that calls the tool without knowing
// them still learns what to ask for.
Result<std::string> guide_tool(const json::Value& arguments) {
  // Looks for the key only in an object; an array, a string or null as arguments takes the same
  // path as an absent topic.
  const json::Value* topic = arguments.is_object() ? arguments.find("topic") : nullptr;
  // A wrong type is not reported: {"topic": 5} returns the introduction. The null test must
  // precede is_string, which needs a value to look at.
  if (!topic || !topic->is_string()) return guide_text(std::nullopt);
  // The trimmed text serves both the lookup and the error message, so " Tasks " is looked up as
  // "Tasks".
  const std::string_view trimmed = text::trim_unicode_space(topic->as_string());
  // Without this check a topic of spaces would reach the lookup as an empty name and fail with
  // "unknown guide topic ''".
  if (trimmed.empty()) return guide_text(std::nullopt);
  // Ignores case, unlike the default of guide_topic_named, so "TEAMS" works here. "all" is
  // accepted as well and returns the long joined text.
  auto named = guide_topic_named(trimmed, true);
  // Quotes the topic as sent apart from the trimming: " Foo " is reported as 'Foo', with its case
  // kept.
  if (!named) return failf("unknown guide topic '{}'", trimmed);
  return guide_text(*named);
}

}  // namespace wendro::client
