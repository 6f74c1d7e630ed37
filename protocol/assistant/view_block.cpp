/*
 * Builds the bounded text block that tells the assistant what the user has open. Most pieces pass
 * through clean_view_text, which strips the block's tags, collapses white space and then cuts to a
 * limit. The state text skips the collapsing, because its line breaks are kept and quoted.
 */
#include "protocol/assistant/view_block.hpp"

#include <algorithm>

#include "util/text/unicode.hpp"

namespace wendro {

namespace {

std::string remove_all(std::string text, std::string_view what) {
  for (auto at = text.find(what); at != std::string::npos; at = text.find(what, at)) text.erase(at, what.size());
  return text;
}

std::string without_tags(std::string_view text) {
  return remove_all(remove_all(std::string(text), "</wendro-view>"), "<wendro-view>");
}

// The text with every run of white space one space, none at either end.
std::string collapse_space(std::string_view text) {
  std::string out;
  // Set when white space follows some output, and written only once another character arrives;
  // this drops it at both ends. " a \n b " becomes "a b".
  bool gap = false;
  std::size_t pos = 0;
  while (pos < text.size()) {
    const std::size_t start = pos;
    const char32_t c = text::next_code_point(text, pos).value_or(U'\uFFFD');
    if (text::is_unicode_space(c)) {
      gap = !out.empty();
      continue;
    }
    if (gap) out += ' ';
    gap = false;
    // Copies the original bytes, so an undecodable sequence is kept as it came; U+FFFD serves only
    // the white space test.
    out.append(text.substr(start, pos - start));
  }
  return out;
}

}  // namespace

std::string ellipsize_chars(std::string_view text, std::size_t limit) {
  std::size_t pos = 0, count = 0;
  while (pos < text.size() && count < limit) {
    (void)text::next_code_point(text, pos);
    ++count;
  }
  // Text of exactly `limit` characters is returned whole. With limit 3, "abc" stays and "abcd"
  // becomes "abc...", so a cut result is three characters over the limit.
  if (pos >= text.size()) return std::string(text);
  return std::string(text.substr(0, pos)) + "...";
}

std::string clean_view_text(std::string_view text, std::size_t limit) {
  return ellipsize_chars(collapse_space(without_tags(text)), limit);
}

std::string render_view_block(const ViewContext& view) {
  std::string out = "<wendro-view>\n";
  out += "view: " + clean_view_text(view.title, 80) + " (" + clean_view_text(view.route, 200) + ")\n";
  out += "app: " + clean_view_text(view.app.version, 40) + " " + clean_view_text(view.app.platform, 20) + " " +
         clean_view_text(view.app.form_factor, 20);
  if (view.app.connected_node) out += ", connected to node " + clean_view_text(*view.app.connected_node, 80);
  out += "\n";
  if (!view.entities.empty()) {
    out += "selected:\n";
    for (std::size_t i = 0; i < std::min<std::size_t>(view.entities.size(), 20); ++i) {
      const auto& e = view.entities[i];
      out += "- " + clean_view_text(e.kind, 20) + " " + clean_view_text(e.id, 80) + " \"" + clean_view_text(e.label, 120) + "\"\n";
    }
  }
  if (!text::trim_unicode_space(view.details).empty()) {
    out += "state:\n";
    // Must be a named string, since `rest` and `line` are views into it. Tags go before the cut,
    // so they don't use up the 4000 characters.
    const std::string state = ellipsize_chars(without_tags(text::trim_unicode_space(view.details)), 4000);
    std::string_view rest = state;
    while (!rest.empty()) {
      const auto lf = rest.find('\n');
      std::string_view line = rest.substr(0, lf);
      // Only a carriage return that belongs to a CRLF pair is dropped: "a\r\nb" gives "> a" and ">
      // b".
      if (lf != std::string_view::npos && line.ends_with('\r')) line.remove_suffix(1);
      out += "> ";
      out += line;
      out += "\n";
      if (lf == std::string_view::npos) break;
      rest.remove_prefix(lf + 1);
    }
  }
  if (!view.commands.empty()) {
    out += "F1 commands here: ";
    for (std::size_t i = 0; i < std::min<std::size_t>(view.commands.size(), 40); ++i) {
      if (i) out += "; ";
      out += clean_view_text(view.commands[i], 80);
    }
    out += "\n";
  }
  out += "</wendro-view>";
  return out;
}

}  // namespace wendro
