#pragma once
// The default decisions of the optional "review", "holdouts" and "evidence" stages, worked out
// from the change itself before the rules and the card act on them, and the prompt of an
// owner-defined check stage's agent.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "protocol/factory/enums.hpp"

namespace wendro::factory {

struct StageDefault {
  std::string reason;
  bool runs = false;
  bool settled = false;  // fixed by the change: the card's own choice is not asked
  bool operator==(const StageDefault&) const = default;
};

struct ChangeSummary {
  std::vector<std::string> paths;
  std::uint64_t changed_lines = 0;
  FactoryTier tier{};
};

// Every changed path is documentation (an empty change is not).
bool is_docs_only(const std::vector<std::string>& paths);

StageDefault review_default(const ChangeSummary& change);
StageDefault holdouts_default(const ChangeSummary& change, bool has_holdouts);
StageDefault evidence_default(bool red_ci, const std::vector<std::string>& labels);

struct CheckPromptInputs {
  std::string_view name;
  std::string_view instructions;
  std::string_view task;
  std::string_view base;
  std::string_view diff;
  std::string_view work_tree;
};
std::string check_prompt(const CheckPromptInputs& in);

}  // namespace wendro::factory
