/*
 * Turns lists of JSON feedback into dated text entries and appends them to the caller's vector.
 * The collector filters by author and time, then asks the renderer passed to it for the text; the
 * two functions at the end have the shape of such renderers. Both sides read through helpers that
 * give null or an empty string for a missing or mistyped member, so a malformed element is skipped
 * or shortened.
 */
#include "daemon/forge/github/api/review_feedback.hpp"

#include "util/text/ascii.hpp"
#include "util/text/unicode.hpp"

namespace wendro::forge {

namespace {

const json::Value* member(const json::Value& v, std::string_view key) { return v.is_object() ? v.find(key) : nullptr; }

std::string text_member(const json::Value& v, std::string_view key) {
  const json::Value* m = member(v, key);
  return m && m->is_string() ? m->as_string() : std::string();
}

}  // namespace

void collect_new_forge_comments(const json::Value& list, std::string_view time_member,
                                const std::optional<std::string>& skip_login, const std::optional<Timestamp>& cursor,
                                std::vector<FeedbackEntry>& out, const FeedbackRenderer& render) {
  if (!list.is_array()) return;
  for (const json::Value& element : list.as_array()) {
    const json::Value* user = member(element, "user");
    const std::string author = user ? text_member(*user, "login") : std::string();
    // Without a user or login the author is empty, and the entry is still kept, reading ": text".
    if (skip_login && text::iequals_ascii(*skip_login, author)) continue;
    const json::Value* time = member(element, time_member);
    if (!time || !time->is_string()) continue;
    auto at = Timestamp::parse_rfc3339(time->as_string());
    if (!at) continue;
    // Strictly later: with a cursor of 10:00:00, an element of 10:00:00 is dropped and one of
    // 10:00:01 kept.
    if (cursor && !(*cursor < *at)) continue;
    std::string text = render(element);
    // Trimming is only the test for blankness; the entry stores the text as rendered.
    if (text::trim_unicode_space(text).empty()) continue;
    out.push_back({*at, author + ": " + text});
  }
}

std::string render_comment_body(const json::Value& element) {
  return std::string(text::trim_unicode_space(text_member(element, "body")));
}

std::string render_review_comment(const json::Value& element) {
  const json::Value* path = member(element, "path");
  std::string out = path && path->is_string() ? path->as_string() : std::string("?");
  // A "line" that is there but null is a comment on a line that no longer exists: no suffix.
  const json::Value* line = member(element, "line");
  // Only an absent "line" falls back: path a.cpp with "original_line" 12 gives "a.cpp:12: " and
  // the body.
  if (!line) line = member(element, "original_line");
  if (line && line->is_unsigned()) out += ":" + std::to_string(line->as_unsigned());
  return out + ": " + render_comment_body(element);
}

}  // namespace wendro::forge
