// Arguments of the node and local daemon commands: cluster status, node rename, the updaters,
// discovery, the local daemon's files and service, and the version.

#include "client/cli/build_settings.hpp"
#include "client/cli/args/declarations.hpp"
#include "client/cli/value_checks.hpp"

namespace wendro::client::cli {

namespace {

// The options `update` and `update-node` share.
Arg from_arg() {
  // The help names two fallbacks, but the declaration sets no default of its own, so a run without
  // the option leaves it unset. The std::string conversion is what lets the + build the text: the
  // joined literals before it are only a character array and need a string operand beside them.
  return option("from").about(
      "Remote manifest base URL, or a `*.json` manifest file used as is. Defaults to the local node's configured "
      "`[update].manifest_url`, falling back to " +
      std::string(kReleaseBaseUrl));
}
// There is no value check here, so whatever channel name an old script passes still parses. Both
// update commands add this argument; dropping it from one of them would make that command reject
// scripts that still pass it.
Arg channel_arg() {
  return option("channel").hide().about(
      "Retired release channel. Parsed so old scripts keep working, then ignored with a notice: Wendro follows one "
      "stable track");
}
// The environment variable is bound in the declaration itself, while the config fallback appears
// only in the help text. The order a user sees is therefore option, then variable, then the node's
// config, and the last step is not the parser's work.
Arg remote_token_arg() {
  return option("remote_token")
      .with_env("WENDRO_UPDATE_TOKEN", true)
      .about("Bearer token for the remote URL. Defaults to `$WENDRO_UPDATE_TOKEN`, then the local node's configured "
             "`[update].token`");
}
// Name, placeholder and release check are shared, but each caller passes its own help because the
// two commands treat older releases differently. The id `version` is also what `match_node` names
// in its conflict below, so renaming it here means renaming it there.
Arg version_arg(std::string help) {
  return option("version").value("X.Y.Z").checked(release_version_value()).about(std::move(help));
}

// Appends to the command it is given and returns nothing. It works in two steps because the `link`
// texts have to be assembled before that subcommand can be declared.
void daemon_subcommands(Command& c) {
  // Parentheses decide ownership throughout these chains: an `.arg` inside the parentheses of a
  // `.sub(...)` belongs to that subcommand, and one placed after the closing parenthesis would
  // land on the group itself. Here `--json` is thus accepted by `daemon status` and not by
  // `daemon` or `start`.
  c.sub(command("get-token", "Print the auth token from the daemon config"))
      .sub(command("get-config", "Print the full daemon config as TOML"))
      .sub(command("status", "Show daemon status: installed, version, running")
               .arg(flag("json").about("Print the wendrod service as JSON (installed, user install, state, binary, "
                                       "config) for a script or the app to parse")))
      .sub(command("start",
                    "Start the wendrod service (system or `--user` install) and wait until it runs. A system service "
                    "needs root (sudo) or administrator rights"))
      .sub(command("stop",
                   "Stop the wendrod service and wait until it has stopped. Terminal sessions keep running and are "
                   "taken up again when it starts. Needs root or administrator rights for a system service"))
      .sub(command("restart",
                   "Stop and start the wendrod service, keeping the installed version. Terminal sessions keep "
                   "running and are taken up again. Needs root or administrator rights for a system service"));
  // Used twice: alone as the short description, and as the first sentence of the long help. It
  // ends without a full stop because the long text adds its own, followed by a blank line.
  std::string link_about = "Print a one-time link that adds this node to your Wendro account, so the " +
                           std::string(kWebClientDomain) + " web client can reach it through the web relay";
  // The 10 minutes and the admin token requirement are plain help text; nothing in this
  // declaration enforces them, so they have to be kept in step with the code that does. `cloud`
  // carries a real default and has a value even when it is not given, while `node` stays unset and
  // then means the connected node.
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

// Defined outside the anonymous namespace, unlike `daemon_subcommands`, so it has external linkage
// and its name and signature must stay unique within this namespace across the program.
void node_subcommands(Command& c) {
  // One command covers reading and writing. With neither `set` nor `any` it shows the current
  // rule, `set` replaces the list, and `any` lifts the restriction. The last two contradict each
  // other, hence the conflict. `split_at` turns one argument such as `A,B` into the two values `A`
  // and `B`.
  c.sub(command("controllers", "Show or set which nodes may control a node")
            .arg(option("node").value("NODE").about("The node to read or change (UUID). Defaults to the connected node"))
            .arg(option("set")
                     .value("SET")
                     .many()
                     .split_at(',')
                     .conflicts_with("any")
                     .about("Allow only these nodes (comma-separated UUIDs). The node itself always may. A remote node "
                            "refuses a list without the connected node: change that on the node itself"))
            .arg(flag("any").about("Let every node of the cluster control it again (the default)")));
  // Shared by `zones add` and `zones rules` so both spell and split the list the same way. The
  // help is passed in because leaving the option out means different things: for `add` the new
  // zone controls itself, for `rules` no zone controls it.
  auto controlled_by = [](std::string help) {
    // The text is cut at commas before a name is looked up: `home,office` arrives as `home` and
    // `office`, so a zone whose own name holds a comma cannot be named here. The option is not
    // marked as needed, which is what lets `rules` be called with no zones at all.
    return option("controlled_by").value("ZONES").many().split_at(',').about(std::move(help));
  };
  // Zones can be given by name or id and nodes by UUID or display name, so these positionals carry
  // no UUID check; adding one would refuse the names. In `assign` the word `none` shares its
  // position with zone names and ids and arrives as ordinary text, so telling it apart is left to
  // the command that reads it.
  c.sub(command("zones", "Show or change the cluster's trust zones. Without a subcommand the zones are printed")
            .sub(command("add", "Add a zone")
                     .arg(positional("name").needed().about("The zone's name"))
                     .arg(controlled_by("The zones whose nodes may control this zone's nodes (comma-separated names). "
                                        "Defaults to the new zone itself")))
            .sub(command("remove", "Remove a zone; its nodes go back to their own controller lists")
                     .arg(positional("zone").needed().about("The zone's name or id")))
            .sub(command("rename", "Rename a zone; its rules and nodes stay")
                     .arg(positional("zone").needed().about("The zone's name or id"))
                     .arg(positional("name").needed().about("The new name")))
            .sub(command("rules", "Set which zones may control a zone's nodes")
                     .arg(positional("zone").needed().about("The zone's name or id"))
                     .arg(controlled_by("The controlling zones (comma-separated names). None given: no zone, only "
                                        "the node itself")))
            .sub(command("assign", "Put a node in a zone, or `none` to take it out")
                     .arg(positional("node").needed().about("The node's UUID or display name"))
                     .arg(positional("zone").needed().about("The zone's name or id, or `none`"))));
  // The order of the two `admit` positionals is part of the command line: node id first, identity
  // second. Neither has a value check here, so both reach the command as typed. `revoke` takes the
  // identity alone, since it acts on the key and not on a node, and it has a `yes` flag because it
  // otherwise asks first.
  c.sub(command("members",
                "List the cluster's membership records: which identity keys may hold a peer link, and who admitted "
                "or revoked them. `admit` and `revoke` change them")
            .sub(command("admit",
                         "Admit a node set up by hand (not adopted): its identity key may then hold peer links as that "
                         "node. Signed by the connected node and gossiped to every member")
                     .arg(positional("node").needed().about(
                         "The node's id (UUID), as `wendro cluster-status` or its `config.toml` shows it"))
                     .arg(positional("identity").needed().about(
                         "The node's identity, 64 hex characters (`wendro identity show` on it)")))
            .sub(command("revoke",
                         "Revoke an identity key, whichever node holds it: its links close, every member refuses it, "
                         "and the cluster token is rotated among the remaining members. Removing the node in the app "
                         "also drops its roster entry, sessions and projects")
                     .arg(positional("identity").needed().about("The identity to revoke, 64 hex characters"))
                     .arg(flag("yes").about("Revoke without asking for confirmation"))));
  // Both arguments are optional: a bare `rotate-token` replaces the token and excludes nobody.
  // `exclude` does more than skip a node, since the listed nodes lose their membership, while a
  // node that is merely offline needs no mention and picks the token up later.
  c.sub(command("rotate-token",
                "Replace the cluster token, the credential apps and the CLI use on every node. The connected node "
                "hands the new token to every connected node over its pinned link; offline nodes take it when they "
                "reconnect. Apps connected to a node keep working; devices that hold only the old token must pair "
                "again")
            .arg(option("exclude")
                     .value("EXCLUDE")
                     .many()
                     .split_at(',')
                     .about("Revoke these nodes (comma-separated UUIDs, connected or not): they leave the cluster and "
                            "must pair again"))
            .arg(flag("yes").about("Rotate without asking for confirmation")));
}

// Registers one callable per command name and runs none of them here; arguments are declared only
// when an entry is called with its Command. The lambdas capture nothing, so they do not depend on
// `b` or on this call still being alive. A key has to match the name of the command it is meant
// for.
void add_node_builders(ArgBuilders& b) {
  b["node"] = node_subcommands;
  // This entry and the three after it have empty bodies: they add no arguments or subcommands, yet
  // the names still have a builder registered.
  b["cluster-status"] = [](Command&) {};
  b["version"] = [](Command&) {};
  b["discover"] = [](Command&) {};
  b["mcp"] = [](Command&) {};
  b["rename-node"] = [](Command& c) {
    // Being needed only means that the argument must be present. `rename-node ID ""` therefore
    // parses, and the empty name is the documented way to clear the display name, so a check for
    // non-empty text would take that away.
    c.arg(positional("node_id").needed().about("Node ID (UUID) of the node to rename"))
        .arg(positional("name").needed().about("New display name for the node. An empty string (\"\") clears it"));
  };
  b["daemon"] = daemon_subcommands;
  b["clients"] = [](Command& c) {
    // There are three scopes: the connected node when nothing is given, one named node, or all
    // connected nodes. `node` and `all` pick different scopes, so they exclude each other.
    c.sub(command("ls", "List connected clients and cluster nodes")
              .arg(option("node")
                       .value("NODE")
                       .checked(uuid_value())
                       .conflicts_with("all")
                       .about("List the clients connected to this node instead of the connected one"))
              .arg(flag("all").about("List the clients of every connected node")));
  };
  b["install"] = [](Command& c) {
    // Nothing is required and no default is set in the declarations; the values in the help, such
    // as port 9178, are descriptions only. A setting left out thus stays distinguishable from one
    // that was typed, which is the distinction `non_interactive` is worded around: it fills in
    // what was not given. A changed default has to be changed in these texts too.
    c.arg(flag("non_interactive").about("Ask nothing: every setting not given takes its default"))
        .arg(option("name").about("The node's display name (default: this machine's host name)"))
        .arg(flag("json").about("Print the result as one JSON line and do not start the daemon"))
        .arg(option("port").about("The daemon's client port (default: 9178, or the next free pair)"))
        .arg(option("bind").about("The address the daemon listens on (default 0.0.0.0)"))
        .arg(flag("user").about("Install for this account only: a systemd user unit, no root needed"))
        .arg(option("user_secret").value("PASSWORD").about("Set a custom pairing password (16 to 256 characters)"))
        .arg(flag("pairing_code").about("Create a one-time pairing code without asking"))
        .arg(option("pairing_code_file")
                 .value("PATH")
                 .about("Take the pairing code from this file, which is then deleted"))
        .arg(flag("reinstall").about("Replace the config of the node already installed here (new token, cluster "
                                     "settings reset)"));
  };
  b["update"] = [](Command& c) {
    // The three shared arguments come first, then the ones whose help is particular to this
    // command. `dry_run` is declared separately in each update command because here it reports on
    // the CLI itself, and in `update-node` on the nodes.
    c.arg(from_arg())
        .arg(channel_arg())
        .arg(remote_token_arg())
        .arg(flag("dry_run").about("Verify the signed manifest and report the CLI version, its signing key and what "
                                   "an update would do, without downloading or changing anything"))
        .arg(version_arg("Install this exact release (X.Y.Z) from its own signed manifest instead of the newest one. "
                         "Only the 10 most recent releases stay published, and a release older than the running CLI "
                         "is refused"));
  };
  b["update-node"] = [](Command& c) {
    // `match_node` takes its release from a node, and `version` states one outright, so the two
    // cannot be combined. It also needs `cluster`: `--cluster` with a node name parses, the node
    // name alone is refused. Both rules refer to the other arguments by id, so those ids must be
    // renamed together with them.
    c.arg(from_arg())
        .arg(channel_arg())
        .arg(remote_token_arg())
        .arg(flag("refresh_artifacts")
                 .about("Additionally refresh the other bundled artifacts. The CLI for this node is always refreshed "
                        "even when this flag is omitted"))
        .arg(version_arg("Install this exact release (X.Y.Z) from its own signed manifest instead of the newest one. "
                         "Only the 10 most recent releases stay published. A node already ahead of it is never "
                         "downgraded"))
        .arg(flag("cluster").about("Update every outdated node of the cluster in one run (staged together, one "
                                   "restart), not only the connected node"))
        .arg(option("match_node")
                 .value("NAME")
                 .requires_arg("cluster")
                 .conflicts_with("version")
                 .about("With --cluster: roll out the release the named node runs (its display name or node id), "
                        "e.g. the one you tested first"))
        .arg(flag("dry_run").about("Verify the target manifest and show which release each node would move to, "
                                   "without asking any node to update"));
  };
}

}  // namespace wendro::client::cli
