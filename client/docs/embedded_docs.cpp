/*
 * Lists, searches and prints the client's manual pages. A page's raw text goes through
 * read_doc_page, which splits front matter from body, and doc_sections then cuts the body at its
 * headings. Search scores sections against the lower-cased query words, while reading picks a page
 * by slug and a section by heading. Pages are parsed anew for each command, so the commands share
 * no state.
 */
#include "client/docs/embedded_docs.hpp"

#include <algorithm>
#include <array>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "client/cli/build_settings.hpp"
#include "client/mcp/record_lookup.hpp"
#include "util/text/ascii.hpp"
#include "util/text/case_map.hpp"
#include "util/text/unicode.hpp"

namespace wendro::client {

namespace {

std::string_view trim_end(std::string_view s) {
  while (!s.empty() && text::is_ascii_space(s.back())) s.remove_suffix(1);
  return s;
}

// The lines of a text without their line breaks (a "\r" before "\n" is dropped).
std::vector<std::string_view> lines_of(std::string_view text) {
  std::vector<std::string_view> lines;
  while (!text.empty()) {
    const auto end = text.find('\n');
    std::string_view line = text.substr(0, end);
    if (line.ends_with('\r')) line.remove_suffix(1);
    lines.push_back(line);
    if (end == std::string_view::npos) break;
    text.remove_prefix(end + 1);
  }
  return lines;
}

// Reads front matter as plain lines, not as YAML. The colon must follow the key directly, so title
// does not match a line starting with titles:, and the first match wins. A missing key gives an
// empty string, which read_doc_page takes as no title.
std::string front_matter_value(const std::vector<std::string_view>& lines, std::string_view key) {
  for (auto line : lines) {
    if (!line.starts_with(key) || line.size() <= key.size() || line[key.size()] != ':') continue;
    std::string_view value = text::trim_unicode_space(line.substr(key.size() + 1));
    while (value.starts_with('"')) value.remove_prefix(1);
    while (value.ends_with('"')) value.remove_suffix(1);
    return std::string(value);
  }
  return {};
}

// A letter or digit of any script, "_" or "-": what a query word is made of. Code points
// beyond ASCII count as letters unless they are white space or general punctuation.
bool is_word_char(char32_t c) {
  if (c < 0x80) return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '-';
  if (text::is_unicode_space(c)) return false;
  if (c >= 0x2000 && c <= 0x206F) return false;  // general punctuation
  if (c >= 0x3000 && c <= 0x303F) return false;  // CJK punctuation
  if (c == 0x00A1 || c == 0x00A7 || c == 0x00AB || c == 0x00B6 || c == 0x00B7 || c == 0x00BB || c == 0x00BF)
    return false;
  return true;
}

}  // namespace

// Splits at characters that are not word characters and at bytes that do not decode, then
// lower-cases the pieces and keeps those mcp::is_search_word accepts.
std::vector<std::string> search_words(std::string_view query) {
  std::vector<std::string> pieces;
  std::string current;
  std::size_t pos = 0;
  while (pos < query.size()) {
    const std::size_t start = pos;
    auto c = text::next_code_point(query, pos);
    if (c && is_word_char(*c)) {
      current.append(query.substr(start, pos - start));
      continue;
    }
    pieces.push_back(std::move(current));
    // A moved-from string has no promised content, so it is emptied before the next word.
    current.clear();
  }
  pieces.push_back(std::move(current));
  std::vector<std::string> words;
  for (auto& p : pieces) {
    std::string w = text::unicode_lower(p);
    if (mcp::is_search_word(w)) words.push_back(std::move(w));
  }
  return words;
}

namespace {

// The search words with a word that repeats the one just before it dropped.
std::vector<std::string> query_words(std::string_view query) {
  auto words = search_words(query);
  // std::unique compares neighbours: "tls tls node" shrinks to two words, but "tls node tls" keeps
  // three, and docs_search then counts tls twice.
  words.erase(std::unique(words.begin(), words.end()), words.end());
  return words;
}

// Counts matches that do not overlap: "aa" is found twice in "aaaa". The word must not be empty,
// or the search position would stop moving.
std::size_t occurrences(std::string_view text, std::string_view word) {
  std::size_t n = 0;
  for (auto at = text.find(word); at != std::string_view::npos; at = text.find(word, at + word.size())) ++n;
  return n;
}

// The byte offset of the `chars`-th code point (the end when the text is shorter).
std::size_t byte_of_char(std::string_view s, std::size_t chars) {
  std::size_t pos = 0;
  for (std::size_t i = 0; i < chars && pos < s.size(); ++i) (void)text::next_code_point(s, pos);
  return pos;
}

std::string collapse_space(std::string_view s) {
  std::string out;
  bool space = false;
  std::size_t pos = 0;
  while (pos < s.size()) {
    const std::size_t start = pos;
    auto c = text::next_code_point(s, pos);
    if (c && text::is_unicode_space(*c)) {
      space = true;
      continue;
    }
    if (space && !out.empty()) out += ' ';
    space = false;
    out.append(s.substr(start, pos - start));
  }
  return out;
}

std::string snippet(std::string_view section_text, std::string_view lower_text, const std::vector<std::string>& words) {
  std::size_t first = std::string_view::npos;
  // npos is the largest value, so words that are not found drop out of the minimum.
  for (const auto& w : words) first = std::min(first, lower_text.find(w));
  // The offset is turned into a count of characters because lower-casing can change byte lengths,
  // and section_text is not lower-cased. A match at character 200 starts the cut at 120 and ends
  // it at 360 at the latest. With no match in the text, as when just the title matched, the cut
  // starts at the beginning.
  const std::size_t at = first == std::string_view::npos ? 0 : text::count_code_points(lower_text.substr(0, first));
  const std::size_t from = at > 80 ? at - 80 : 0;
  const std::size_t begin = byte_of_char(section_text, from);
  const std::size_t end = begin + byte_of_char(section_text.substr(begin), 240);
  const std::string cut = collapse_space(section_text.substr(begin, end - begin));
  return at > 80 ? fmt::format("...{}...", cut) : fmt::format("{}...", cut);
}

struct Hit {
  std::size_t score = 0;
  std::string slug;
  std::string title;
  std::string heading;
  std::string snippet;
};

// " /guide/setup.md " becomes "guide/setup", so a path can be given where a slug is meant.
std::string clean_page_name(std::string_view page) {
  std::string_view name = text::trim_unicode_space(page);
  while (name.ends_with(".md")) name.remove_suffix(3);
  while (name.starts_with('/')) name.remove_prefix(1);
  return std::string(name);
}

}  // namespace

DocPage read_doc_page(std::string_view slug, std::string_view text) {
  DocPage page{.slug = std::string(slug)};
  std::vector<std::string_view> front;
  std::string_view body = text;
  if (text.starts_with("---\n") || text.starts_with("---\r\n")) {
    std::string_view rest = text.substr(text.find('\n') + 1);
    std::size_t offset = 0;
    bool closed = false;
    std::vector<std::string_view> lines;
    while (offset < rest.size()) {
      const auto end = rest.find('\n', offset);
      std::string_view line = rest.substr(offset, end == std::string_view::npos ? std::string_view::npos : end - offset);
      // The offset moves past the line before the closing test, so after the break it already
      // points at the body.
      offset = end == std::string_view::npos ? rest.size() : end + 1;
      if (trim_end(line) == "---") {
        closed = true;
        break;
      }
      if (line.ends_with('\r')) line.remove_suffix(1);
      lines.push_back(line);
    }
    // Without a closing line the opening one is ordinary text: the whole page stays body and there
    // are no fields.
    if (closed) {
      front = std::move(lines);
      body = rest.substr(offset);
    }
  }
  page.body = std::string(body);
  page.description = front_matter_value(front, "description");
  for (auto line : lines_of(body)) {
    if (!line.starts_with("# ")) continue;
    page.title = std::string(text::trim_unicode_space(line.substr(2)));
    break;
  }
  if (page.title.empty()) page.title = front_matter_value(front, "title");
  if (page.title.empty()) page.title = page.slug;
  return page;
}

std::vector<DocPage> doc_pages(std::span<const ManualPage> pages) {
  std::vector<DocPage> out;
  out.reserve(pages.size());
  for (const auto& p : pages) out.push_back(read_doc_page(p.slug, p.text));
  return out;
}

std::vector<DocSection> doc_sections(std::string_view body) {
  // The first section has no heading and takes the text before the first one, so back() has an
  // element from the start.
  std::vector<DocSection> sections(1);
  bool in_code = false;
  for (auto raw : lines_of(body)) {
    const std::string_view line = trim_end(raw);
    if (line.starts_with("```")) in_code = !in_code;
    // Deeper headings such as #### stay in the section above, and a ## line inside a code fence
    // starts none.
    const bool heading = !in_code && (line.starts_with("## ") || line.starts_with("### "));
    if (heading)
      sections.push_back(
          DocSection{.heading = std::string(text::trim_unicode_space(line.substr(line.find(' ') + 1))), .text = {}});
    // The raw line is added, heading lines included, so docs_read prints the heading, and trailing
    // spaces, which mean a line break in Markdown, survive.
    sections.back().text.append(raw);
    sections.back().text += '\n';
  }
  // Drops the opening section when nothing but white space comes before the first heading; the
  // others hold at least their heading line.
  std::erase_if(sections, [](const DocSection& s) { return text::trim_unicode_space(s.text).empty(); });
  return sections;
}

std::string docs_list_text(std::span<const ManualPage> pages) {
  std::string out;
  for (const auto& p : doc_pages(pages)) out += fmt::format("{:<34} {}\n", p.slug, p.description);
  return out;
}

std::string docs_search(std::string_view query, std::size_t limit, std::span<const ManualPage> pages) {
  const auto words = query_words(query);
  std::vector<Hit> hits;
  if (!words.empty()) {
    for (const auto& page : doc_pages(pages)) {
      const std::string title = text::unicode_lower(page.title);
      const std::string description = text::unicode_lower(page.description);
      for (const auto& section : doc_sections(page.body)) {
        const std::string heading = text::unicode_lower(section.heading);
        const std::string body = text::unicode_lower(section.text);
        std::size_t matched = 0, sum = 0;
        for (const auto& w : words) {
          const std::size_t in_text = occurrences(body, w);
          const bool in_title = title.find(w) != std::string::npos || page.slug.find(w) != std::string::npos;
          const bool in_description = description.find(w) != std::string::npos;
          const bool in_heading = heading.find(w) != std::string::npos;
          // A word found in the description alone raises the sum but is no match, so it cannot
          // bring up a section by itself. A word in the title or slug matches in every section of
          // the page.
          if (in_title || in_text > 0 || in_heading) ++matched;
          sum += std::min<std::size_t>(in_text, 5) + (in_title ? 3 : 0) + (in_description ? 2 : 0) + (in_heading ? 6 : 0);
        }
        if (matched == 0) continue;
        // The number of matched words weighs most. If one of two words is found seven times in the
        // text and also in the heading, and the other nowhere, the score is 100 + 5 + 6 = 111. A
        // word adds at most 16 to the sum, so with up to six query words the sum cannot outweigh
        // one more match.
        hits.push_back(Hit{.score = 100 * matched + sum,
                           .slug = page.slug,
                           .title = page.title,
                           .heading = section.heading,
                           .snippet = snippet(section.text, body, words)});
      }
    }
  }
  if (hits.empty()) return fmt::format("No documentation matches '{}'. Try other words, or `wendro docs list`.\n", query);
  // Equal scores go by slug, and the stable sort keeps equal sections of one page in reading
  // order.
  std::stable_sort(hits.begin(), hits.end(), [](const Hit& a, const Hit& b) {
    if (a.score != b.score) return a.score > b.score;
    return a.slug < b.slug;
  });
  // A limit of 0 still gives one hit.
  hits.resize(std::min(hits.size(), std::max<std::size_t>(limit, 1)));
  std::string out;
  for (const auto& h : hits)
    out += fmt::format("[{}] {}{}\n  {}/{}\n  {}\n\n", h.slug, h.title, h.heading.empty() ? "" : " > " + h.heading,
                       cli::kDocsBaseUrl, h.slug, h.snippet);
  out += "Read one with `wendro docs read <page> [--section <heading>]`.\n";
  return out;
}

Result<std::string> docs_read(std::string_view page, std::optional<std::string_view> section,
                              std::span<const ManualPage> pages) {
  const std::string name = clean_page_name(page);
  const auto all = doc_pages(pages);
  auto found = std::find_if(all.begin(), all.end(), [&](const DocPage& p) { return p.slug == name; });
  if (found == all.end()) return failf("no documentation page '{}'. Run `wendro docs list` for the page names", name);
  std::string out = fmt::format("Source: {}/{}\n\n", cli::kDocsBaseUrl, found->slug);
  if (!section || text::trim_unicode_space(*section).empty()) return out + found->body;

  std::string_view q = text::trim_unicode_space(*section);
  while (q.starts_with('#')) q.remove_prefix(1);
  // A pasted "## Setup" becomes "setup". If just # marks were given the name is empty, which picks
  // the text before the first heading or, without such text, the first section.
  const std::string wanted = text::unicode_lower(text::trim_unicode_space(q));
  const auto sections = doc_sections(found->body);
  const DocSection* chosen = nullptr;
  // Equal headings are tried across all sections before partial ones, so asking for Install is not
  // caught by an earlier Install on Linux.
  for (const auto& s : sections)
    if (text::unicode_lower(s.heading) == wanted) {
      chosen = &s;
      break;
    }
  if (!chosen)
    for (const auto& s : sections)
      if (text::unicode_lower(s.heading).find(wanted) != std::string::npos) {
        chosen = &s;
        break;
      }
  if (!chosen) {
    std::vector<std::string_view> headings;
    for (const auto& s : sections)
      if (!s.heading.empty()) headings.push_back(s.heading);
    return failf("page '{}' has no section '{}'. Sections: {}", found->slug, wanted, fmt::join(headings, ", "));
  }
  return out + chosen->text;
}

bool is_docs_command(const cli::Matches& c) { return c.is({"docs"}); }

Result<void> run_docs(const cli::Matches& c, const Console& console) {
  if (c.is({"docs", "list"})) {
    console.print(docs_list_text());
    return {};
  }
  if (c.is({"docs", "search"})) {
    const auto terms = c.many("query");
    const std::size_t limit = std::stoull(c.one("limit").value_or("8"));
    console.print(docs_search(fmt::format("{}", fmt::join(terms, " ")), limit));
    return {};
  }
  // What is neither list nor search is handled as a read. The view passed to docs_read points into
  // this string, which has to outlive the call.
  auto section = c.one("section");
  auto text = docs_read(c.one("page").value_or(""), section ? std::optional<std::string_view>(*section) : std::nullopt);
  if (!text) return std::unexpected(std::move(text.error()));
  console.print(*text);
  return {};
}

}  // namespace wendro::client
