#pragma once
// A company's roster file (`company.toml`), as read: its employees and their backlog duties.
// The same form holds the team roster that folder projects share. Unknown keys are refused.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "protocol/company/company.hpp"
#include "protocol/rec/declared.hpp"

namespace wendro {

struct RawBacklog {
  CompanyBacklogMode mode{};
  std::uint32_t max_cards = 3;
  std::vector<std::string> labels;       // only cards with these labels are worked
  std::vector<std::string> skip_labels;  // cards with these are never worked
  bool operator==(const RawBacklog&) const = default;
};
REC_DECLARE(RawBacklog)

struct RawEmployee {
  std::string id;
  std::optional<std::string> name;
  std::string role;  // path of the role prompt in the company repository
  std::optional<std::string> model;
  std::optional<std::string> wake;  // interval or cron text; none wakes only on messages
  CompanyAutonomy autonomy = CompanyAutonomy::Propose;
  double daily_budget_usd = 1.0;
  std::uint32_t max_turns_per_day = 12;
  std::vector<std::string> repos;
  std::optional<RawBacklog> backlog;
  bool operator==(const RawEmployee&) const = default;
};
REC_DECLARE(RawEmployee)

struct RawRoster {
  std::uint32_t channel_hours = 24;
  std::vector<RawEmployee> employee;  // in file order
  bool operator==(const RawRoster&) const = default;
};
REC_DECLARE(RawRoster)

}  // namespace wendro
