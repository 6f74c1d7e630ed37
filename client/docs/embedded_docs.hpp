#pragma once
// The user manual compiled into the client, served offline: `wendro docs list|search|read` and
// the assistant's `wendro_docs_search` and `wendro_docs_read` tools. Nothing here touches the
// daemon or the network.

#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "client/cli/matches.hpp"
#include "client/console.hpp"
#include "util/error.hpp"

namespace wendro::client {

// One page of the manual as compiled in: its slug and its Markdown text (front matter first).
struct ManualPage {
  std::string_view slug;
  std::string_view text;
};
// The manual's pages, ordered by slug.
std::span<const ManualPage> manual_pages();

struct DocPage {
  std::string slug;
  std::string title;
  std::string description;
  std::string body;
};
struct DocSection {
  std::string heading;  // empty for the text before the first heading
  std::string text;     // starts with its heading line
};

// A page text split into its front matter's title and description and its body.
DocPage read_doc_page(std::string_view slug, std::string_view text);
// Every page of `pages` (the manual by default), in table order.
std::vector<DocPage> doc_pages(std::span<const ManualPage> pages = manual_pages());
// The "## " and "### " sections of a body; fenced code never starts one.
std::vector<DocSection> doc_sections(std::string_view body);

// The lower-case words of a search text that the stop-word filter keeps; "_" and "-" stay
// inside a word, every other character that is no letter or digit separates.
std::vector<std::string> search_words(std::string_view text);

// One line per page: the slug padded to 34 characters and the description.
std::string docs_list_text(std::span<const ManualPage> pages = manual_pages());
// The best matching sections for the query's words, at most `limit` (0 counts as 1).
std::string docs_search(std::string_view query, std::size_t limit, std::span<const ManualPage> pages = manual_pages());
// A whole page, or its section whose heading equals (else contains) `section`.
Result<std::string> docs_read(std::string_view page, std::optional<std::string_view> section,
                              std::span<const ManualPage> pages = manual_pages());

bool is_docs_command(const cli::Matches& c);
// `docs list`, `docs search` and `docs read`: prints the text unchanged.
Result<void> run_docs(const cli::Matches& c, const Console& console);

}  // namespace wendro::client
