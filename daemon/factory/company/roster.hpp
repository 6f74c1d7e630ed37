#pragma once
// A company's roster (`.wendro/company/company.toml`, or a folder team's roster text) read and
// checked into `Roster`; the first failing check is the error and nothing of the roster is used.
// A company roster belongs to an organisation, whose name its `repos` entries are checked
// against; a team roster has none and its `repos` name folder projects.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "daemon/factory/company/wake.hpp"
#include "protocol/company/company.hpp"
#include "util/error.hpp"

namespace wendro::factory {

inline constexpr std::string_view kRosterFile = ".wendro/company/company.toml";
inline constexpr std::size_t kMaxEmployees = 20;

struct RosterEmployee {
  std::string id;
  std::string name;  // never empty: the id when the file gives none
  std::string role;  // relative path in the company repository
  std::vector<std::string> repos;
  std::optional<std::string> model;
  std::optional<std::string> wake;  // the trimmed text as written
  std::optional<CompanyBacklogDuty> backlog;
  std::optional<WakeSchedule> wake_schedule;
  std::int64_t daily_budget_micros = 0;
  std::uint32_t max_turns_per_day = 0;
  CompanyAutonomy autonomy = CompanyAutonomy::Propose;
};

struct Roster {
  std::uint32_t channel_hours = 24;  // 1 to 168
  std::vector<RosterEmployee> employees;
};

Result<Roster> validate_company_roster(std::string_view text, std::optional<std::string_view> organization);

// "{organization}/{repository}" of a repository an employee names, with or without its
// organisation; another organisation or a name that is not a plain repository name fails.
Result<std::string> qualify_repo_name(std::string_view name, std::string_view organization);

// Dollars to millionths, halves away from zero, capped at the largest count.
std::int64_t usd_to_micros(double usd);

}  // namespace wendro::factory
