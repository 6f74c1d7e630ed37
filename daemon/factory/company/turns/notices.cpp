#include "daemon/factory/company/turns/notices.hpp"

#include <algorithm>

#include <fmt/format.h>

#include "protocol/rec/rec.hpp"

namespace wendro::factory {

std::string state_name(FactoryState state) {
  const json::Value v = rec::to_value(state);
  return v.is_string() ? v.as_string() : std::string();
}

bool task_state_notices(CompanyState& state, const std::string& employee, const RunsByCard& runs) {
  auto rt = state.employees.find(employee);
  if (rt == state.employees.end()) return false;
  bool changed = false;
  for (const CompanyProposal& p : state.proposals) {
    if (p.employee_id != employee || !p.item_id) continue;
    auto run = runs.find(*p.item_id);
    if (run == runs.end()) continue;
    const std::string name = state_name(run->second.state);
    auto seen = rt->second.task_states.find(run->second.id);
    if (seen != rt->second.task_states.end() && seen->second == name) continue;
    const bool before = seen != rt->second.task_states.end();
    rt->second.task_states[run->second.id] = name;
    changed = true;
    using S = FactoryState;
    const S s = run->second.state;
    if (before && (s == S::Merged || s == S::Failed || s == S::Abandoned || s == S::ReviewWait || s == S::PlanReview ||
                   s == S::WaitingOwner))
      rt->second.notices.push_back(fmt::format("Your task `{}` is now {}.", p.title, name));
  }
  return changed;
}

std::vector<std::string> unique_texts(const std::vector<std::string>& texts) {
  std::vector<std::string> out;
  for (const std::string& t : texts)
    if (std::ranges::find(out, t) == out.end()) out.push_back(t);
  return out;
}

}  // namespace wendro::factory
