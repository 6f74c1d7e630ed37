/*
 * Writes the line that ties a card to its issue and reads references back out of text. The
 * dependency search looks for each phrase in a lower-case copy of the text, then reads the list of
 * references that follows it. The helpers share a cursor into that text and move it past what they
 * accept, so a failed reference ends a list without consuming anything.
 */
#include "daemon/factory/forge/issue_refs.hpp"

#include <algorithm>
#include <array>
#include <limits>

#include <fmt/format.h>

#include "daemon/forge/core/request_helpers.hpp"
#include "util/text/ascii.hpp"

namespace wendro::factory {
namespace {

bool alnum(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'); }
bool digit(char c) { return c >= '0' && c <= '9'; }

// The cursor must not lie beyond the end of the text, since substr throws there; at the end itself
// it simply finds no match.
bool take(std::string_view text, std::size_t& pos, std::string_view word) {
  if (text.substr(pos).starts_with(word)) {
    pos += word.size();
    return true;
  }
  return false;
}

// One run of digits at `pos`; none when there are none, it is 0 or it does not fit.
std::optional<std::uint64_t> read_number(std::string_view text, std::size_t& pos) {
  const std::size_t start = pos;
  std::uint64_t n = 0;
  bool overflow = false;
  while (pos < text.size() && digit(text[pos])) {
    const auto d = static_cast<std::uint64_t>(text[pos] - '0');
    // The limit is rearranged so that the test cannot wrap: for the digit 6 the largest n allowed
    // is 1844674407370955160, and one more would pass the 64-bit maximum. The remaining digits are
    // still consumed, so the whole run is rejected and not cut short.
    if (n > (std::numeric_limits<std::uint64_t>::max() - d) / 10) overflow = true;
    else n = n * 10 + d;
    ++pos;
  }
  if (pos == start || overflow || n == 0) return std::nullopt;
  return n;
}

// "#N", or "[http[s]://][www.]{host}/{repo}/issues/N".
std::optional<std::uint64_t> read_reference(std::string_view text, std::size_t& pos, std::string_view prefix) {
  // Works on a copy of the cursor, because take and read_number may advance before a later part
  // fails.
  std::size_t p = pos;
  if (take(text, p, "#")) {
    auto n = read_number(text, p);
    if (n) pos = p;
    return n;
  }
  if (!take(text, p, "https://")) take(text, p, "http://");
  take(text, p, "www.");
  if (!take(text, p, prefix)) return std::nullopt;
  auto n = read_number(text, p);
  if (n) pos = p;
  return n;
}

}  // namespace

std::string issue_tracking_line(std::string_view repo, std::uint64_t number, std::string_view web) {
  return fmt::format("This card tracks the GitHub issue {0}#{1} ({2}/{0}/issues/{1}). End the commit message with `Fixes {0}#{1}`.",
                     repo, number, web);
}

std::optional<std::string> github_repo_from_address(std::string_view text, std::string_view host) {
  // The slash right after the host rejects longer host names that merely begin with it, as well as
  // the bare host.
  if (!text.starts_with(host) || text.substr(host.size(), 1) != "/") return std::nullopt;
  std::string_view rest = text.substr(host.size() + 1);
  if (!forge::is_valid_repo_slug(rest)) return std::nullopt;
  return std::string(rest);
}

std::vector<std::uint64_t> issue_dependency_numbers(std::string_view original, std::string_view repo, std::string_view host) {
  // Text and prefix are both lowered, so addresses and phrases match in any letter case.
  const std::string text = text::ascii_lower(original);
  const std::string prefix = fmt::format("{}/{}/issues/", text::ascii_lower(host), text::ascii_lower(repo));
  static constexpr std::array<std::string_view, 11> kPhrases{"depends on", "depend on",   "dependent on", "blocked by",
                                                             "blocked on", "waits on",    "waiting on",   "waits for",
                                                             "waiting for", "requires",   "after"};
  std::vector<std::uint64_t> out;
  // Results follow the order of the phrases before the order of the text: "after #2, blocked by
  // #1" gives 1, then 2.
  for (std::string_view phrase : kPhrases) {
    for (std::size_t at = text.find(phrase); at != std::string::npos; at = text.find(phrase, at + 1)) {
      // A letter or digit in front means the phrase is the tail of a longer word, as "after" is in
      // "thereafter".
      if (at > 0 && alnum(text[at - 1])) continue;
      std::size_t pos = at + phrase.size();
      while (pos < text.size() && (text[pos] == ' ' || text[pos] == '\t' || text[pos] == ':')) ++pos;
      // In "depends on #4, #7 and #9" the comma, the spaces and "and " are skipped in turn, giving
      // 4, 7 and 9. The first thing that is no reference, "#0" included, ends the list.
      for (;;) {
        auto n = read_reference(text, pos, prefix);
        if (!n) break;
        if (std::find(out.begin(), out.end(), *n) == out.end()) out.push_back(*n);
        while (pos < text.size() && (text[pos] == ' ' || text[pos] == '\t' || text[pos] == '&' || text[pos] == ',')) ++pos;
        if (!take(text, pos, "and ")) take(text, pos, "or ");
      }
    }
  }
  return out;
}

}  // namespace wendro::factory
