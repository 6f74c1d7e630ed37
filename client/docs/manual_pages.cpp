// The user manual as this build ships it: one Markdown page per slug, ordered by slug. The
// same pages are published on the web under the manual's address.

#include <array>

#include "client/docs/embedded_docs.hpp"

namespace wendro::client {

namespace {

// The opening `---` follows the parenthesis directly, so the front matter is the first thing in
// the text; a line break before it would put an empty line ahead of it. By the section rule in the
// header, the single-`#` title starts no section, so this page yields five: the text before the
// first `##` heading and one for each of its four `##` headings.
constexpr std::string_view kAgents = R"md(---
title: Agent configuration
description: Instructions, skills, subagents and commands rolled out to coding tools
layout: page
---
# Agent configuration

Wendro keeps one instruction document per scope (your user scope, or one workspace), tracked
assets (skills, subagents and commands) and template variables, and writes them into the files
each coding tool reads: Claude Code, Codex, Gemini CLI, opencode, Copilot and others.

## See what is supported

`wendro agents tools` lists the tools with their instruction files and what each can hold.
`wendro agents users` lists the accounts of a node that configuration can be written for.

## Compare and roll out

```
wendro agents status                  # user scope, the connected node, its session account
wendro agents status --project ID     # one workspace
wendro agents render --tool codex     # the files as they would be written
wendro agents apply                   # write them; files edited on the node are skipped
wendro agents apply --overwrite       # replace edited files too
```

A file edited on the node shows as `edited`; `apply` leaves it alone unless you pass
`--overwrite`.

## Clean up

`wendro agents prune` lists files Wendro wrote that nothing renders any more;
`wendro agents prune --apply` deletes them.

## Template variables

`wendro agents vars` shows them, `wendro agents vars set repos /data/Repos` sets one for every
node and `--node ID` for one node only; `wendro agents vars unset NAME` removes it.
)md";

// The slug is `change-history`, which sorts before `cli` because `h` comes before `l`; that fixes
// its place in kPages. The offline commands have their own section, so a reader whose daemon is
// stopped can ask for that heading alone.
constexpr std::string_view kChangeHistory = R"md(---
title: Change history
description: Config versions and edits of projects, tasks, teams and nodes; diff and restore
layout: page
---
# Change history

Every node records changes to its configuration and to the cluster's records (projects,
tasks, workspaces, teams, SSH connections and nodes), so that a mistake can be undone.

## List and show

```
wendro history list
wendro history show ENTRY_ID          # the change as a diff
```

## Restore

`wendro history restore ENTRY_ID` puts back the state before the entry. A configuration
restore restarts that node.

## Offline

With the daemon stopped, `wendro history config --offline` lists the configuration versions
and the copies taken before updates, `wendro history restore-config --offline` puts one back
and `wendro history restore-db --offline` restores the database copy of an update.
)md";

// The order in which a daemon is found is also described in the assistant guide's setup document,
// so a change to the options, variables or default port belongs in both. The exit codes listed
// here let a script tell a failed command (1) from a command line that did not parse (2).
constexpr std::string_view kCli = R"md(---
title: Command line
description: The wendro command, its global options and how it finds a daemon
layout: page
---
# Command line

`wendro` is the command line of Wendro. Every command has `--help`; `wendro --help` lists
them all.

## Global options

Global options come before the subcommand: `--host`, `--port`, `--token`, `--tls`,
`--nodes`, `--identity` and `--profile`. Each has an environment variable of the same name
with the `WENDRO_` prefix, such as `WENDRO_TOKEN`.

## Finding the daemon

Options win over variables, variables over the default profile, and without any of them the
client talks to the daemon on 127.0.0.1:9178 with the token the local daemon left for your
account. Inside a Wendro session the environment names the daemon that started it.

## Exit status

0 on success, 1 when a command fails (the message starts with "Error:"), 2 when the command
line does not parse.

## Output

Results go to standard output, warnings and progress to standard error. Listing commands
print a table, or JSON with `--json` where they offer it.
)md";

// The links are bare slugs, such as `cli` and `troubleshooting`, and each one equals a slug in
// kPages; renaming a page there means changing its link here. This is the one page whose layout is
// `home`; the others use `page`.
constexpr std::string_view kIndex = R"md(---
title: Wendro
description: What Wendro is and where to start
layout: home
---
# Wendro

Wendro runs coding agents and shells in sessions on your own machines, and lets you reach
them from the app, the command line and other agents.

