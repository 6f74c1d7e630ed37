/*
 * Searches the text of a failed push for known phrases and picks one explanation. The checks run
 * from the most specific to the most general and the first match wins, so their order matters when
 * one output holds several of the phrases. No value means either a passing fault or a text that
 * none of the checks knows.
 */
#include "daemon/factory/mirror/push_rejection.hpp"

#include <vector>

#include <fmt/format.h>

#include "util/text/ascii.hpp"
#include "util/text/unicode.hpp"

namespace wendro::factory {
namespace {

constexpr std::size_t kLineChars = 300;

// The lines are views into the output, which must outlive them. "a\r\nb" gives "a" and "b"; a
// final newline gives one more, empty line, and empty output gives a single empty line.
std::vector<std::string_view> output_lines(std::string_view output) {
  std::vector<std::string_view> out;
  std::size_t start = 0;
  while (start <= output.size()) {
    const std::size_t end = std::min(output.find('\n', start), output.size());
    std::string_view line = output.substr(start, end - start);
    if (line.ends_with('\r')) line.remove_suffix(1);
    out.push_back(line);
    if (end == output.size()) break;
    start = end + 1;
  }
  return out;
}

// Counts code points, not bytes, so a cut does not split a multi-byte character.
std::string first_chars(std::string_view text, std::size_t n) {
  std::size_t at = 0;
  for (std::size_t i = 0; i < n && at < text.size(); ++i) text::next_code_point(text, at);
  return std::string(text.substr(0, at));
}

bool contains(std::string_view text, std::string_view part) { return text.find(part) != std::string_view::npos; }

}  // namespace

std::optional<std::string> find_output_line(std::string_view output, std::string_view lower_pattern) {
  for (const auto line : output_lines(output)) {
    const std::string_view trimmed = text::trim_unicode_space(line);
    if (contains(text::ascii_lower(trimmed), lower_pattern)) return first_chars(trimmed, kLineChars);
  }
  return std::nullopt;
}

std::optional<std::string> diagnose_push_rejection(std::string_view output) {
  const std::string lower = text::ascii_lower(output);
  // Tested before the rejected lines, which would otherwise give a vaguer answer for the same
  // output.
  if (contains(lower, "without `workflow` scope") || contains(lower, "without 'workflow' scope"))
    return std::string("the factory token needs the `workflow` scope to change workflow files");
  auto rejected = find_output_line(output, "[remote rejected]");
  // A second search is needed because "[remote rejected]" does not contain "[rejected]".
  if (!rejected) rejected = find_output_line(output, "[rejected]");
  if (rejected) {
    const std::string line = text::ascii_lower(*rejected);
    // Looked for only in the rejected line found above. A match ends the diagnosis at once,
    // without trying the checks further down.
    for (std::string_view passing : {"internal server error", "cannot lock ref", "failed to lock", "unpacker error", "timed out"})
      if (contains(line, passing)) return std::nullopt;
    for (const auto raw : output_lines(output)) {
      const std::string_view trimmed = text::trim_unicode_space(raw);
      if (!trimmed.starts_with("remote: error:")) continue;
      // 14 is the length of "remote: error:", so "remote: error: branch is protected" leaves
      // "branch is protected". The first such line with text after the prefix is the one quoted.
      const std::string_view said = text::trim_unicode_space(trimmed.substr(14));
      if (said.empty()) continue;
      return fmt::format("the remote refused it: {} ({})", *rejected, first_chars(said, kLineChars));
    }
    return fmt::format("the remote refused it: {}", *rejected);
  }
  // The search ignores case, but "denied" is tested on the line as written and must be lower case.
  // This comes before the 403 check because the line itself tells more than the bare status.
  if (auto denied = find_output_line(output, "permission to"); denied && contains(*denied, "denied"))
    return fmt::format("the factory account may not write to the repository: {}", *denied);
  if (contains(lower, "returned error: 403")) return std::string("the forge refused the factory account's access (HTTP 403)");
  if (contains(lower, "authentication failed") || contains(lower, "returned error: 401"))
    return std::string("the forge did not accept the factory account's token");
  if (contains(lower, "repository not found"))
    return std::string("the forge reports the repository as not found: it was removed or the factory account cannot see it");
  return std::nullopt;
}

// Matches git's wording with its exact case, since the output is not lower-cased here.
bool remote_ref_missing(std::string_view output) { return contains(output, "remote ref does not exist"); }

}  // namespace wendro::factory
