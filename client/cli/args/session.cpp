// Arguments of the session commands: create, list, prompt, watch, end, adopt, open, tag and
// export sessions; and the certificate and agent tooling declared beside them.

#include "client/cli/args/declarations.hpp"
#include "client/cli/value_checks.hpp"

namespace wendro::client::cli {

namespace {

// Builds a fresh Arg on each call, so a caller can chain further without affecting the others. The
// UUID check belongs to the argument itself, so a mistyped ID is refused during parsing, before
// the command acts on it.
Arg session_arg() { return positional("session").needed().checked(uuid_value()).about("Session ID (UUID)"); }

}  // namespace

// Stores one builder per command name and runs none of them here. The lambdas capture nothing, so
// they stay valid after this function returns; each works only on the Command it is handed.
void add_session_builders(ArgBuilders& b) {
  b["new"] = [](Command& c) {
    // With the default ".", --dir has a value even when it is not typed, while an omitted --name
    // stays absent.
    c.arg(option("dir", 'd').def(".").about("Working directory for the session"))
        .arg(option("name").about("Optional session name"));
  };
  b["ls"] = [](Command&) {};
  b["send"] = [](Command& c) {
    // The prompt is a single positional without many(), so a text of several words has to reach
    // the program as one quoted shell argument.
    c.arg(session_arg())
        .arg(positional("prompt").needed().about("The prompt to send"))
        .arg(flag("detach").about(
            "Inject the prompt and return immediately without streaming the reply. Use when orchestrating: brief a "
            "session, then collect its bounded result later instead of ingesting its full transcript"));
  };
  b["attach"] = [](Command& c) { c.arg(session_arg()); };
  b["kill"] = [](Command& c) { c.arg(session_arg()); };
  b["adopt"] = [](Command& c) {
    // Neither --pid nor --dir has a parser default. Their absence has a meaning of its own: no pid
    // leads to discovery and a selection list, so a default value here would cut that path off.
    c.arg(option("pid", 'p')
              .checked(u32_value())
              .about("OS process ID of the running Claude process to adopt. If omitted, Claude processes are "
                     "discovered and listed for selection"))
        .arg(option("name").about("Optional human-readable name for the adopted session"))
        .arg(option("dir", 'd').about("Working directory to record (informational). Defaults to current directory"));
  };
  b["ps"] = [](Command&) {};
  b["open"] = [](Command& c) {
    c.arg(option("dir", 'd').def(".").about("Working directory for the terminal"))
        .arg(option("shell", 's')
                 .about("Shell or command to launch (e.g. bash, powershell, cmd, zsh). Defaults to $SHELL on Unix "
                        "or powershell.exe on Windows"))
        .arg(option("name").about("Optional name for this terminal"));
  };
  b["tag"] = [](Command& c) {
    // The first word is the session and the words after it are the tags. `tag ID a b` gives two
    // tags and `tag ID` gives none, which clears them, so this list must not be marked needed().
    c.arg(session_arg()).arg(positional("tags").value("TAG").many().about("Tags to set. Pass none to clear all tags"));
  };
  b["cert"] = [](Command& c) {
    c.arg(option("name").about("Domain to issue the cert for. Defaults to this machine's Tailscale MagicDNS name "
                               "(detected via `tailscale status`)"))
        .arg(flag("restart").about("Restart wendrod after writing the config (systemd hosts only)"))
        .arg(option("config").about(
            "Path to the daemon config to update. Defaults to the per-user config dir; pass this when wendrod runs "
            "with `--config <path>` so the cert lands in the file the daemon actually reads"));
  };
  b["agent"] = [](Command& c) {
    c.sub(command("mcp",
                  "Serve agent controls and attached cross-node context over MCP (stdio). Spawned by the daemon for "
                  "native agents; not for interactive use"));
  };
  b["export"] = [](Command& c) {
    // The default has to be one of the values listed in one_of, so change the two together.
    c.arg(session_arg())
        .arg(option("format")
                 .def("text")
                 .one_of({{"text", ""}, {"json", ""}})
                 .about("Output format: \"text\" (default) prints the transcript as-is; \"json\" prints the raw "
                        "ServerMessage::SessionExport JSON"));
  };
}

}  // namespace wendro::client::cli
