/*
 * Turns the time tools' JSON arguments into checked values, and a snapshot of entries and projects
 * into their JSON answers. A time text goes through parse_date_or_time or parse_time_text; a form
 * without an offset becomes LocalFields first and then an instant through local_instant. The
 * answers pick entries by account, sort them by start, sum the minutes that fall inside a day or
 * range, and build the rows with time_entry_row. Nothing is kept between calls: the current moment
 * comes in as `now`, so one answer measures its running entries against the same instant.
 */
#include "client/mcp/time/values.hpp"

#include <time.h>

#include <ctime>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <cstdio>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "client/mcp/tool_args.hpp"
#include "util/text/unicode.hpp"

namespace wendro::client::mcp::time_tools {

namespace {

// Members keep the order they are written in. The elements of an initializer list are const, so
// the values are copied here even when the caller moved them into the list.
json::Value obj(std::initializer_list<std::pair<const char*, json::Value>> members) {
  json::Object o;
  for (const auto& [k, v] : members) o.push_back({k, v});
  return json::Value(std::move(o));
}

// Folds A to Z alone and compares other bytes as they are, so "Büro" matches "bÜRO" in its ASCII
// letters but not in the umlaut. The result does not depend on the process locale.
bool iequal_ascii(std::string_view a, std::string_view b) {
  return std::ranges::equal(a, b, [](char x, char y) {
    auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
    return lower(x) == lower(y);
  });
}

bool running(const TimeEntry& e) { return !e.end && !e.removed; }
Timestamp end_or(const TimeEntry& e, Timestamp now) { return e.end ? *e.end : now; }

// Calendar fields as people write them: the full year and months from 1, unlike std::tm. The time
// of day defaults to zero, which makes a bare date its midnight.
struct LocalFields {
  int year, month, day, hour = 0, minute = 0, second = 0;
};

// The instant of a local date and time: the earlier of two, or none when it does not occur.
std::optional<Timestamp> local_instant(const LocalFields& f) {
  // Both readings of the clock are tried, standard and daylight time. Where clocks go back, 02:30
  // can occur twice; both readings survive the check below and the smaller instant wins.
  std::optional<std::int64_t> best;
  for (int dst : {0, 1}) {
    // mktime rewrites its argument, so each pass starts from a fresh struct.
    std::tm tm{};
    tm.tm_year = f.year - 1900, tm.tm_mon = f.month - 1, tm.tm_mday = f.day;
    tm.tm_hour = f.hour, tm.tm_min = f.minute, tm.tm_sec = f.second, tm.tm_isdst = dst;
    const std::time_t t = std::mktime(&tm);
    if (t == static_cast<std::time_t>(-1)) continue;
    std::tm back{};
    localtime_r(&t, &back);
    // mktime shifts impossible fields instead of refusing them, so the instant is turned back into
    // local fields and must give the same ones. 30 February comes back as a day in March, and
    // 02:30 in a spring gap from 02:00 to 03:00 comes back as another hour; both are dropped. This
    // is also the range check for months, days and hours that the text readers leave out.
    if (back.tm_year != f.year - 1900 || back.tm_mon != f.month - 1 || back.tm_mday != f.day || back.tm_hour != f.hour ||
        back.tm_min != f.minute || back.tm_sec != f.second)
      continue;
    if (!best || t < *best) best = t;
  }
  if (!best) return std::nullopt;
  return Timestamp(*best, 0);
}

std::string local_text(const LocalFields& f) {
  return fmt::format("{:04}-{:02}-{:02} {:02}:{:02}:{:02}", f.year, f.month, f.day, f.hour, f.minute, f.second);
}

// The whole text in one of the forms; none when it matches none.
std::optional<LocalFields> read_local(std::string_view text) {
  // sscanf needs a terminated string, which a string_view does not promise.
  const std::string s(text);
  LocalFields f{};
  char sep = 0;
  int used = 0;
  // %n stores how many characters were read and is not counted in the return value, hence 7 for
  // eight targets. Comparing it with the size refuses trailing text, such as an offset after the
  // seconds.
  if (std::sscanf(s.c_str(), "%4d-%2d-%2d%c%2d:%2d:%2d%n", &f.year, &f.month, &f.day, &sep, &f.hour, &f.minute, &f.second, &used) == 7 &&
      used == static_cast<int>(s.size()) && (sep == 'T' || sep == ' '))
    return f;
  // The failed first attempt may have filled some fields, so they are cleared before the form
  // without seconds is tried; seconds then stay 0.
  f = {};
  used = 0;
  if (std::sscanf(s.c_str(), "%4d-%2d-%2d%c%2d:%2d%n", &f.year, &f.month, &f.day, &sep, &f.hour, &f.minute, &used) == 6 &&
      used == static_cast<int>(s.size()) && (sep == 'T' || sep == ' '))
    return f;
  return std::nullopt;
}

std::optional<LocalFields> read_date(std::string_view text) {
  const std::string s(text);
  LocalFields f{};
  int used = 0;
  // The length must be exactly 10, so 2026-11-9 is not taken as a date and neither is a date
  // followed by a time.
  if (s.size() == 10 && std::sscanf(s.c_str(), "%4d-%2d-%2d%n", &f.year, &f.month, &f.day, &used) == 3 && used == 10) return f;
  return std::nullopt;
}

Result<Timestamp> resolve_local_time(const LocalFields& f) {
  if (auto t = local_instant(f)) return *t;
  return failf("{} does not exist in this machine's time zone", local_text(f));
}

}  // namespace

std::optional<ClientIdentity> current_time_identity(const Snapshot& snapshot) {
  const TimeEntry* chosen = nullptr;
  // With >=, an equal start moves the choice to the later entry in the list. The second loop runs
  // when no entry is running and does the same with updated_at. An empty snapshot leaves nothing
  // chosen and gives no identity.
  for (const auto& e : snapshot.entries)
    if (running(e) && (!chosen || e.start >= chosen->start)) chosen = &e;
  if (!chosen)
    for (const auto& e : snapshot.entries)
      if (!chosen || e.updated_at >= chosen->updated_at) chosen = &e;
  return chosen ? chosen->owner : std::nullopt;
}

bool entry_belongs_to(const TimeEntry& entry, const std::optional<ClientIdentity>& who) {
  // An owner without an account and a missing owner both become none here, so such entries match a
  // caller who has no account either.
  auto account = [](const std::optional<ClientIdentity>& i) { return i ? i->account : std::nullopt; };
  return account(entry.owner) == account(who);
}

std::optional<ClientIdentity> identity_on_this_machine(const std::optional<ClientIdentity>& who) {
  if (!who) return std::nullopt;
  ClientIdentity out = *who;
  // Cleared before the lookup so that the device of the entry's owner is not carried over when
  // neither variable is set or both are empty. The account stays, and with it the match in
  // entry_belongs_to.
  out.device.reset();
  for (const char* name : {"HOSTNAME", "COMPUTERNAME"})
    if (const char* v = std::getenv(name); v && *v) {
      out.device = v;
      break;
    }
  return out;
}

std::optional<std::string> time_text_arg(const json::Value& args, std::string_view key) {
  const json::Value* v = arg_member(args, key);
  if (!v || !v->is_string()) return std::nullopt;
  std::string t(text::trim_unicode_space(v->as_string()));
  if (t.empty()) return std::nullopt;
  return t;
}

Result<std::vector<std::string>> time_tags_arg(const json::Value& args) {
  const json::Value* v = arg_member(args, "tags");
  if (!v || v->is_null()) return std::vector<std::string>{};
  if (!v->is_array()) return fail("tags must be an array of strings");
  // The count is checked before the elements are, so a list that is too long gets this message
  // whatever it holds. Tags are then copied as given: blanks and duplicates stay.
  if (v->as_array().size() > kMaxTags) return failf("at most {} tags", kMaxTags);
  std::vector<std::string> out;
  for (const auto& t : v->as_array()) {
    if (!t.is_string()) return fail("tags must be an array of strings");
    out.push_back(t.as_string());
  }
  return out;
}

Result<std::optional<Uuid>> time_uuid_arg(const json::Value& args, std::string_view key) {
  auto text = time_text_arg(args, key);
  if (!text) return std::optional<Uuid>{};
  auto id = Uuid::parse(*text);
  // The parser's own message is kept and the argument's name is put around it as context.
  if (!id) return std::unexpected(Error(id.error().message()).context(fmt::format("{} must be a UUID", key)));
  return std::optional<Uuid>(*id);
}

Result<TimeProject> resolve_time_project(const Snapshot& snapshot, const std::string& reference) {
  // A reference that parses as a UUID is settled here and never tried as a name. This path also
  // finds archived projects, which the name search below skips.
  if (auto id = Uuid::parse(reference)) {
    for (const auto& p : snapshot.projects)
      if (p.id == *id) return p;
    return failf("no time project {}", id->to_string());
  }
  std::vector<const TimeProject*> named;
  for (const auto& p : snapshot.projects)
    if (!p.archived && iequal_ascii(p.name, reference)) named.push_back(&p);
  if (named.empty()) return failf("no time project named '{}'; wendro_timer_status lists them", reference);
  // Names need not be unique. Instead of picking one, the message lists the ids of the matches so
  // that the caller can repeat the call with one of them.
  if (named.size() > 1) {
    std::vector<std::string> ids;
    for (const auto* p : named) ids.push_back(p->id.to_string());
    return failf("{} time projects are named '{}'; pass the id instead: {}", named.size(), reference, fmt::join(ids, ", "));
  }
  return *named.front();
}

Result<std::optional<std::string>> time_color_arg(const json::Value& args) {
  auto text = time_text_arg(args, "color");
  if (!text) return std::optional<std::string>{};
  // The length test comes first, so reading the first character and starting at the second stay in
  // bounds. isxdigit needs an unsigned char value, since a negative char is undefined there.
  const bool hex = text->size() == 7 && (*text)[0] == '#' &&
                   std::all_of(text->begin() + 1, text->end(), [](char c) { return std::isxdigit(static_cast<unsigned char>(c)); });
  if (!hex) return fail("color must be a hex color such as #4f46e5");
  return text;
}

Result<Timestamp> parse_time_text(std::string_view text) {
  // RFC 3339 needs an offset or "Z"; a local form has neither.
  if (auto t = Timestamp::parse_rfc3339(text); t && text.size() > 19) return *t;
  if (auto local = read_local(text)) return resolve_local_time(*local);
  return failf("'{}' is not a time; use RFC 3339 such as 2026-11-09T09:00:00+01:00", text);
}

Result<Timestamp> parse_date_or_time(std::string_view text, bool range_end) {
  if (auto date = read_date(text)) {
    // A range end names its last day, so it moves to the midnight after it. With from 2026-11-01
    // and to 2026-11-07, the range ends at 8 November 00:00 and covers seven whole days.
    if (range_end) {
      std::tm tm{};
      tm.tm_year = date->year - 1900, tm.tm_mon = date->month - 1, tm.tm_mday = date->day + 1, tm.tm_hour = 12;
      // timegm is called for its carrying of days into months and years: 31 December 2026 is
      // passed as day 32 and read back as 1 January 2027. It works in UTC, so no local clock
      // change can disturb the step.
      if (timegm(&tm) == static_cast<std::time_t>(-1)) return fail("date out of range");
      date->year = tm.tm_year + 1900, date->month = tm.tm_mon + 1, date->day = tm.tm_mday;
    }
    return resolve_local_time(*date);
  }
  return parse_time_text(text);
}

Result<Range> resolve_time_range(const json::Value& args, Timestamp now) {
  Range r{now, now};
  if (auto to = time_text_arg(args, "to")) {
    auto t = parse_date_or_time(*to, true);
    if (!t) return std::unexpected(std::move(t.error()).context("to"));
    r.to = *t;
  }
  // The default start is a week before the resolved end, not before `now`, so `to` has to be
  // settled first. A call with neither argument gets the last seven days.
  r.from = Timestamp(r.to.seconds() - 7 * 86400, r.to.nanos());
  if (auto from = time_text_arg(args, "from")) {
    auto t = parse_date_or_time(*from, false);
    if (!t) return std::unexpected(std::move(t.error()).context("from"));
    r.from = *t;
  }
  // An empty range is refused along with a reversed one.
  if (r.from >= r.to) return fail("to must be after from");
  // A span of exactly 366 days passes; one nanosecond more does not.
  if (Timestamp(r.from.seconds() + kMaxRangeSeconds, r.from.nanos()) < r.to)
    return failf("the range is longer than {} days; list it in parts", kMaxRangeSeconds / 86400);
  return r;
}

Timestamp start_of_today(Timestamp now) {
  const std::time_t t = now.seconds();
  std::tm tm{};
  localtime_r(&t, &tm);
  // In some zones the clocks go forward at midnight, so that 00:00 does not occur on that date.
  // The fallback is then 24 hours before `now`.
  if (auto midnight = local_instant({tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday, 0, 0, 0})) return *midnight;
  return Timestamp(now.seconds() - 86400, now.nanos());
}

Result<std::pair<Timestamp, std::optional<Timestamp>>> resolve_entry_times(const json::Value& args,
                                                                            std::optional<Timestamp> start,
                                                                            std::optional<Timestamp> end, bool update) {
  // Missing and null count as not given, but another type or a blank string is an error here,
  // unlike in time_text_arg.
  auto read = [&](const char* key) -> Result<std::optional<Timestamp>> {
    const json::Value* v = arg_member(args, key);
    if (!v || v->is_null()) return std::optional<Timestamp>{};
    if (!v->is_string()) return failf("{} must be a string", key);
    auto t = parse_time_text(text::trim_unicode_space(v->as_string()));
    if (!t) return std::unexpected(std::move(t.error()));
    return std::optional<Timestamp>(*t);
  };
  auto given_start = read("start");
  if (!given_start) return std::unexpected(std::move(given_start.error()));
  // A given start replaces the one passed in, and the duration and the order check below use the
  // result.
  if (*given_start) start = *given_start;
  if (!start) return fail("start is required");
  auto given_end = read("end");
  if (!given_end) return std::unexpected(std::move(given_end.error()));
  const json::Value* d = arg_member(args, "duration_minutes");
  std::optional<Timestamp> out_end;
  if (!d || d->is_null()) {
    if (*given_end) out_end = *given_end;
    else if (update) out_end = end;
    else return fail("pass end or duration_minutes");
  } else {
    // Read integers from 0 up are unsigned; 30.0 is not a whole number here.
    if (!d->is_unsigned()) return fail("duration_minutes must be a whole number of minutes");
    // Capped before the cast so that a huge unsigned number cannot turn negative. The cap of 2^30
    // is far above kMaxDurationMinutes, so capped values still fail the next check.
    const auto minutes = static_cast<std::int64_t>(std::min<std::uint64_t>(d->as_unsigned(), std::uint64_t{1} << 30));
    if (minutes < 1 || minutes > kMaxDurationMinutes) return failf("duration_minutes must be between 1 and {}", kMaxDurationMinutes);
    if (*given_end) return fail("pass end or duration_minutes, not both");
    // Counted from the resolved start: 90 minutes from 09:00 add 5400 seconds and give 10:30.
    out_end = Timestamp(start->seconds() + minutes * 60, start->nanos());
  }
  // An entry of zero length is accepted. On an update this also catches a new start later than the
  // kept end.
  if (out_end && *out_end < *start) return fail("the entry would end before it starts");
  return std::pair{*start, out_end};
}

std::string time_text(Timestamp t) { return t.to_rfc3339(); }

std::int64_t entry_minutes(Timestamp from, Timestamp to) {
  if (to <= from) return 0;
  // The nanoseconds are part of the difference before it is cut to whole minutes: from 09:00:00.5
  // to 09:01:00.2 is 59.7 seconds and gives 0.
  const std::int64_t ns = (to.seconds() - from.seconds()) * 1'000'000'000 + (static_cast<std::int64_t>(to.nanos()) - from.nanos());
  return ns / 60'000'000'000;
}

json::Value time_entry_row(const TimeEntry& e, const std::vector<TimeProject>& projects, Timestamp now) {
  // Stays null when the entry has no project or its id is not in the list. Archived projects still
  // give their name.
  json::Value project;
  if (e.project_id)
    for (const auto& p : projects)
      if (p.id == *e.project_id) project = json::Value(p.name);
  json::Array tags;
  for (const auto& t : e.tags) tags.emplace_back(t);
  return obj({{"id", json::Value(e.id.to_string())},
              {"description", json::Value(e.description)},
              {"project", project},
              {"tags", json::Value(std::move(tags))},
              {"start", json::Value(time_text(e.start))},
              {"end", e.end ? json::Value(time_text(*e.end)) : json::Value()},
              {"minutes", json::Value::integer(entry_minutes(e.start, end_or(e, now)))}});
}

json::Value project_summaries(const std::vector<TimeProject>& projects) {
  json::Array out;
  for (const auto& p : projects)
    if (!p.archived)
      out.push_back(obj({{"id", json::Value(p.id.to_string())}, {"name", json::Value(p.name)},
                         {"client", p.client ? json::Value(*p.client) : json::Value()}}));
  return json::Value(std::move(out));
}

json::Value time_project_row(const TimeProject& p) {
  return obj({{"id", json::Value(p.id.to_string())}, {"name", json::Value(p.name)},
              {"client", p.client ? json::Value(*p.client) : json::Value()}, {"color", json::Value(p.color)},
              {"archived", json::Value(p.archived)}});
}

json::Value timer_status_result(const Snapshot& s, const std::optional<ClientIdentity>& who, Timestamp now) {
  json::Array running_list;
  for (const auto& e : s.entries)
    if (entry_belongs_to(e, who) && !e.end) running_list.push_back(time_entry_row(e, s.projects, now));
  const Timestamp today = start_of_today(now);
  std::vector<const TimeEntry*> todays;
  // An entry that began yesterday belongs to today if it reaches past midnight; one that ended
  // exactly at midnight does not.
  for (const auto& e : s.entries)
    if (entry_belongs_to(e, who) && end_or(e, now) > today) todays.push_back(&e);
  std::ranges::stable_sort(todays, [](const TimeEntry* a, const TimeEntry* b) { return a->start < b->start; });
  json::Array entries;
  std::int64_t total = 0;
  for (const auto* e : todays) {
    entries.push_back(time_entry_row(*e, s.projects, now));
    // The part before midnight is cut off: an entry from 23:00 to 01:00 shows 120 minutes in its
    // row and adds 60 here. Minutes are rounded down per entry, so two entries of 90 seconds add
    // 2, not 3.
    total += entry_minutes(std::max(e->start, today), end_or(*e, now));
  }
  return obj({{"running", json::Value(std::move(running_list))},
              {"today", obj({{"entries", json::Value(std::move(entries))}, {"total_minutes", json::Value::integer(total)}})},
              {"projects", project_summaries(s.projects)}});
}

json::Value time_entries_result(const Snapshot& listed, const std::optional<ClientIdentity>& who, Range range, Timestamp now) {
  std::vector<const TimeEntry*> matched;
  // Overlap with a half-open range: an entry that ends at `from` or starts at `to` is left out. A
  // running entry counts as ending at `now`.
  for (const auto& e : listed.entries)
    if (entry_belongs_to(e, who) && e.start < range.to && end_or(e, now) > range.from) matched.push_back(&e);
  // Sorted before the cut to kMaxListedEntries, so the rows shown are the earliest ones. Equal
  // starts keep the snapshot's order.
  std::ranges::stable_sort(matched, [](const TimeEntry* a, const TimeEntry* b) { return a->start < b->start; });
  std::int64_t total = 0;
  json::Array entries;
  for (std::size_t i = 0; i < matched.size(); ++i) {
    const TimeEntry& e = *matched[i];
    // The sum covers all matches, including those past the row limit, so total_minutes can be more
    // than the listed rows add up to.
    total += entry_minutes(std::max(e.start, range.from), std::min(end_or(e, now), range.to));
    if (i < kMaxListedEntries) entries.push_back(time_entry_row(e, listed.projects, now));
  }
  json::Value out = obj({{"from", json::Value(time_text(range.from))},
                         {"to", json::Value(time_text(range.to))},
                         {"total_minutes", json::Value::integer(total)},
                         {"entries", json::Value(std::move(entries))},
                         {"projects", project_summaries(listed.projects)}});
  if (matched.size() > kMaxListedEntries)
    out.as_object().push_back({"note", json::Value(fmt::format("{} entries in the range, the first {} shown; narrow the range for the rest",
                                                               matched.size(), kMaxListedEntries))});
  return out;
}

}  // namespace wendro::client::mcp::time_tools
