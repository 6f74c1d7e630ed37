#pragma once
// A project's boards and the card journal, and the two views the factory shows of itself: the
// board (projects, boards, cards and each node's running work) and the overview (per project
// its card counts, statistics and recent runs).

#include <array>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "protocol/company/company.hpp"
#include "protocol/factory/card.hpp"
#include "protocol/factory/enums.hpp"
#include "protocol/factory/item.hpp"
#include "protocol/factory/project.hpp"
#include "protocol/node/client_identity.hpp"
#include "protocol/rec/declared.hpp"
#include "util/timestamp.hpp"
#include "util/uuid.hpp"

namespace wendro {

// One entry of a card's journal.
struct FactoryCardEntry {
  Uuid id;
  Uuid card_id;
  Uuid project_id;
  FactoryEntryKind kind{};
  FactoryEntryAuthor author;
  std::string text;
  std::optional<FactoryColumn> column;
  std::optional<Uuid> run_id;
  std::optional<Uuid> check_id;
  std::optional<bool> passed;
  std::optional<ClientIdentity> person;
  Timestamp at;
  bool operator==(const FactoryCardEntry&) const = default;
};
REC_DECLARE(FactoryCardEntry)

// The forge repository whose issues a board follows.
struct FactoryIssueLink {
  Uuid account_id;
  std::string repo;
  bool auto_import = false;
  std::optional<std::string> label;  // import only issues that carry it
  bool operator==(const FactoryIssueLink&) const = default;
};
REC_DECLARE(FactoryIssueLink)

// A board of a project; the Main board has the project's own id.
struct FactoryProjectBoard {
  Uuid id;
  Uuid project_id;
  std::string name;
  std::optional<FactoryIssueLink> link;
  bool removed = false;
  Timestamp created_at;
  Timestamp updated_at;
  bool operator==(const FactoryProjectBoard&) const = default;
};
REC_DECLARE(FactoryProjectBoard)

// A company's scope with its state, as a node's snapshot lists it.
struct FactoryCompany {
  CompanyScope scope;
  CompanySnapshot company;
  bool operator==(const FactoryCompany&) const = default;
};
REC_DECLARE(FactoryCompany)

// Counters of one project.
struct FactoryStats {
  std::uint32_t merged = 0;
  std::uint32_t abandoned = 0;
  std::uint32_t waiting_on_owner = 0;
  std::int64_t merged_cost_micros = 0;
  std::uint32_t merged_ci_fix_attempts = 0;
  std::uint32_t reworked = 0;
  std::uint32_t rework_checked = 0;
  std::array<std::uint32_t, 4> merged_by_tier{};  // one per tier, t0 first
  std::uint32_t audit_pending = 0;
  std::uint32_t audit_clean = 0;
  std::uint32_t audit_findings = 0;
  std::uint32_t open_pulls = 0;
  std::uint64_t peak_context_sum = 0;
  std::uint32_t peak_context_runs = 0;
  std::uint32_t context_refreshes = 0;
  std::uint32_t context_stops = 0;
  std::uint32_t runaway_stops = 0;
  std::uint32_t done_goals = 0;
  std::int64_t done_goal_cost_micros = 0;
  bool operator==(const FactoryStats&) const = default;
};
REC_DECLARE(FactoryStats)

struct FactoryProjectStats {
  Uuid project_id;
  FactoryStats stats;
  std::int64_t today_cost_micros = 0;
  std::optional<std::int64_t> daily_limit_micros;
  bool operator==(const FactoryProjectStats&) const = default;
};
REC_DECLARE(FactoryProjectStats)

// The factory work of one node.
struct FactorySnapshot {
  Uuid node_id;
  std::vector<FactoryItem> items;
  std::vector<FactoryProjectStats> stats;
  std::uint32_t running = 0;
  std::uint32_t max_running = 0;
  std::vector<FactoryCompany> companies;
  std::vector<FactoryPipeline> pipelines;
  bool operator==(const FactorySnapshot&) const = default;
};
REC_DECLARE(FactorySnapshot)

struct FactoryBoard {
  std::vector<FactoryProject> projects;
  std::vector<FactoryProjectBoard> boards;
  std::vector<FactoryCard> cards;
  std::vector<FactorySnapshot> nodes;
  std::optional<FactoryDefaults> defaults;
  std::vector<std::string> run_as_users;
  bool operator==(const FactoryBoard&) const = default;
};
REC_DECLARE(FactoryBoard)

// One recent run of a project.
struct FactoryRunSummary {
  std::string title;
  FactoryState state{};
  std::int64_t cost_micros = 0;
  std::uint32_t check_attempts = 0;
  std::uint32_t ci_fix_attempts = 0;
  std::uint32_t review_rounds = 0;
  std::optional<FactoryTier> tier;
  std::optional<std::string> review_model;
  std::uint32_t blocking_findings = 0;
  std::optional<std::string> detail;
  Timestamp updated_at;
  bool operator==(const FactoryRunSummary&) const = default;
};
REC_DECLARE(FactoryRunSummary)

struct FactoryProjectOverview {
  FactoryProject project;
  std::map<std::string, std::uint32_t> cards;  // card counts by column name
  std::optional<FactoryProjectStats> stats;
  std::vector<FactoryRunSummary> recent_runs;
  bool operator==(const FactoryProjectOverview&) const = default;
};
REC_DECLARE(FactoryProjectOverview)

struct FactoryOverview {
  std::vector<FactoryProjectOverview> projects;
  bool operator==(const FactoryOverview&) const = default;
};
REC_DECLARE(FactoryOverview)

}  // namespace wendro