## Start here

- [Command line](cli): the `wendro` command and how it finds a daemon.
- [Sessions](sessions): start, attach, send and stop.
- [Teams](teams) and [Tasks](tasks): parallel work and schedules.
- [Reports](reports): results in one feed.
- [Troubleshooting](troubleshooting): when something does not connect.

## Machines and clusters

Each machine runs the daemon `wendrod`. Daemons linked into a cluster share sessions, teams,
tasks and reports, and forward requests to the node that owns the work.
)md";

// Names the same four servers as the MCP document of the assistant guide, in its own words. Adding
// or removing a server therefore changes two texts, as well as the count in this page's first
// sentence.
constexpr std::string_view kMcp = R"md(---
title: MCP servers
description: The Wendro tool servers for Claude Code, Codex and any MCP client
layout: page
---
# MCP servers

`wendro` runs four MCP tool servers over standard input and output.

## The servers

- `wendro mcp`: the full catalogue: notes, tasks, time, settings, agent CLIs, workspaces,
  sessions and the assistant's tools.
- `wendro agent mcp`: an agent's own context and messages.
- `wendro team mcp`: the tools of team leaders and workers.
- `wendro report mcp`: posting and listing reports.

## Registration

The daemon registers `wendro mcp` with the coding tools it finds for each allowed account.
`wendro doctor` checks the registration and `wendro doctor --fix` repairs it.

## From a shell

`wendro tool ls` lists every tool of `wendro mcp`; `wendro tool call NAME JSON` runs one.
)md";

// The description in the front matter is what the page list prints beside the slug, so it has to
// make sense without the body and fit on one line. The quotes in the examples need no escapes in a
// raw literal.
constexpr std::string_view kReports = R"md(---
title: Reports
description: Post results with text, charts, images and files to the Reports feed
layout: page
---
# Reports

The Reports feed collects results from people, scripts, scheduled tasks and agents.

## Posting

```
wendro report post --title "Nightly tests" --body "All passed" --level success
wendro report post --title "Benchmarks" --body-file results.md --attach chart.png
```

Inside a scheduled task a report links to its run by itself.

## Reading

`wendro report ls` lists the newest reports (`--unread`, `--archived`, `--query` narrow it).

## Updating

`wendro report update REPORT_ID` changes the title, body, level or tags, and
`wendro report attach REPORT_ID FILE...` adds files.
)md";

// Two code spans run over a line break, after `wendro send SESSION_ID` and after `wendro kill`.
// `docs read` prints the text unchanged, so the breaks show in a terminal, and a search of this
// source for the whole command on one line will miss them.
constexpr std::string_view kSessions = R"md(---
title: Sessions
description: Start, attach to, send to and stop sessions
layout: page
---
# Sessions

A session is a program in a terminal that the daemon keeps running: a coding agent or a
shell. It survives the client, and its output is kept.

## Starting

```
wendro new -d ~/src/app --name review     # a Claude session
wendro open --shell /bin/bash             # a shell, attached at once
```

## Watching and typing

`wendro attach SESSION_ID` streams the output; Ctrl+C detaches. `wendro send SESSION_ID
"prompt"` sends a prompt and streams the answer; `--detach` returns at once. Into an agent's
session the prompt goes to the agent as a message, kept in its transcript, and the command
prints the agent's reply and ends.

## Listing and tidying

`wendro ls` lists sessions, `wendro tag SESSION_ID TAG...` labels one and `wendro kill
SESSION_ID` ends it. `wendro export SESSION_ID` writes its whole transcript.
)md";

// The example schedules read as follows: "0 0 2 * * *" has the seconds first and means 02:00:00
// every day, and 3600 is an interval in seconds, one hour. This page does not state the field
// order or the time zone; the assistant guide's tasks document gives both, six fields in UTC.
constexpr std::string_view kTasks = R"md(---
title: Tasks
description: Scheduled commands and agents, their runs and failures
layout: page
---
# Tasks

A task runs a shell command or an agent on a schedule on one node.

## Creating

```
wendro task new --name backup --schedule "cron:0 0 2 * * *" --cmd "./backup.sh" -d /srv
wendro task new --name triage --schedule "interval:3600" --agent claude --prompt "Triage new issues"
```

Schedules are "once", "cron:<expr>" and "interval:<secs>".

## Managing

`wendro task ls`, `wendro task get TASK_ID`, `wendro task update TASK_ID`, `wendro task
pause TASK_ID` and `wendro task move TASK_ID --to-node NODE`.

