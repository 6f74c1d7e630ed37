// Arguments of the hidden `local-node`: the node the desktop application runs itself, laid out
// under a folder, promoted to run on its own, and handed back. Paths are taken as typed.

#include "client/cli/args/declarations.hpp"
#include "client/cli/value_checks.hpp"

namespace wendro::client::cli {

// Registers a builder for the three steps in a node's life: `setup` creates or refreshes it,
// `promote` lets it run without the app, and `demote` reverses that.
void add_local_node_builders(ArgBuilders& b) {
  // The lambda captures nothing, so it does not depend on `b` staying alive.
  b["local-node"] = [](Command& c) {
    // All three commands need `dir`, so no folder is ever assumed. `port` has a default, so a
    // value is present even when the user typed none; it must not be taken as a wish to change an
    // existing config. The check refuses a port such as 70000, above the 16-bit limit of 65535.
    // `pairing_code_file` takes a path rather than the code itself, which keeps the code off the
    // command line.
    c.sub(command("setup",
                  "Write (or refresh) the app-run node under DIR: `bin/` with wendrod and this CLI, and on first setup "
                  "`config/config.toml` (loopback, standalone, managed by the app). Prints the result as JSON")
              .arg(option("dir").needed().about("The directory the app keeps its local node in"))
              .arg(option("port").def("9178").checked(u16_value()).about(
                  "Client port of a new config (an existing config keeps its own)"))
              .arg(option("pairing_code_file")
                       .about("Add the single-use pairing code in this file to the config, then delete the file, so the "
                              "app can pair with the node")))
        .sub(command("promote",
                     "Make the app-run node under DIR run without the app: drop `managed_by_app`, turn update checks on "
                     "and register the per-user autostart. Keeps its config and data. Prints the result as JSON")
                 .arg(option("dir").needed())
                 .arg(flag("network").about("Listen on every interface, so a cluster node can adopt it"))
                 .arg(option("pairing_code_file")
                          .about("Add the single-use pairing code in this file to the config, then delete the file, for "
                                 "the cluster to adopt the node with")))
        .sub(command("demote",
                     "Hand a promoted node back to the app: remove its autostart and restore the loopback, app-run "
                     "config. Refused for a cluster member")
                 .arg(option("dir").needed()));
  };
}

}  // namespace wendro::client::cli
