/*
 * Writes a roster edit as roster text and prepares the lists that go into it. render_roster cleans
 * each employee's fields, turns them into the raw records the reader uses, puts the fixed header
 * in front of the TOML and runs the whole text through validate_company_roster. merge_team_roster
 * is a separate step on the employee list, for an edit that shows only part of a team. Whether an
 * organisation is given decides both the header and how `repos` entries are shortened.
 */
#include "daemon/factory/company/roster_text.hpp"

#include "daemon/factory/company/roster.hpp"
#include "protocol/company/roster.hpp"
#include "protocol/rec/toml/toml_mode.hpp"
#include "util/text/ascii.hpp"
#include "util/text/unicode.hpp"

namespace wendro::factory {
namespace {

// Both headers end with these lines. Each line of a header must start with '#', or the TOML reader
// would take it for content.
constexpr std::string_view kBacklogLines =
    "# [employee.backlog] (optional): mode = \"refine\" rewrites vague Backlog cards\n"
    "# into buildable briefs, \"promote\" also moves ready ones to Ready; max_cards\n"
    "# per turn (default 3), labels = only these, skip_labels = never these.\n";

// A field left blank is treated like one that was never set.
std::optional<std::string> non_empty_trimmed(const std::optional<std::string>& s) {
  if (!s) return std::nullopt;
  std::string t(text::trim_unicode_space(*s));
  if (t.empty()) return std::nullopt;
  return t;
}

}  // namespace

std::vector<std::string> clean_name_list(const std::vector<std::string>& raw) {
  std::vector<std::string> out;
  for (const std::string& s : raw) {
    std::string t(text::trim_unicode_space(s));
    // Starting as seen when empty lets one test drop blanks and repeats alike: " Bug", "bug" and
    // "" leave just "Bug".
    bool seen = t.empty();
    for (const std::string& held : out) seen = seen || text::iequals_ascii(held, t);
    if (!seen) out.push_back(std::move(t));
  }
  return out;
}

// Only employees the project's editor could not show are put back. Edited from "site", a stored
// employee with repos "blog" is added again, while one with "site" or with no repos, which means
// every project, was visible, so its absence from the edit is a removal. When an id is in both
// lists the edited entry wins.
std::vector<CompanyEmployeeEdit> merge_team_roster(std::vector<CompanyEmployeeEdit> edited,
                                                   const std::vector<CompanyEmployeeEdit>& stored, std::string_view project) {
  const std::string_view name = text::trim_unicode_space(project);
  for (const CompanyEmployeeEdit& e : stored) {
    if (e.repos.empty()) continue;
    bool here = false, listed = false;
    for (const std::string& repo : e.repos) here = here || text::iequals_ascii(repo, name);
    for (const CompanyEmployeeEdit& kept : edited) listed = listed || kept.id == e.id;
    if (!here && !listed) edited.push_back(e);
  }
  return edited;
}

std::string_view roster_header(bool company) {
  // Built once and kept for the life of the program, so the returned view stays valid.
  static const std::string kCompany = std::string(
      "# Wendro company roster. Wendro reads it from the default branch only, so an\n"
      "# employee can never change who works or what they may do. Owner-only file,\n"
      "# edited from the Factory Settings tab (Company) or by hand.\n"
      "#\n"
      "# autonomy: observe (messages and questions only), propose (tasks wait for the\n"
      "# owner's approval), act (tasks start at once as software factory items; the\n"
      "# factory still gates T2/T3 plans and the owner still merges).\n"
      "# wake: \"every <n>m|h\" after the last turn, or a cron expression in the\n"
      "# factory node's local time. Omit to wake on messages only.\n") + std::string(kBacklogLines);
  static const std::string kTeam = std::string(
      "# Wendro team roster shared by every folder project. Each project runs its own\n"
      "# copy of every employee: agents, memory, messages and tasks stay in that\n"
      "# project. Edited from the Factory Settings tab (Team).\n"
      "#\n"
      "# repos: the folder projects an employee works in; empty means all of them.\n"
      "# autonomy: observe (messages and questions only), propose (tasks wait for the\n"
      "# owner's approval), act (tasks start at once on the project's board).\n"
      "# wake: \"every <n>m|h\" after the last turn, or a cron expression in the\n"
      "# project node's local time. Omit to wake on messages only.\n") + std::string(kBacklogLines);
  return company ? kCompany : kTeam;
}

std::vector<std::string> strip_owner_prefix(const std::vector<std::string>& repos, std::optional<std::string_view> prefix) {
  std::vector<std::string> out;
  for (const std::string& repo : repos) {
    std::string_view t = text::trim_unicode_space(repo);
    if (t.empty()) continue;
    // With the prefix "acme/", "Acme/api" becomes "api". "other/api" stays whole, so that the
    // roster check in render_roster can refuse it as outside the organisation.
    if (prefix && t.size() >= prefix->size() && text::iequals_ascii(t.substr(0, prefix->size()), *prefix)) t.remove_prefix(prefix->size());
    out.emplace_back(t);
  }
  return out;
}

Result<std::string> render_roster(const CompanyRosterEdit& edit, std::optional<std::string_view> organization) {
  std::optional<std::string> prefix;
  // The slash belongs to the prefix, so "acme" does not match the start of "acme-labs/api".
  if (organization) prefix = std::string(*organization) + "/";
  RawRoster raw;
  raw.channel_hours = edit.channel_hours;
  for (const CompanyEmployeeEdit& e : edit.employees) {
    RawEmployee out;
    out.id = std::string(text::trim_unicode_space(e.id));
    out.name = non_empty_trimmed(e.name);
    out.role = std::string(text::trim_unicode_space(e.role));
    out.model = non_empty_trimmed(e.model);
    out.wake = non_empty_trimmed(e.wake);
    out.autonomy = e.autonomy;
    // The file holds dollars: 2500000 is written as 2.5, and usd_to_micros turns it back when the
    // text is read.
    out.daily_budget_usd = static_cast<double>(e.daily_budget_micros) / 1'000'000.0;
    out.max_turns_per_day = e.max_turns_per_day;
    out.repos = strip_owner_prefix(e.repos, prefix);
    if (e.backlog) out.backlog = RawBacklog{e.backlog->mode, e.backlog->max_cards, clean_name_list(e.backlog->labels), clean_name_list(e.backlog->skip_labels)};
    raw.employee.push_back(std::move(out));
  }
  auto toml = rec::write_toml(raw);
  if (!toml) return std::unexpected(std::move(toml.error()).context("could not write the roster"));
  std::string text = std::string(roster_header(organization.has_value())) + "\n" + *toml;
  // The fields were copied without being judged, so a bad id, a zero budget or an id used twice
  // comes out here as an error. The parsed roster is dropped; only the text is returned.
  if (auto check = validate_company_roster(text, organization); !check) return std::unexpected(std::move(check.error()));
  return text;
}

}  // namespace wendro::factory
