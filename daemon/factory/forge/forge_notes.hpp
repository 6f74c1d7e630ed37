#pragma once
// The short note a run shows while it cannot reach its forge, in place of the errors of each
// failed step: written again at most every 600 s while the same problem lasts, and gone by
// itself once a step leaves it as it found it.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "util/timestamp.hpp"

namespace wendro::factory {

inline constexpr std::int64_t kOutageRewriteSeconds = 600;

struct RunNote {
  std::string text;
  std::optional<std::string> subject;  // what the note is about; a new subject starts a new note
  std::optional<Timestamp> at;         // when the text was last written
  bool operator==(const RunNote&) const = default;
};

// "Could not reach {host}, retrying (last tried {%Y-%m-%d %H:%M} UTC). ..."
std::string unreachable_text(std::string_view host, Timestamp now);
// A note that starts "failed to reach {GitHub|GitLab|Azure DevOps} for ".
bool is_unreachable_note(std::string_view text);

// The note after a failure: with a host, the previous note of the same subject when it is less
// than 600 s old, else the "Could not reach" text stamped now; without one, the error text and
// no stamp.
RunNote unreachable_note(const std::optional<RunNote>& previous, std::string_view subject, std::optional<std::string_view> host,
                         std::string_view error, Timestamp now);

// A note the step saw and the text to put in its place (none: no note).
struct NoteReplacement {
  std::string seen;
  std::optional<std::string> replacement;
};
// The note to keep after a step, given the note before it and the note now.
std::optional<std::string> settle_item_note(const std::optional<std::string>& before, const std::optional<std::string>& now,
                                            const std::optional<NoteReplacement>& pending);

}  // namespace wendro::factory
