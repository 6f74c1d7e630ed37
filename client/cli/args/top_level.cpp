// The fifty top-level commands of `wendro`, in the order of the root's command list: their
// names, about, long about and after-help texts, hidden marks and aliases, and which of them
// hold a nested command. Their arguments come from the builders of declarations.hpp.

#include <string>
#include <vector>

#include "client/cli/build_settings.hpp"
#include "client/cli/args/declarations.hpp"

namespace wendro::client::cli {

namespace {

// The `docs` row wraps this in std::string before joining it, because a string literal and a
// string_view cannot be added with +.
constexpr std::string_view kDocsUrl = kDocsBaseUrl;
// A bare host name for prose, written out by hand and not cut from kReleaseBaseUrl, so a change of
// release service has to be made here too or the help of `update` keeps naming the old host.
constexpr std::string_view kReleaseHost = "wendro.dev";
// The backquotes are part of the value; the `cert` row adds only the parentheses around it.
constexpr std::string_view kMagicDnsName = "`<node>.<tailnet>.ts.net`";

// One row of the command table, filled by position in top_level_list. A row may stop after its
// last field that differs from the default, but the fields before that one must be written out:
// `watch-token` gives two empty strings just to reach group. group and hidden are neighbours of
// the same type, so swapping them compiles without complaint. The const char* fields point at
// literals, which outlive the row.
struct TopLevel {
  // Also the key under which the argument builder is looked up, so renaming a row without changing
  // its builder's key leaves the command unparsed.
  const char* name;
  // Written without a closing full stop, since top_level_command adds one when it opens the long
  // about with this text.
  const char* about;
  // A std::string because some rows join constants into it at run time. When it is empty,
  // top_level_command sets no long about, and render_help falls back to the about text for a
  // command that has none.
  std::string long_about;  // the paragraphs after the about text's own
  // Ends both the short and the long help. render_help adds the newline after it, so the text
  // carries none.
  const char* after_help = "";
  // Must agree with what the builder adds: `docs` is marked and its builder nests list, search and
  // read, while `guide` is unmarked and its builder adds a single positional.
  bool group = false;      // holds a nested command
  // Keeps the command out of its parent's help list and out of the names help_for_path offers
  // after an unknown word. The command's own help can still be rendered.
  bool hidden = false;
  // Must not be null, because its first character is read to see whether there is an alias. Help
  // lists print only the name, so a reader learns of `project` from the about text of `workspace`.
  const char* alias = "";
};

// Builds the rows anew on each call. Their order here is the order in which augment_commands hands
// the commands to the root.
std::vector<TopLevel> top_level_list() {
  // Long texts are split into adjacent literals, which the compiler joins with nothing between
  // them, so each piece needs its own space at the break. render_help prints the texts without
  // wrapping them; a new paragraph needs an explicit pair of newlines, as in the `profile` row.
  return {
      {"new", "Create a new Claude session"},
      {"ls", "List all sessions"},
      {"send", "Send a prompt to a session and stream the response"},
      {"attach", "Attach to a session and stream its output"},
      {"kill", "Kill a session"},
      {"cluster-status", "Show cluster status information"},
      {"adopt", "Adopt an already-running Claude Code process into the daemon",
       "If --pid is not provided, running Claude processes are discovered automatically and the user is prompted to "
       "choose one."},
      {"guide", "Print the Wendro guide for AI assistants (setup, sessions, teams, tasks, reports, MCP)",
       "The manual for an agent driving Wendro from a shell. Without a topic it prints the index; pick one topic to "
       "keep the context small, or `all` to pipe everything into an assistant at once."},
      {"docs", "Search and read the Wendro user documentation (embedded, offline)",
       "The same pages as " + std::string(kDocsUrl) + ", matching this exact build.", "", true},
      {"ps", "List running Claude processes on this machine"},
      {"version", "Show version information for this CLI and the locally installed daemon"},
      {"install", "Install and configure the wendrod daemon on this machine",
       "The `wendrod` beside this client is installed with its config and a systemd unit (a user unit with "
       "`--user`, no root needed). A wizard asks for port, bind address, auth token, display name and install "
       "folder unless `--non-interactive` is given."},
      {"local-node",
       "The node the desktop app runs itself on this computer (local mode). Used by the app; nothing is registered "
       "with the OS",
       "", "", true, true},
      {"rename-node", "Rename a cluster node (change persists permanently to config)"},
      {"update", "Pull a fresh `wendro` CLI binary and replace this binary in place",
       "Download the `wendro` CLI for this platform from the update server, check its release signature, size and "
       "SHA-256, and replace this binary in place. A version older than the running one is refused. By default "
       "fetches from " +
           std::string(kReleaseHost) +
           "; pass `--from <url>` to use an alternative manifest URL (https, or plain http only on a loopback host)."},
      {"update-node", "Ask a node to self-update from a remote manifest URL",
       "With no arguments this updates the local node, following the same `[update]` manifest URL the node already "
       "tracks. The daemon fetches the manifest, downloads the daemon and CLI binaries for its own platform, verifies "
       "both, installs or updates the CLI, and restarts. With `--refresh-artifacts`, the daemon additionally "
       "downloads the remaining artifacts in the manifest into its local staging trees.",
       "", false, false, "update-daemon"},
      {"discover", "Discover Wendro nodes on the Tailscale network"},
      {"daemon", "Manage the local wendrod daemon (read config, check status)", "", "", true},
      {"cert", "Provision a TLS certificate so the HTTPS web client can reach this node",
       "A browser served over HTTPS cannot open a plain `ws://` socket to a remote host, so the web client only "
       "connects to nodes that serve TLS (`wss://`). This issues a browser-trusted Tailscale certificate for the "
       "node's MagicDNS name (" +
           std::string(kMagicDnsName) +
           ") via `tailscale cert`, then sets `tls_cert`/`tls_key` in the local daemon config. Restart the daemon "
           "afterwards (or pass `--restart` on systemd hosts)."},
      {"open", "Open a new interactive shell terminal on the daemon",
       "Sends OpenTerminal to the daemon, then attaches to receive output. Use Ctrl+C to detach."},
      {"tag", "Set tags on a session (replaces all existing tags)", "Pass no tags to clear all tags on the session."},
      {"team", "Manage agent teams (list, inspect, delete)", "", "Agent manual: `wendro guide teams`.", true},
      {"agent", "Chat-side tooling. Currently only the agent-facing context MCP server", "", "", true},
      {"export", "Export a session's full output transcript with metadata"},
      {"logs", "Fetch diagnostic logs from the daemon, or from a connected Wendro app",
       "`wendro logs daemon` returns the daemon's own log; with `--node <id>` it forwards the request to a specific "
       "cluster peer. `wendro logs app` and `wendro logs frontend` ask a specific app client (returned by `wendro "
       "clients ls`) for its native-side log or Vue diagnostics buffer; `wendro logs perf` starts, stops or reads its "
       "performance recorder.",
       "", true},
      {"clients", "List clients currently connected to the daemon and known cluster nodes",
       "Only clients that self-identify via `Auth.client_kind` (currently the Wendro desktop/mobile app and the "
       "`wendro` CLI) are reported. The `connection_id` shown here is what you pass as `--client` to `wendro logs "
       "app|frontend|perf`. The node table shows node UUIDs for `wendro logs daemon --node <node-id>`.",
       "", true},
      {"internal",
       "Internal hooks. Used by the team-autopilot skill's Claude `Stop` hook; not intended for direct invocation", "",
       "", true},
      {"plugin", "Manage user plugins (views, hooks, agent tools and commands)", "", "", true},
      {"factory",
       "The factory board: list projects, show a board, add, edit and move cards, and the company teams", "", "",
       true},
      {"github", "GitHub accounts, and a factory account's GitHub App", "", "", true},
      {"node", "Node trust settings: which nodes may control a node, and trust zones", "", "", true},
      {"watch-token",
       "Watch tokens: the credential of the watch API (docs/watch-api.md). Minted for the connected node; a new token "
       "is printed once",
       "", "", true},
      {"workspace",
       "Manage workspaces (folders on a node with their sessions and saved layouts). `wendro project` is the old name "
       "and still works",
       "", "", true, false, "project"},
      {"history",
       "Change history of the cluster's nodes: config versions and edits or deletions of projects, tasks, workspaces, "
       "teams, SSH connections and nodes. List, show as a diff, restore; `config`, `restore-config` and `restore-db` "
       "work offline from the local files",
       "", "", true},
      {"task", "Manage scheduled tasks", "", "Agent manual: `wendro guide tasks`.", true},
      {"report",
       "Post results to the Reports feed (text, charts, images, files). Inside a scheduled task the report links to "
       "its run automatically",
       "", "Agent manual: `wendro guide reports`. MCP install: `wendro guide mcp`.", true},
      {"mcp",
       "MCP server giving any agent the user's notes and approved lessons, and a way to propose new ones. Wendro "
       "registers it with every installed tool"},
      {"doctor",
       "Check this machine's daemon install (the wendrod service, a Zaph-era zaphd node, the Zaph to Wendro cutover), "
       "the cluster as this node sees it (peers whose identity changed, stale entries left by a reinstall, mixed "
       "versions) and this node's AI setup (MCP registration, managed instructions, memory sync, backups). `--fix` "
       "repairs what it can: it starts a stopped service, upgrades a Zaph-era node in place, asks before each cluster "
       "repair, and re-runs the AI setup"},
      {"notes",
       "The Notes vault from a shell: list, search, read, write, move and delete notes (the `wendro mcp` notes tools "
       "as commands)",
       "", "", true},
      {"time",
       "Time tracking from a shell: the timer, entries with explicit times and time projects (the `wendro mcp` time "
       "tools as commands)",
       "", "", true},
      {"settings",
       "App settings from a shell: list, read, change and remove the settings every Wendro app on this cluster uses "
       "(the `wendro mcp` settings tools as commands)",
       "", "", true},
      {"agent-cli",
       "Agent CLIs on a node (Claude Code, Codex, OpenCode): show versions, update the ones that fell behind, and turn "
       "automatic updates on or off (the `wendro mcp` agent CLI tools as commands)",
       "", "", true},
      {"tool",
       "List or run any tool of the `wendro mcp` server by name, with JSON arguments: everything an agent can do, from "
       "a shell",
       "", "", true},
      {"lessons", "Lessons agents learned from corrections and failed fixes", "", "", true},
      {"agents",
       "Inspect and roll out agent instructions, skills, subagents and commands for Claude Code, Codex, Gemini CLI, "
       "opencode, Copilot and others",
       "", "", true},
      {"file", "Manage files inside a project's working directory", "", "", true},
      {"git", "Run git operations on a project's repository", "", "", true},
      {"profile", "Manage saved connection profiles",
       "Profiles store host/port/token/tls settings under a name so you don't have to pass --host/--token on every "
       "command. The active profile is chosen by --profile <name> or the WENDRO_PROFILE env var; if neither is set, "
       "the profile marked as default is used automatically, except inside a Wendro session, which always talks to "
       "the daemon that started it.\n\nExample workflow: wendro profile add quenpa --host quenpa --port 9178 --token "
       "xqv --tls wendro profile use quenpa      # set as default wendro ls                      # connects to "
       "quenpa with no extra flags",
       "", true},
      {"pairing",
       "Pairing codes: let the app or another node adopt the connected node without copying its token. Whoever uses a "
       "code gets full control of the node and the cluster",
       "Examples: wendro pairing generate              # single use, expires in 24 hours wendro pairing generate "
       "--expires 7d --reusable wendro pairing set                   # prompts for a 16+ character password wendro "
       "pairing status wendro pairing clear",
       "", true},
      {"identity",
       "Node identities: the connected node's key, and the keys this CLI has verified and remembers in "
       "known_nodes.toml",
       "", "", true},
  };
}

// Turns a row into a command in a fixed order: texts and marks, then the builder, then the group
// step. The builder receives a command whose texts are already set and could replace them, so a
// row's values stand only where its builder leaves them alone.
Command top_level_command(const TopLevel& t, const ArgBuilders& builders) {
  Command c = command(t.name, t.about);
  // The about text becomes the first paragraph. For `tag` this gives "Set tags on a session
  // (replaces all existing tags).", an empty line, then "Pass no tags to clear all tags on the
  // session."
  if (!t.long_about.empty()) c.long_about = std::string(t.about) + ".\n\n" + t.long_about;
  c.after_help = t.after_help;
  c.hidden = t.hidden;
  // Tests the first character, not the pointer: the default empty string starts with the
  // terminating zero and adds no alias, while `update-node` gets `update-daemon`.
  if (*t.alias) c.alias(t.alias);
  // Uses find because the map is const here and a missing key has to be noticed. A command without
  // a builder is marked unparsed, and with no subcommands its usage line then ends in "[ARGS]...",
  // or in "<COMMAND>" if it requires a subcommand.
  if (auto it = builders.find(c.name); it != builders.end())
    it->second(c);
  else
    c.unparsed = true;
  // Applied whether or not a builder was found, so a row marked as a group without a builder ends
  // up both unparsed and a group. By now the builder's nested commands are in place.
  if (t.group) c.group();
  return c;
}

}  // namespace

// Works in two passes: first the builders are collected by command name, then the commands are
// made from the rows. The map must be complete before the loop, because top_level_command looks
// each name up just once; a set added afterwards would leave its commands unparsed.
void augment_commands(Command& root) {
  // Needed only during this call: a builder runs at once on the command being made.
  ArgBuilders builders;
  // The order of these calls matters only if two of them set the same key, since an assignment
  // such as the one for `docs` replaces an earlier one without notice. A key that matches no row
  // is simply not looked up, so a misspelt key shows up as an unparsed command.
  add_session_builders(builders);
  add_node_builders(builders);
  add_profile_identity_builders(builders);
  add_doctor_builders(builders);
  // One call can serve several rows: this one registers both `guide` and `docs`.
  add_docs_builders(builders);
  add_project_git_builders(builders);
  add_github_builders(builders);
  add_task_builders(builders);
  add_team_builders(builders);
  add_file_builders(builders);
  add_history_builders(builders);
  add_pairing_builders(builders);
  add_logs_builders(builders);
  add_internal_builders(builders);
  // Registers under `watch-token`, hyphen included, exactly as the row spells it; the alias of a
  // row would not be found as a key.
  add_watch_token_builders(builders);
  add_report_builders(builders);
  add_shell_tool_builders(builders);
  add_agents_builders(builders);
  add_local_node_builders(builders);
  add_plugin_lessons_builders(builders);
  add_factory_builders(builders);
  // The list is a temporary that the range-for keeps alive until the loop ends, so the references
  // to its rows stay valid while each command is built and added.
  for (const auto& t : top_level_list()) root.sub(top_level_command(t, builders));
}

}  // namespace wendro::client::cli
