/*
 * Edits the text of a memory index and reads front matter, working on strings alone without
 * touching files. Both edits return none when there is nothing to change, which lets a caller
 * repeat them on a newer index without adding a line twice.
 */
#include "daemon/knowledge/setup/memory_index.hpp"

#include <vector>

#include <fmt/format.h>

#include "util/text/unicode.hpp"

namespace wendro::knowledge {

namespace {

// The brackets on both sides make the match cover the whole name: "](a.md)" is not found in
// "](aa.md)".
std::string link_marker(std::string_view name) { return fmt::format("]({})", name); }

// Gives at least one line, and a final newline adds an empty one: "a\n" gives "a" and "".
std::vector<std::string_view> lines_of(std::string_view text) {
  std::vector<std::string_view> out;
  for (;;) {
    const std::size_t end = text.find('\n');
    std::string_view line = text.substr(0, end);
    if (line.ends_with('\r')) line.remove_suffix(1);
    out.push_back(line);
    if (end == std::string_view::npos) return out;
    text.remove_prefix(end + 1);
  }
}

}  // namespace

// The result is a view into `text`, so it must not outlive it.
std::optional<std::string_view> front_matter_value(std::string_view text, std::string_view key) {
  if (text.size() <= 2 || !text.starts_with("---")) return std::nullopt;
  std::string_view rest = text.substr(3);
  const std::size_t close = rest.find("\n---");
  if (close == std::string_view::npos) return std::nullopt;
  for (std::string_view line : lines_of(rest.substr(0, close))) {
    line = text::trim_unicode_space(line);
    // The colon must follow the key at once, so "name" does not match "names: x". The first match
    // decides, even when its value is empty.
    if (!line.starts_with(key) || line.substr(key.size()).substr(0, 1) != ":") continue;
    std::string_view value = text::trim_unicode_space(line.substr(key.size() + 1));
    if (value.empty()) return std::nullopt;
    return value;
  }
  return std::nullopt;
}

// Without a name in the front matter, "a.md" gives "- [a](a.md)". Line ends at the end of the
// index are dropped first, so no blank line comes before the new one.
std::optional<std::string> index_add_line(std::string_view index, std::string_view name, std::string_view memory_text) {
  if (index.find(link_marker(name)) != std::string_view::npos) return std::nullopt;
  std::string title;
  if (auto from_front = front_matter_value(memory_text, "name")) {
    title = std::string(*from_front);
  } else {
    std::string_view bare = name;
    while (bare.ends_with(".md")) bare.remove_suffix(3);
    title = std::string(bare);
  }
  const auto description = front_matter_value(memory_text, "description");
  const std::string line = description ? fmt::format("- [{}]({}) - {}", title, name, *description)
                                       : fmt::format("- [{}]({})", title, name);
  while (!index.empty() && (index.back() == '\r' || index.back() == '\n')) index.remove_suffix(1);
  if (index.empty()) return line + "\n";
  return fmt::format("{}\n{}\n", index, line);
}

// Drops every line that holds the link, whatever else is on it. The rest is joined with plain
// newlines, so CRLF ends are lost, and an index with no other line becomes "\n".
std::optional<std::string> index_remove_line(std::string_view index, std::string_view name) {
  const std::string marker = link_marker(name);
  if (index.find(marker) == std::string_view::npos) return std::nullopt;
  std::string out;
  bool first = true;
  for (std::string_view line : lines_of(index)) {
    if (line.find(marker) != std::string_view::npos) continue;
    if (!first) out += '\n';
    out += line;
    first = false;
  }
  while (!out.empty() && (out.back() == ' ' || out.back() == '\t' || out.back() == '\n' || out.back() == '\r')) out.pop_back();
  return out + "\n";
}

}  // namespace wendro::knowledge
