// Arguments of `history`: the cluster's change history through the daemon (list, show,
// restore) and the node's local config versions and pre-update databases (config,
// restore-config, restore-db), which work without a daemon.

#include "client/cli/args/declarations.hpp"
#include "client/cli/value_checks.hpp"

namespace wendro::client::cli {

namespace {

// Shared by `show` and `restore`. The UUID check refuses a malformed id while the arguments are
// parsed; whether such an entry exists is not known at this point.
Arg entry_id_arg() {
  return positional("id").needed().checked(uuid_value()).about("Entry id (from `wendro history list`)");
}
// Takes a name as well as an id, so it carries no UUID check. Left out, it has no default value,
// which lets the connected node be used.
Arg entry_node_arg() {
  return option("node").about("Node that recorded the entry (id or name); default: the connected node");
}
// Used by the three commands that work on local files: `config`, `restore-config` and
// `restore-db`.
Arg config_arg() { return option("config").about("The daemon's config.toml (default: the standard location)"); }
// For the two commands that write, `restore-config` and `restore-db`. `config` only reads and
// words its own `offline` flag accordingly. The word Required is in the help text only, as the
// flag is declared without `needed()`.
Arg offline_files_arg() { return flag("offline").about("Required: works on the files, not through the daemon"); }

}  // namespace

// Declares two families that share one parent. `list` yields the entry ids that `show` and
// `restore` take; `config --offline` yields the versions that `restore-config` and `restore-db`
// take.
void declare_history_commands(Command& history) {
  // `version` is unchecked in both restore commands, since it can be a version name, an entry id
  // or a release version. Only `restore-config` has `force`, because a running daemon may save
  // over its result; `restore-db` offers no way past its demand for a stopped daemon. `data_dir`
  // is declared twice because its help differs: `restore-config` also needs the `history.key` kept
  // there.
  history
      .sub(command("list", "List change history entries, newest first, from every node")
               .arg(option("kind").about(
                   "Only entries of this kind: config, node, project, task, chat_workspace, team, ssh_connection"))
               .arg(option("node").about("Only this node (id or name)"))
               .arg(option("limit").def("50").checked(u32_value()))
               .arg(flag("json").about("Print JSON instead of a table")))
      .sub(command("show", "Show one entry with a diff of its state before and after the change")
               .arg(entry_id_arg())
               .arg(entry_node_arg())
               .arg(flag("json").about("Print JSON (entry, before, after) instead of the diff")))
      .sub(command("restore", "Put back the state before an entry. A config restore restarts that node")
               .arg(entry_id_arg())
               .arg(entry_node_arg()))
      .sub(command("config",
                   "List this node's config versions and pre-update databases from the local files. Works without the "
                   "daemon")
               .arg(flag("offline").about("Required: reads the files, not the daemon"))
               .arg(config_arg())
               .arg(flag("json")))
      .sub(command("restore-config",
                   "Write a config version back from the local files, for when the daemon or the app cannot. Stop the "
                   "daemon first")
               .arg(positional("version").needed().about(
                   "Version name or entry id (from `wendro history config --offline`)"))
               .arg(offline_files_arg())
               .arg(config_arg())
               .arg(option("data_dir").about(
                   "The daemon's data dir, which holds history.key (default: derived from the config path)"))
               .arg(flag("include_auth_tokens")
                        .about("Also put back the admin token and cluster token of the version. Rolling them back "
                               "locks out clients and peers that use the new ones"))
               .arg(flag("force").about("Write even though a daemon is running (it may save over the restore)")))
      .sub(command("restore-db",
                   "Copy a pre-update database back (the release it was taken from). The daemon must be stopped; the "
                   "current database is kept as `data.sqlite3.before-restore`")
               .arg(positional("version").needed().about(
                   "Release version of the copy (from `wendro history config --offline`)"))
               .arg(offline_files_arg())
               .arg(config_arg())
               .arg(option("data_dir").about("The daemon's data dir (default: derived from the config path)")));
}

// Stores the function without calling it; the subcommands are declared once it is run with a
// `Command`.
void add_history_builders(ArgBuilders& b) { b["history"] = declare_history_commands; }

}  // namespace wendro::client::cli
