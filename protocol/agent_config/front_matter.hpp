#pragma once
// The front matter of a stored asset text: a "---" line, "key: value" lines and a closing
// "---" line before the body. A lenient reader (assets come from hand-edited files) and the
// small writer the coding tools' file forms share.

#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace wendro {

struct FrontMatterField {
  std::string key;
  std::string raw;  // the field's line and its continuation lines, line feeds kept
  bool operator==(const FrontMatterField&) const = default;
};

struct FrontMatter {
  std::vector<FrontMatterField> fields;  // in text order; empty without a complete front matter
  std::string body;                      // the whole text when there is no front matter
};

// Never fails: a text that does not start with "---" and a line break, or has no closing
// "---" line, is all body.
FrontMatter parse_front_matter(std::string_view text);

// The value of the first field named `key`: its text after the first ":", trimmed, with one
// pair of matching surrounding quotes dropped (no escapes read); none when missing or empty.
std::optional<std::string> front_matter_value(std::span<const FrontMatterField> fields, std::string_view key);

// "key: value\n", the value written plain when a reader takes it back as it is, else as a
// JSON string literal.
std::string front_matter_line(std::string_view key, std::string_view value);

// "---\n", the lines (each ending with a line feed), "---\n", then the body; the body alone
// when there are no lines.
std::string assemble_front_matter(std::span<const std::string> lines, std::string_view body);

}  // namespace wendro
