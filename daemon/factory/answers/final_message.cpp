/*
 * Turns the closing lines of an agent's final message into values. The line readers split the
 * message with answer_lines, strip leading bullets and stars, compare the line with a fixed,
 * case-sensitive prefix and clean what follows. They differ in which line wins: marker_line and
 * risk_tier search from the end, reply_marker_text takes the first match, decision_options
 * collects from the top, and owner_step_script keeps the last block that was closed.
 */
#include "daemon/factory/answers/final_message.hpp"

#include "daemon/factory/answers/text_forms.hpp"
#include "daemon/factory/log.hpp"
#include "util/text/trim_end.hpp"
#include "util/text/unicode.hpp"

namespace wendro::factory {
namespace {

// Trimmed, then bullets and bold marks removed from its start.
std::string_view prepared(std::string_view line) {
  line = text::trim_unicode_space(line);
  while (!line.empty() && (line[0] == ' ' || line[0] == '*' || line[0] == '-')) line.remove_prefix(1);
  return line;
}

// The second trim is needed for text such as "done **", where removing the stars leaves a space at
// the end.
std::string_view strip_trailing_stars(std::string_view s) {
  s = text::trim_unicode_space(s);
  while (s.ends_with('*')) s.remove_suffix(1);
  return text::trim_unicode_space(s);
}

std::string first_chars(std::string_view s, std::size_t n) {
  std::size_t pos = 0, count = 0;
  while (pos < s.size() && count < n) {
    text::next_code_point(s, pos);
    ++count;
  }
  return std::string(s.substr(0, pos));
}

std::size_t leading_backticks(std::string_view s) {
  std::size_t n = 0;
  while (n < s.size() && s[n] == '`') ++n;
  return n;
}

}  // namespace

// The search runs from the end and passes over a match with nothing after it, so an empty
// "Blocked:" at the bottom does not hide a filled one above it.
std::optional<std::string> marker_line(std::string_view message, std::string_view prefix) {
  const auto lines = answer_lines(message);
  for (auto it = lines.rbegin(); it != lines.rend(); ++it) {
    const std::string_view line = prepared(*it);
    if (!line.starts_with(prefix)) continue;
    // A bold mark that closes right after the prefix ("**Blocked:** ...") is not the value.
    std::string_view rest = text::trim_unicode_space(line.substr(prefix.size()));
    while (rest.starts_with('*')) rest.remove_prefix(1);
    rest = strip_trailing_stars(rest);
    if (!rest.empty()) return first_chars(rest, kMaxMarkerChars);
  }
  return std::nullopt;
}

// Unlike in marker_line, the first match decides: when it is empty the answer is none, even if a
// later line with the marker has text.
std::optional<std::string> reply_marker_text(std::string_view message, std::string_view marker) {
  for (std::string_view raw : answer_lines(message)) {
    const std::string_view line = prepared(raw);
    if (!line.starts_with(marker)) continue;
    // A bold mark that closes right after the marker ("**No change:** ...") is not the text.
    std::string_view rest = text::trim_unicode_space(line.substr(marker.size()));
    while (rest.starts_with('*')) rest.remove_prefix(1);
    rest = strip_trailing_stars(rest);
    if (rest.empty()) return std::nullopt;
    return first_chars(rest, kMaxMarkerChars);
  }
  return std::nullopt;
}

std::optional<FactoryTier> risk_tier(std::string_view message) {
  const auto lines = answer_lines(message);
  for (auto it = lines.rbegin(); it != lines.rend(); ++it) {
    const std::string_view line = prepared(*it);
    if (!line.starts_with("Risk:")) continue;
    const std::string_view rest = text::trim_unicode_space(line.substr(5));
    // Only the first two characters count, so "T2 (touches login)" gives '2' - '0' = 2. A line
    // such as "Risk: high" is passed over and the search goes on upwards.
    if (rest.size() >= 2 && (rest[0] == 'T' || rest[0] == 't') && rest[1] >= '0' && rest[1] <= '3')
      return static_cast<FactoryTier>(rest[1] - '0');
  }
  return std::nullopt;
}

std::optional<std::string> other_repository(std::string_view message) {
  auto value = marker_line(message, "Other repository:");
  if (!value) return std::nullopt;
  std::string_view word = *value;
  // Only the first word is the name: "`api-server`, for the client" is cut to "`api-server`," and
  // then stripped to "api-server".
  word = word.substr(0, word.find_first_of(" \t\r\n\f\v"));
  auto strip = [](char c) { return c == '`' || c == '.' || c == ','; };
  while (!word.empty() && strip(word.front())) word.remove_prefix(1);
  while (!word.empty() && strip(word.back())) word.remove_suffix(1);
  if (word.empty()) return std::nullopt;
  return std::string(word);
}

std::string no_commits_reason(std::optional<std::string_view> message) {
  const std::string collapsed = message ? one_line(*message) : std::string();
  if (collapsed.empty()) return "the agent made no commits";
  // The limit covers the agent's text alone, not the fixed words before it or the dots after it:
  // 301 characters are cut to 300, less any spaces left at the end.
  if (text::count_code_points(collapsed) <= kMaxNoCommitsChars) return "the agent made no commits: " + collapsed;
  return "the agent made no commits: " +
         std::string(text::trim_end_unicode_space(first_chars(collapsed, kMaxNoCommitsChars))) + "...";
}

std::optional<FactoryDecisionOption> parse_option_line(std::string_view line) {
  while (!line.empty() && (line[0] == ' ' || line[0] == '-' || line[0] == '*')) line.remove_prefix(1);
  if (!line.starts_with("Option:")) return std::nullopt;
  // The separator is looked for before the rest is trimmed at its start: "Option: - text" has
  // an empty label, while in "Option:-text" the hyphen belongs to the label.
  std::string_view rest = line.substr(7);
  rest = text::trim_end_unicode_space(rest);
  while (rest.ends_with('*')) rest.remove_suffix(1);
  rest = text::trim_end_unicode_space(rest);
  // For "**Option:** Keep it - no change", `rest` is "** Keep it - no change" here. The first " -
  // " splits it, and the loops below take the stars off the label, whose leading space then needs
  // the second trim.
  std::string_view label = rest, description;
  if (const std::size_t dash = rest.find(" - "); dash != std::string_view::npos) {
    label = rest.substr(0, dash);
    description = text::trim_unicode_space(rest.substr(dash + 3));
  }
  label = text::trim_unicode_space(label);
  while (label.starts_with('*')) label.remove_prefix(1);
  while (label.ends_with('*')) label.remove_suffix(1);
  label = text::trim_unicode_space(label);
  if (label.empty()) return std::nullopt;
  FactoryDecisionOption option{first_chars(label, 80), std::nullopt};
  if (!description.empty()) option.description = first_chars(description, 300);
  return option;
}

std::vector<FactoryDecisionOption> decision_options(std::string_view message) {
  std::vector<FactoryDecisionOption> options;
  for (std::string_view line : answer_lines(message)) {
    // Trimmed first, since parse_option_line skips only plain spaces, hyphens and stars at the
    // start.
    if (auto option = parse_option_line(text::trim_unicode_space(line))) options.push_back(std::move(*option));
    if (options.size() == kMaxDecisionOptions) break;
  }
  // One option leaves nothing to choose between, so it counts as none.
  if (options.size() < 2) options.clear();
  return options;
}

std::optional<std::string> owner_step_script(std::string_view message) {
  std::optional<std::string> script;
  // Holds the opening line's number of backticks. The closing line needs at least as many and
  // nothing else, so a block opened with four can contain a line of three.
  std::optional<std::size_t> fence;  // set while inside a block
  std::string block;
  bool first = true;
  for (std::string_view line : answer_lines(message)) {
    const std::string_view trimmed = text::trim_unicode_space(line);
    const std::size_t ticks = leading_backticks(trimmed);
    if (!fence) {
      if (ticks >= 3 && text::trim_unicode_space(trimmed.substr(ticks)) == "owner-step") {
        fence = ticks;
        block.clear();
        first = true;
      }
      continue;
    }
    if (ticks >= *fence && ticks == trimmed.size()) {
      script = block;
      fence.reset();
      continue;
    }
    if (!first) block.push_back('\n');
    block.append(line);
    first = false;
  }
  if (!script) return std::nullopt;
  const std::string_view trimmed = text::trim_unicode_space(*script);
  // The last closed block alone decides: if it is blank or too long, an earlier one is not used
  // instead.
  if (trimmed.empty()) return std::nullopt;
  if (text::count_code_points(trimmed) > kMaxOwnerStepScriptChars) {
    factory_log().warn("an owner step's script is too long, so it is not offered to run", {});
    return std::nullopt;
  }
  return std::string(trimmed);
}

}  // namespace wendro::factory
