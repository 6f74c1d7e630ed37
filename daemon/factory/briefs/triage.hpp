#pragma once
// The triage turn of a run: the optional steps described to the triage agent, its prompt, and
// its answer read back as a tier and a run-or-skip decision per offered step.

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "daemon/factory/rules/pipeline.hpp"
#include "protocol/factory/card.hpp"
#include "protocol/factory/internal.hpp"
#include "protocol/factory/rule_files.hpp"

namespace wendro::factory {

struct TriageStep {
  std::string name;
  std::optional<std::string> label;
};

struct TriageVerdict {
  std::optional<std::uint8_t> tier;                // 0 to 3
  std::map<std::string, Recommendation> decisions;  // by step
  bool operator==(const TriageVerdict&) const = default;
};

// The run's pipeline stages that neither the card nor the rules set on or off, in order.
std::vector<TriageStep> triage_steps(const RepoConfig& rules, bool with_ci, const FactoryCard* card);
// The rules turn triage on, the plan rule cannot decide the card, and a step is offered.
bool triage_needed(const RepoConfig& rules, const PlanSignals& signals, std::size_t offered);

// "- {name}: {what the step does}".
std::string describe_triage_step(const TriageStep& step, const RepoConfig& rules);
std::string triage_prompt(std::string_view title, std::string_view body, const std::vector<std::string>& labels,
                          const std::vector<TriageStep>& steps, const RepoConfig& rules);
TriageVerdict parse_triage_reply(std::string_view reply, const std::vector<std::string>& offered);

}  // namespace wendro::factory
