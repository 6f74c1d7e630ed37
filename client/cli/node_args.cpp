// Arguments of the node and local daemon commands: cluster status, node rename, discovery, the
// local daemon's files and service, and the version.

#include "client/cli/declarations.hpp"
#include "client/cli/value_checks.hpp"

namespace wendro::client::cli {

namespace {

// The cloud service that redeems node links, and the web client it serves.
constexpr std::string_view kCloudBaseUrl = "https://wendro.dev";
// Kept apart from kCloudBaseUrl because this name only appears in the help text of `link`, while
// the base URL is the default value of `--cloud`.
constexpr std::string_view kWebClientDomain = "app.wendro.dev";

// Each sub() returns the parent command, so the chained entries become siblings under `daemon`. An
// arg() written inside the parentheses of one entry belongs to that entry alone.
void daemon_subcommands(Command& c) {
  c.sub(command("get-token", "Print the auth token from the daemon config"))
      .sub(command("get-config", "Print the full daemon config as TOML"))
      .sub(command("status", "Show daemon status: installed, version, running")
               .arg(flag("json").about("Print the wendrod service as JSON (installed, user install, state, binary, "
                                       "config) for a script or the app to parse")))
      .sub(command("start",
                    "Start the wendrod service (system or `--user` install) and wait until it runs. A system service "
                    "needs root (sudo) or administrator rights"))
      .sub(command("stop",
                   "Stop the wendrod service and wait until it has stopped. Live terminal sessions on this node end. "
                   "Needs root or administrator rights for a system service"))
      .sub(command("restart",
                   "Stop and start the wendrod service, keeping the installed version. Live terminal sessions on "
                   "this node end. Needs root or administrator rights for a system service"));
  // This sentence serves both as the short help of `link` and as the opening of its long help, so
  // it carries no final full stop; the long text adds one before its next paragraph.
  std::string link_about = "Print a one-time link that adds this node to your Wendro account, so the " +
                           std::string(kWebClientDomain) + " web client can reach it through the web relay";
  // link_about is passed by copy and must not be moved here, since the same call also builds the
  // long help from it. `--cloud` has a default, so its value is present even when nothing is
  // typed; `--node` may be absent.
  c.sub(command("link", link_about,
                link_about +
                    ".\n\nThe node signs a link claim with its Wendro Tunnel key; open the printed URL in a browser "
                    "signed in to your account within 10 minutes. Treat the URL like a password. Needs the node admin "
                    "token: --token, a saved profile, or the local daemon config (run it with sudo when the daemon is "
                    "a root service). Signed-in apps link the nodes they reach on their own; this is for nodes "
                    "reachable only through the web relay.")
            .arg(option("node").checked(uuid_value()).about("Cluster node to link instead of the connected one (UUID)"))
            .arg(option("cloud").def(std::string(kCloudBaseUrl)).about("Wendro cloud base URL that redeems the link")));
}

}  // namespace

// Each entry stores a function that fills in a Command handed to it later; no command is built
// here.
void add_node_builders(ArgBuilders& b) {
  // An empty builder adds no arguments. With no positional to take it, the parser refuses an extra
  // word as unexpected, unless the command is marked unparsed.
  b["cluster-status"] = [](Command&) {};
  b["version"] = [](Command&) {};
  b["discover"] = [](Command&) {};
  b["mcp"] = [](Command&) {};
  // The order of the two positionals is the order in which they are typed. An empty name still
  // counts as provided, so `""` passes the required check and arrives as an empty string.
  b["rename-node"] = [](Command& c) {
    c.arg(positional("node_id").needed().about("Node ID (UUID) of the node to rename"))
        .arg(positional("name").needed().about("New display name for the node. An empty string (\"\") clears it"));
  };
  b["daemon"] = daemon_subcommands;
}

}  // namespace wendro::client::cli
