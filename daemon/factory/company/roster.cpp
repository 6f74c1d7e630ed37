/*
 * Turns roster text into a checked Roster. validate_company_roster reads the TOML into raw
 * records, passes each to check_employee, and compares ids across the employees accepted so far;
 * wake texts, repositories and backlog duties are checked on the way. Text fields are trimmed
 * before they are judged, so the stored values are the ones that passed. An optional organisation
 * runs through all of it and decides whether a `repos` entry is a repository or a folder project.
 */
#include "daemon/factory/company/roster.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

#include <fmt/format.h>

#include "protocol/company/roster.hpp"
#include "protocol/rec/toml/toml_mode.hpp"
#include "util/text/ascii.hpp"
#include "util/text/names.hpp"
#include "util/text/unicode.hpp"

namespace wendro::factory {
namespace {

std::string trimmed(std::string_view s) { return std::string(text::trim_unicode_space(s)); }

// Looks for code points below 32 and from 127 to 159. next_code_point moves `pos` forward itself,
// and a step that yields no code point is passed over, not reported.
bool has_control(std::string_view s) {
  std::size_t pos = 0;
  while (pos < s.size()) {
    auto cp = text::next_code_point(s, pos);
    if (cp && (*cp < 32 || (*cp >= 127 && *cp <= 159))) return true;
  }
  return false;
}

// Capitals are refused, so ids can be compared exactly later on. "dev-2" and "dev-" pass, "-dev"
// does not.
bool is_employee_id(std::string_view id) {
  if (id.empty() || id.size() > 32 || id[0] == '-') return false;
  for (char c : id)
    if (!((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-')) return false;
  return true;
}

// Every segment must be a real name: "roles/dev.md" passes, while "roles//dev.md", "roles/" and
// "../dev.md" fail. The ending is not looked at here, so this is looser than
// is_company_markdown_path, which the roster editor's prompt edits must also meet.
bool is_relative_role(std::string_view role) {
  if (role.empty() || role[0] == '/' || role.find('\\') != std::string_view::npos) return false;
  std::size_t start = 0;
  while (true) {
    const std::size_t slash = role.find('/', start);
    const std::string_view seg = role.substr(start, slash == std::string_view::npos ? std::string_view::npos : slash - start);
    if (seg.empty() || seg == "." || seg == "..") return false;
    if (slash == std::string_view::npos) return true;
    start = slash + 1;
  }
}

// A folder project name comes back as given, while a repository name comes back with its
// organisation in front.
Result<std::string> check_repo_entry(std::string_view entry, std::optional<std::string_view> organization) {
  if (!organization) {
    if (entry.empty() || text::count_code_points(entry) > 100 || has_control(entry))
      return failf("'{}' is not a folder project name", entry);
    return std::string(entry);
  }
  return qualify_repo_name(entry, *organization);
}

bool contains_ascii_nocase(const std::vector<std::string>& list, std::string_view s) {
  for (const std::string& held : list)
    if (text::iequals_ascii(held, s)) return true;
  return false;
}

Result<std::vector<std::string>> check_card_labels(const std::vector<std::string>& raw, std::string_view key) {
  std::vector<std::string> out;
  for (const std::string& label : raw) {
    std::string t = trimmed(label);
    // Blank and repeated labels go before the count is taken, so 22 entries of which 3 are repeats
    // still fit the limit of 20. The first spelling of a label is the one kept.
    if (t.empty() || contains_ascii_nocase(out, t)) continue;
    out.push_back(std::move(t));
  }
  if (out.size() > 20) return failf("{} names at most 20 labels", key);
  for (const std::string& label : out)
    if (text::count_code_points(label) > 50 || label.find(',') != std::string::npos || has_control(label))
      return failf("{}: '{}' is not a card label", key, label);
  return out;
}

Result<CompanyBacklogDuty> check_backlog(const RawBacklog& raw, CompanyAutonomy autonomy) {
  // Autonomy is tested before the numbers and labels, so an observing employee gets this error
  // whatever else the table holds.
  if (autonomy == CompanyAutonomy::Observe)
    return fail("an employee that only observes cannot work the backlog; give it propose or act");
  if (raw.max_cards < 1 || raw.max_cards > 20) return fail("max_cards must be 1 to 20");
  auto labels = check_card_labels(raw.labels, "labels");
  if (!labels) return std::unexpected(std::move(labels.error()));
  auto skip = check_card_labels(raw.skip_labels, "skip_labels");
  if (!skip) return std::unexpected(std::move(skip.error()));
  return CompanyBacklogDuty{raw.mode, raw.max_cards, std::move(*labels), std::move(*skip)};
}

// The error `inner` beneath "{path}: employee '{id}' {what}".
std::unexpected<Error> under_employee(Error inner, std::string_view id, std::string_view what) {
  return std::unexpected(std::move(inner).context(fmt::format("{}: employee '{}' {}", kRosterFile, id, what)));
}

Result<RosterEmployee> check_employee(const RawEmployee& raw, std::optional<std::string_view> organization) {
  RosterEmployee e;
  e.id = trimmed(raw.id);
  if (!is_employee_id(e.id))
    return failf("{}: employee id '{}' must be 1-32 characters of a-z, 0-9 and '-'", kRosterFile, e.id);
  if (e.id == "owner") return failf("{}: 'owner' is reserved", kRosterFile);
  e.role = trimmed(raw.role);
  if (!is_relative_role(e.role))
    return failf("{}: employee '{}' role '{}' must be a relative path in the company repository", kRosterFile, e.id,
                 e.role);
  // NaN compares false with everything and would pass the `<= 0` test, and infinity is above 0, so
  // both need the isfinite test.
  if (!std::isfinite(raw.daily_budget_usd) || raw.daily_budget_usd <= 0)
    return failf("{}: employee '{}' daily_budget_usd must be above 0", kRosterFile, e.id);
  if (raw.max_turns_per_day < 1)
    return failf("{}: employee '{}' max_turns_per_day must be at least 1", kRosterFile, e.id);
  if (raw.wake) {
    std::string wake = trimmed(*raw.wake);
    // A blank wake text counts as none. Otherwise the text and its parsed schedule are set
    // together, so `wake` and `wake_schedule` are either both present or both absent.
    if (!wake.empty()) {
      auto schedule = parse_wake(wake);
      if (!schedule) return under_employee(std::move(schedule.error()), e.id, "wake");
      e.wake = std::move(wake);
      e.wake_schedule = std::move(*schedule);
    }
  }
  for (const std::string& entry : raw.repos) {
    auto repo = check_repo_entry(text::trim_unicode_space(entry), organization);
    if (!repo) return under_employee(std::move(repo.error()), e.id, "repos");
    // Repeats are looked for after qualifying, so with the organisation "acme" the entries "api"
    // and "acme/api" become one.
    if (!contains_ascii_nocase(e.repos, *repo)) e.repos.push_back(std::move(*repo));
  }
  e.autonomy = raw.autonomy;
  if (raw.backlog) {
    auto duty = check_backlog(*raw.backlog, raw.autonomy);
    if (!duty) return under_employee(std::move(duty.error()), e.id, "backlog");
    e.backlog = std::move(*duty);
  }
  e.name = raw.name ? trimmed(*raw.name) : std::string();
  if (e.name.empty()) e.name = e.id;
  if (raw.model && !text::trim_unicode_space(*raw.model).empty()) e.model = trimmed(*raw.model);
  e.daily_budget_micros = usd_to_micros(raw.daily_budget_usd);
  e.max_turns_per_day = raw.max_turns_per_day;
  return e;
}

}  // namespace

// The result carries the organisation as the caller spells it: "ACME/api" checked against "acme"
// gives "acme/api". Only the first slash splits the entry, so "acme/api/x" leaves "api/x", which
// is not a single segment and fails.
Result<std::string> qualify_repo_name(std::string_view entry, std::string_view organization) {
  std::string_view name = entry;
  if (const std::size_t slash = entry.find('/'); slash != std::string_view::npos) {
    if (!text::iequals_ascii(entry.substr(0, slash), organization))
      return failf("'{}' is outside the organization {}", entry, organization);
    name = entry.substr(slash + 1);
  }
  if (text::repo_path_segments(name) != 1) return failf("'{}' is not a repository name", entry);
  return fmt::format("{}/{}", organization, name);
}

// 12.5 dollars become 12500000. The bounds are 2^63 because the largest int64 has no exact double;
// they are tested before the cast, as casting a double outside the int64 range is undefined. NaN
// would pass both tests, and check_employee refuses it before calling.
std::int64_t usd_to_micros(double usd) {
  const double micros = std::round(usd * 1'000'000.0);
  if (micros >= 9.2233720368547758e18) return std::numeric_limits<std::int64_t>::max();
  if (micros <= -9.2233720368547758e18) return std::numeric_limits<std::int64_t>::min();
  return static_cast<std::int64_t>(micros);
}

// Unknown keys are an error, so a misspelled setting is reported instead of silently falling back
// to its default.
Result<Roster> validate_company_roster(std::string_view text, std::optional<std::string_view> organization) {
  auto raw = rec::read_toml_text<RawRoster>(text, rec::TomlReadOptions{.deny_unknown = true});
  if (!raw) return std::unexpected(Error(raw.error().message).context(fmt::format("{} is not valid", kRosterFile)));
  if (raw->employee.empty()) return failf("{}: list at least one [[employee]]", kRosterFile);
  if (raw->employee.size() > kMaxEmployees) return failf("{}: at most {} employees", kRosterFile, kMaxEmployees);
  Roster roster;
  for (const RawEmployee& entry : raw->employee) {
    auto e = check_employee(entry, organization);
    if (!e) return std::unexpected(std::move(e.error()));
    // Ids must be unique because an employee's stored state is looked up by id.
    for (const RosterEmployee& earlier : roster.employees)
      if (earlier.id == e->id) return failf("{}: employee id '{}' is listed twice", kRosterFile, e->id);
    roster.employees.push_back(std::move(*e));
  }
  // Out of range is corrected here, not refused as in the other checks: 0 becomes 1 and 500
  // becomes 168.
  roster.channel_hours = std::clamp<std::uint32_t>(raw->channel_hours, 1, 168);
  return roster;
}

}  // namespace wendro::factory