## Runs and failures

Each run records its exit code and output. A failed run is posted to the Reports feed, and a
task with a failover node may run elsewhere while its own node is offline.
)md";

// The sections follow the life of a team, and the order of the last two commands matters: deleting
// the team ends its sessions, so the merge is shown first. The example waits 600 seconds, ten
// minutes, which is within the 3600 that the assistant guide allows for one call.
constexpr std::string_view kTeams = R"md(---
title: Teams
description: A leader and workers sharing one goal, with bounded results
layout: page
---
# Teams

A team is a leader and workers, each in its own session, working on one goal. Workers report
short results; the leader merges their branches.

## Creating

```
wendro team create -n demo --headless
wendro team assign TEAM_ID --prompt "Write the tests"
wendro team wait TEAM_ID --timeout 600
```

## Following the work

`wendro team ls`, `wendro team get TEAM_ID`, `wendro team roster TEAM_ID` and
`wendro team inbox` show where the work stands.

## Finishing

`wendro team merge TEAM_ID --apply` merges the workers' branches and `wendro team delete
TEAM_ID` ends every session of the team.
)md";

// Each heading names a symptom or a place to look, because a section can be requested by its
// heading; rewording one changes what `docs read --section` matches. This is the longest slug, 15
// characters, so the page list pads it with 19 spaces to reach its 34-character column.
constexpr std::string_view kTroubleshooting = R"md(---
title: Troubleshooting
description: What to check when the client cannot reach a daemon
layout: page
---
# Troubleshooting

## The client cannot connect

- `wendro daemon status` tells whether the local daemon runs.
- `wendro doctor` checks the install, the cluster and the AI setup, and `--fix` repairs what
  it can.
- A remote node needs `--host`, a token and TLS; `wendro profile add` keeps them.

## The node presented another identity

The node was reinstalled or its key changed. If you trust it, run `wendro identity forget
HOST:PORT` and connect again: the client checks the token proof and records the new key.

## A token is refused

`wendro daemon get-token` prints the local daemon's token. Inside a session the session's
own token is used, and it reaches only that session's work.

## Logs

`wendro logs daemon` prints the daemon's log; `--node ID` asks another node of the cluster.
)md";

// The command lists separate alternatives with `|`, as in `ls|read|write`. That works in running
// text; inside a Markdown table each bar would split the cell, even in a code span. The page says
// workspace while the file and git commands take PROJECT_ID, and it explains `wendro project` as
// the older name of the command.
constexpr std::string_view kWorkspaces = R"md(---
title: Workspaces
description: Folders on a node with their sessions, layouts, files and git
layout: page
---
# Workspaces

A workspace is a folder on one node with its sessions and saved layouts. (`wendro project` is
the old name of the command.)

## Managing

```
wendro workspace ls
wendro workspace new -n api -d /srv/api
wendro workspace get WORKSPACE_ID
```

## Files

`wendro file ls|read|write|mv|cp|rm PROJECT_ID PATH` works on the workspace's files; paths
that leave the folder are refused.

## Git

`wendro git status|diff|stage|commit|pull|push PROJECT_ID` runs git in the workspace as its
account.
)md";

// Nothing sorts this table when it is read, so the entries themselves must keep the slug order
// that the header promises: a page `plugins` would go between `mcp` and `reports`. A new page also
// needs the array size raised. Too small a size does not compile, but too large a size does, and
// leaves a last page with an empty slug and no text. A slug is independent of the page's title:
// `index` is titled "Wendro".
constexpr std::array<ManualPage, 11> kPages{{
    {"agents", kAgents},
    {"change-history", kChangeHistory},
    {"cli", kCli},
    {"index", kIndex},
    {"mcp", kMcp},
    {"reports", kReports},
    {"sessions", kSessions},
    {"tasks", kTasks},
    {"teams", kTeams},
    {"troubleshooting", kTroubleshooting},
    {"workspaces", kWorkspaces},
}};

}  // namespace

// Returns a view, not a copy. The table is constant and built at compile time, so the span stays
// valid for the whole run and can be taken even while other static objects are still being
// initialised. The header uses this call as the default argument of doc_pages, docs_list_text,
// docs_search and docs_read, so a caller that passes its own pages bypasses the built-in manual
// entirely.
std::span<const ManualPage> manual_pages() { return kPages; }

}  // namespace wendro::client
