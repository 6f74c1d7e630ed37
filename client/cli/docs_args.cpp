// Arguments of the documentation commands: the guide for AI assistants and the embedded user
// documentation.

#include "client/cli/declarations.hpp"
#include "client/cli/value_checks.hpp"

namespace wendro::client::cli {

// Both keys must equal the names in the top-level rows, because the builders are found by name.
void add_docs_builders(ArgBuilders& b) {
  b["guide"] = [](Command& c) {
    // The topic is not marked as needed, so the command also runs without one. Each value has its
    // own help, so `--help` lists the topics line by line, while `-h` only names them in a
    // "[possible values: ...]" note.
    c.arg(positional("topic")
              .one_of({{"setup", "Connect to a daemon: profiles, tokens, env vars, TLS, clusters"},
                       {"sessions", "Start, brief and stop agent sessions without flooding your context"},
                       {"teams", "Lead a team of workers and collect bounded results"},
                       {"tasks", "Schedule commands (cron, interval, once) and read their runs"},
                       {"reports", "Post results (markdown, charts, files) to the Reports feed"},
                       {"projects", "Read/write project files and run git on any node"},
                       {"mcp", "Install Wendro MCP servers into Claude Code, Codex and other agents"},
                       {"all", "Every topic at once"}})
              .about("Section to print. Omit for the index"));
  };
  // Arguments sit on the nested commands here, not on `docs` itself, which matches the group mark
  // of its row. The query may be several words without quotes, and the limit's default is given as
  // text, in the same form as a typed value.
  b["docs"] = [](Command& c) {
    c.sub(command("list", "List every page with its one-line description"))
        .sub(command("search", "Search the docs and print the best matching sections")
                 .arg(positional("query").needed().many().about("Words to look for"))
                 .arg(option("limit").def("8").checked(u64_value()).about("Maximum results")))
        .sub(command("read", "Print a page, or one section of it")
                 .arg(positional("page").needed().about("Page slug, as `wendro docs list` shows it"))
                 .arg(option("section").about("Heading text of a single section to print")));
  };
}

}  // namespace wendro::client::cli
