// Subcommands of `profile` (saved connection profiles) and `identity` (node identities this
// client has verified).

#include "client/cli/args/declarations.hpp"
#include "client/cli/value_checks.hpp"

namespace wendro::client::cli {

namespace {

void profile_subcommands(Command& c) {
  // Only the name is required, so a profile can be given with any subset of the settings. The port
  // is checked as a 16-bit number during parsing, and 70000 is refused there. `nodes` is cut at
  // commas, so `a:1,b:2` arrives as two addresses, and nothing here checks their host:port form.
  c.sub(command("add", "Add or update a named connection profile")
            .arg(positional("name").needed().about("Profile name (e.g. \"quenpa\", \"home\", \"work\")"))
            .arg(option("host").about("Daemon host address"))
            .arg(option("port").checked(u16_value()).about("Daemon port (default 9178)"))
            .arg(option("token").about("Auth token for this daemon"))
            .arg(flag("tls").about("Force TLS also when the host is loopback; other hosts always use TLS"))
            .arg(option("nodes").many().split_at(',').about(
                "Comma-separated cluster node addresses (host:port) for multi-node mode")));
  // The alias makes `ls` reach the same subcommand, as `rm` does for `remove` below; code that
  // handles the command has one name to deal with.
  c.sub(command("list", "List saved profiles").alias("ls"));
  c.sub(command("remove", "Remove a saved profile").alias("rm").arg(positional("name").needed().about("Profile name to remove")));
  c.sub(command("use", "Set the default profile (used when --profile is not specified)")
            .arg(positional("name").needed().about("Profile name to use as default")));
  // The name is optional here, unlike in `remove` and `use`, because leaving it out has a meaning
  // of its own.
  c.sub(command("show", "Show a profile's settings (token is masked)")
            .arg(positional("name").about("Profile name. Omit to show the active/default profile")));
}

void identity_subcommands(Command& c) {
  c.sub(command("show", "Print the connected node's identity and fingerprint"));
  c.sub(command("list", "List the node identities this CLI has verified (known_nodes.toml)").alias("ls"));
  // The address has to be the one that was dialed, so a node reached under two addresses is named
  // by the one in question.
  c.sub(command("forget", "Forget the recorded identity of a node, so the next connection verifies it again with your token")
            .arg(positional("address").needed().about("The address as the CLI dialed it (host:port)")));
}

}  // namespace

void add_profile_identity_builders(ArgBuilders& b) {
  b["profile"] = profile_subcommands;
  b["identity"] = identity_subcommands;
}

}  // namespace wendro::client::cli
