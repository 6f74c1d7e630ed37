#pragma once
// What the time tools share: the snapshot of the last 30 days with the identity they act for,
// the readers of their arguments and times (local times in this machine's time zone), and the
// JSON forms of entries and projects in their answers.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "protocol/node/client_identity.hpp"
#include "protocol/time/time_entry.hpp"
#include "util/error.hpp"
#include "util/json/value.hpp"
#include "util/timestamp.hpp"

namespace wendro::client::mcp::time_tools {

struct Snapshot {
  std::vector<TimeProject> projects;  // not removed, in the reply's order
  std::vector<TimeEntry> entries;     // not removed, in the reply's order
};

struct Range {
  Timestamp from, to;
};

inline constexpr std::int64_t kMaxRangeSeconds = 366 * 86400;
inline constexpr std::size_t kMaxListedEntries = 500;
inline constexpr std::size_t kMaxTags = 20;
inline constexpr std::int64_t kMaxDurationMinutes = 10080;
inline constexpr const char* kDefaultProjectColor = "#4f46e5";

// The latest running entry's owner, else the latest updated entry's; ties to the later one.
std::optional<ClientIdentity> current_time_identity(const Snapshot& snapshot);
// Only `account` is compared; none on both sides is equal.
bool entry_belongs_to(const TimeEntry& entry, const std::optional<ClientIdentity>& who);
// The identity with this machine's name as its device (HOSTNAME, then COMPUTERNAME).
std::optional<ClientIdentity> identity_on_this_machine(const std::optional<ClientIdentity>& who);

// Arguments. A trimmed text: a string not blank after trimming; anything else is absent.
std::optional<std::string> time_text_arg(const json::Value& args, std::string_view key);
// "at most 20 tags", "tags must be an array of strings"; none for missing or null.
Result<std::vector<std::string>> time_tags_arg(const json::Value& args);
// "{} must be a UUID" over the reader's message.
Result<std::optional<Uuid>> time_uuid_arg(const json::Value& args, std::string_view key);
// A UUID names any snapshot project; a name the live, unarchived ones, without ASCII case.
Result<TimeProject> resolve_time_project(const Snapshot& snapshot, const std::string& reference);
// "color must be a hex color such as #4f46e5"; none for missing, blank or not a string.
Result<std::optional<std::string>> time_color_arg(const json::Value& args);

// RFC 3339 with an offset, else a local "%Y-%m-%d[T ]%H:%M[:%S]".
Result<Timestamp> parse_time_text(std::string_view text);
// A bare date is its local midnight (as a range end: the next day's).
Result<Timestamp> parse_date_or_time(std::string_view text, bool range_end);
Result<Range> resolve_time_range(const json::Value& args, Timestamp now);
// The local midnight of `now`'s date, else now less a day.
Timestamp start_of_today(Timestamp now);
// start, then an end (or none for a running entry): "start is required", "pass end or
// duration_minutes", and the other argument messages.
Result<std::pair<Timestamp, std::optional<Timestamp>>> resolve_entry_times(const json::Value& args,
                                                                            std::optional<Timestamp> start,
                                                                            std::optional<Timestamp> end, bool update);

// Answers.
std::string time_text(Timestamp t);
json::Value time_entry_row(const TimeEntry& entry, const std::vector<TimeProject>& projects, Timestamp now);
// {"id", "name", "client"} of each unarchived project.
json::Value project_summaries(const std::vector<TimeProject>& projects);
json::Value time_project_row(const TimeProject& project);
// Whole minutes from `from` to `to`, 0 when negative.
std::int64_t entry_minutes(Timestamp from, Timestamp to);
json::Value timer_status_result(const Snapshot& snapshot, const std::optional<ClientIdentity>& who, Timestamp now);
json::Value time_entries_result(const Snapshot& listed, const std::optional<ClientIdentity>& who, Range range, Timestamp now);

}  // namespace wendro::client::mcp::time_tools
