#pragma once
// The JSON answers the factory asks of its agents, cut out of their reply texts: the reviewer's
// verdict, the goal verifier's report, a check stage's findings and the planner's split of a
// card into subtasks with acceptance checks. They are only read, never stored as they came.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "protocol/agent/providers/model_catalogue.hpp"
#include "protocol/factory/enums.hpp"
#include "protocol/rec/declared.hpp"

namespace wendro {

// One problem an agent reports; the form of a stored finding.
struct RawFinding {
  FactorySeverity severity{};
  std::optional<std::string> file;
  std::string text;
  bool operator==(const RawFinding&) const = default;
};
REC_DECLARE(RawFinding)

// The reviewer's answer.
struct Verdict {
  std::vector<RawFinding> findings;
  std::optional<FactoryTier> tier;  // the reviewer's risk rating
  std::string walkthrough;
  std::vector<std::string> questions;
  bool operator==(const Verdict&) const = default;
};
REC_DECLARE(Verdict)

// One line of the goal verifier's report: an acceptance check and whether it passed.
struct VerdictLine {
  std::string id;
  bool passed = false;
  std::string evidence;
  bool operator==(const VerdictLine&) const = default;
};
REC_DECLARE(VerdictLine)

struct VerdictBlock {
  std::vector<VerdictLine> verified;
  bool operator==(const VerdictBlock&) const = default;
};
REC_DECLARE(VerdictBlock)

// The answer of the agent of a custom check stage.
struct Findings {
  std::vector<RawFinding> findings;
  bool operator==(const Findings&) const = default;
};
REC_DECLARE(Findings)

// The planner's split of a card too big for one pull request. Its records refuse unknown keys.
namespace factory_planner {

struct Subtask {
  std::string title;
  std::string body;  // the brief a fresh agent works from
  std::vector<std::uint64_t> depends_on;  // positions of earlier subtasks in the same list
  std::optional<std::string> tier;        // any text; the planner judges it
  bool operator==(const Subtask&) const = default;
};
REC_DECLARE(Subtask)

struct ProposedCheck {
  std::string text;
  std::optional<std::string> verify;  // a shell command; none for a check only a reviewer judges
  bool operator==(const ProposedCheck&) const = default;
};
REC_DECLARE(ProposedCheck)

// Named as the planner's answer names it; the company's block of actions is another record.
struct Block {
  std::vector<Subtask> subtasks;
  std::vector<ProposedCheck> acceptance;
  bool operator==(const Block&) const = default;
};
REC_DECLARE(Block)

}  // namespace factory_planner

}  // namespace wendro
