// Arguments of the documentation commands: the guide for AI assistants and the embedded user
// documentation.

#include "client/cli/args/declarations.hpp"
#include "client/cli/value_checks.hpp"
#include "client/docs/guide_text.hpp"

namespace wendro::client::cli {

// Registers the builders of `guide` and `docs`; the topics `guide` accepts come from
// `guide_topics()` when its builder runs, so a topic added there needs no change here.
void add_docs_builders(ArgBuilders& b) {
  b["guide"] = [](Command& c) {
    std::vector<PossibleValue> topics;
    // Name and help are copied into strings that the argument then owns.
    for (const auto& t : guide_topics()) topics.push_back({std::string(t.name), std::string(t.help)});
    c.arg(positional("topic")
              .one_of(std::move(topics))
              .about("Section to print. Omit for the index"));
  };
  // `--limit` has its default as text, "8", the same form a typed value has; `query` takes several
  // words, so a search needs no quotes.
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
