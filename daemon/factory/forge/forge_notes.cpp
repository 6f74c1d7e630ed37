/*
 * Keeps a run's note steady during an outage. unreachable_note builds the note after a failure and
 * reuses the previous one while it is recent. settle_item_note decides after a step whether the
 * note stays, is replaced or goes.
 */
#include "daemon/factory/forge/forge_notes.hpp"

#include <fmt/format.h>

namespace wendro::factory {
namespace {

// "%Y-%m-%d %H:%M" in UTC.
std::string minute_text(Timestamp t) {
  const std::string text = t.to_rfc3339();
  return text.substr(0, 10) + " " + text.substr(11, 5);
}

}  // namespace

std::string unreachable_text(std::string_view host, Timestamp now) {
  return fmt::format(
      "Could not reach {0}, retrying (last tried {1} UTC). This is a temporary connection or service problem; the note "
      "clears once {0} answers.",
      host, minute_text(now));
}

bool is_unreachable_note(std::string_view text) {
  for (std::string_view forge : {"GitHub", "GitLab", "Azure DevOps"})
    if (text.starts_with(fmt::format("failed to reach {} for ", forge))) return true;
  return false;
}

RunNote unreachable_note(const std::optional<RunNote>& previous, std::string_view subject, std::optional<std::string_view> host,
                         std::string_view error, Timestamp now) {
  RunNote note;
  // Starting from the previous note carries over its stamp for the age test below; a new subject
  // has no stamp and is written at once.
  if (previous && previous->subject && *previous->subject == subject) note = *previous;
  else note.subject = std::string(subject);
  if (!host) {
    note.text = std::string(error);
    note.at.reset();
    return note;
  }
  // A note stamped at second 1000 is kept at 1599 and rewritten at 1600.
  if (note.at && now.seconds() - note.at->seconds() < kOutageRewriteSeconds) return note;
  note.text = unreachable_text(*host, now);
  note.at = now;
  return note;
}

std::optional<std::string> settle_item_note(const std::optional<std::string>& before, const std::optional<std::string>& now,
                                            const std::optional<NoteReplacement>& pending) {
  if (!now) return std::nullopt;
  // A note the step wrote itself wins over a pending replacement.
  if (!before || *before != *now) return now;
  if (!pending) return is_unreachable_note(*now) ? std::nullopt : now;
  // The replacement applies only while the note is still the text it was meant for.
  if (*now == pending->seen) return pending->replacement;
  return now;
}

}  // namespace wendro::factory
