#pragma once
// The JSON answers of the reviewer, of a custom stage's agent and of a goal's verifier, cut out
// of their replies and read into what the run keeps.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "protocol/agent/providers/model_catalogue.hpp"
#include "protocol/factory/agent_answers.hpp"
#include "protocol/factory/card.hpp"
#include "protocol/factory/item.hpp"
#include "util/error.hpp"

namespace wendro::factory {

struct ReviewAnswer {
  FactoryReview review;
  std::optional<FactoryTier> tier;
};

// The last closed json block, else the whole reply, trimmed, as a `Verdict`.
Result<ReviewAnswer> read_verdict(std::string_view answer, std::optional<std::string> model);
Result<std::vector<FactoryFinding>> read_stage_findings(std::string_view answer);

// One acceptance check as the verifier judged it.
struct AcceptanceCheckResult {
  Uuid check_id;
  std::string text;
  bool passed = false;
  std::string evidence;
  bool operator==(const AcceptanceCheckResult&) const = default;
};
// Each check matched to the verifier's last line for it; an unreadable report fails every check.
std::vector<AcceptanceCheckResult> read_verifier_answer(std::string_view answer, const std::vector<FactoryAcceptanceCheck>& checks);

}  // namespace wendro::factory
