// Arguments of `watch-token`: mint, list and revoke the credentials of the watch API. The
// scopes and the lifetime are plain texts here; the command checks them when it runs.

#include "client/cli/args/declarations.hpp"

namespace wendro::client::cli {

void add_watch_token_builders(ArgBuilders& b) {
  b["watch-token"] = [](Command& c) {
    c.sub(command("create", "Mint a token for a watch companion. Shown once: paste it into the companion's settings")
              .arg(option("label").needed().about("A name for the token, such as the watch it is for"))
              .arg(option("scopes")
                       .many()
                       .split_at(',')
                       .def("read")
                       .about("What it may do, comma-separated: read (sessions, pending requests, terminal screens), "
                              "act (approve, interrupt), message (send text, voice), terminal (type into terminals, "
                              "which runs commands; never implied by another scope)"))
              .arg(option("expires").def("90d").about("Lifetime such as 90d, 12h or 30m, or `never`"))
              .arg(option("out").about("Write the token to this new file (owner-only, mode 0600) instead of printing "
                                       "it, so it stays out of terminal scrollback and recordings")))
        .sub(command("list", "List this node's watch tokens"))
        .sub(command("revoke", "Revoke a token by its id (from `list`); it stops working at once")
                 .arg(positional("id").needed()));
  };
}

}  // namespace wendro::client::cli
