/*
 * Splits a text into front matter fields and body, looks up values in those fields, and writes
 * lines and whole texts back. Parsing keeps each field's raw lines, so a field that is not edited
 * can go back through assemble_front_matter unchanged; front_matter_value interprets a raw line at
 * lookup. The functions share no state.
 */
#include "protocol/agent_config/front_matter.hpp"

#include "util/json/writer.hpp"
#include "util/text/unicode.hpp"

namespace wendro {

namespace {

bool starts_front_matter(std::string_view text) {
  return text.size() > 3 && (text.starts_with("---\n") || text.starts_with("---\r\n"));
}

// Trims the end alone: "---" followed by spaces or a carriage return still closes the front
// matter, an indented one does not.
std::string_view trim_end_space(std::string_view s) {
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r' || s.back() == '\n' ||
                        s.back() == '\f' || s.back() == '\v'))
    s.remove_suffix(1);
  return s;
}

// Characters that would make a reader take a plain value for something else when first.
bool special_first(char c) {
  static constexpr std::string_view kSpecial = " \"'-[{&*!|%>@";
  return kSpecial.find(c) != std::string_view::npos;
}

// "a:b" stays plain, but "a: b" and "a:" are quoted because a reader could see a key in them, and
// "a #b" because its end could pass for a comment.
bool writes_plain(std::string_view value) {
  return !value.empty() && !special_first(value.front()) && value.find(": ") == std::string_view::npos &&
         value.find(" #") == std::string_view::npos && value.find('\n') == std::string_view::npos &&
         value.back() != ':' && value.back() != ' ';
}

}  // namespace

FrontMatter parse_front_matter(std::string_view text) {
  FrontMatter out;
  if (!starts_front_matter(text)) {
    out.body = std::string(text);
    return out;
  }
  std::size_t pos = text.find('\n') + 1;  // past the opening line
  std::vector<FrontMatterField> fields;
  while (pos < text.size()) {
    const std::size_t nl = text.find('\n', pos);
    const std::size_t end = nl == std::string_view::npos ? text.size() : nl + 1;
    const std::string_view line = text.substr(pos, end - pos);
    pos = end;
    if (trim_end_space(line) == "---") {
      out.fields = std::move(fields);
      out.body = std::string(text.substr(pos));
      return out;
    }
    // The closing line is tested before this because it starts with a dash too. With the dash as a
    // continuation, "- a: b" below "tags:" joins that field instead of opening one named "- a".
    const bool continues = line.front() == ' ' || line.front() == '\t' || line.front() == '-';
    if (continues && !fields.empty()) {
      fields.back().raw += line;
    } else if (const std::size_t colon = line.find(':'); colon != std::string_view::npos) {
      fields.push_back({std::string(text::trim_unicode_space(line.substr(0, colon))), std::string(line)});
    } else if (!fields.empty()) {
      fields.back().raw += line;
    } else {
      fields.push_back({std::string(text::trim_unicode_space(line)), std::string(line)});
    }
  }
  // No closing line: nothing of it was front matter.
  out.body = std::string(text);
  return out;
}

std::optional<std::string> front_matter_value(std::span<const FrontMatterField> fields, std::string_view key) {
  for (const FrontMatterField& f : fields) {
    if (f.key != key) continue;
    // The first colon ends the key, so "time: 10:30" yields "10:30".
    const std::size_t colon = f.raw.find(':');
    if (colon == std::string::npos) return std::nullopt;
    std::string_view v = text::trim_unicode_space(std::string_view(f.raw).substr(colon + 1));
    // A lone quote is both first and last character; the size check keeps it as the value.
    if (v.size() >= 2 && ((v.front() == '"' && v.back() == '"') || (v.front() == '\'' && v.back() == '\'')))
      v = v.substr(1, v.size() - 2);
    // The first match decides: a later field of the same name is not consulted, even when this one
    // is empty.
    if (v.empty()) return std::nullopt;
    return std::string(v);
  }
  return std::nullopt;
}

std::string front_matter_line(std::string_view key, std::string_view value) {
  std::string out(key);
  out += ": ";
  if (writes_plain(value)) {
    out += value;
  } else {
    json::Writer w;
    w.string(value);
    out += w.str();
  }
  out += '\n';
  return out;
}

std::string assemble_front_matter(std::span<const std::string> lines, std::string_view body) {
  if (lines.empty()) return std::string(body);
  std::string out = "---\n";
  for (const std::string& line : lines) {
    out += line;
    if (!line.ends_with('\n')) out += '\n';
  }
  out += "---\n";
  out += body;
  return out;
}

}  // namespace wendro
