/*
 * Records how the runs of an employee's filed tasks progress, queues lines for its next brief, and
 * provides helpers that make or remove its folder. The notices work on the CompanyState passed in
 * and only report whether it changed, so saving is left to the caller. The folder helpers inspect
 * paths with symlink_status, which sees a link as a link, and hand failures back as a Result.
 */
#include "daemon/factory/company/turns/notices.hpp"

#include <algorithm>

#include <fmt/format.h>

#include "protocol/rec/rec.hpp"

namespace wendro::factory {

std::string state_name(FactoryState state) {
  const json::Value v = rec::to_value(state);
  return v.is_string() ? v.as_string() : std::string();
}

// What was seen last is kept under the run's id, not the card's, so a second run of the same card
// starts afresh and its first state is silent too. A task without a card, or whose card has no run
// in `runs`, is passed over.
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
    // Stored even when no notice follows, so the next pass compares with the newest state and a
    // run that stays merged is announced once.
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

// Keeps the first of equal texts in the order they came: a, b, a gives a, b.
std::vector<std::string> unique_texts(const std::vector<std::string>& texts) {
  std::vector<std::string> out;
  for (const std::string& t : texts)
    if (std::ranges::find(out, t) == out.end()) out.push_back(t);
  return out;
}

namespace {

Result<void> plain_directory(const std::filesystem::path& dir) {
  std::error_code ec;
  auto status = std::filesystem::symlink_status(dir, ec);
  if (!ec && std::filesystem::exists(status)) {
    if (status.type() != std::filesystem::file_type::directory) return failf("{} is not a plain directory", dir.string());
    return {};
  }
  // A folder made meanwhile by someone else is as good as ours: it is checked again.
  std::filesystem::create_directory(dir, ec);
  if (ec) return std::unexpected(Error(ec.message()).context(fmt::format("could not create {}", dir.string())));
  // create_directory also reports success for a directory it did not make, so success alone does
  // not show what stands there.
  status = std::filesystem::symlink_status(dir, ec);
  if (ec) return std::unexpected(Error(ec.message()).context(fmt::format("could not create {}", dir.string())));
  if (status.type() != std::filesystem::file_type::directory) return failf("{} is not a plain directory", dir.string());
  return {};
}

}  // namespace

Result<std::filesystem::path> employee_dir(const std::filesystem::path& base, const Uuid& company_id, std::string_view employee) {
  // One level: a name that would step out of, or below, the company folder is refused.
  if (employee.empty() || employee == "." || employee == ".." || employee.find('/') != std::string_view::npos ||
      employee.find('\0') != std::string_view::npos)
    return failf("'{}' cannot name an employee's folder", employee);
  // `base` must already exist, because each step makes one level only. A failure lower down leaves
  // the levels above it in place.
  std::filesystem::path dir = base;
  for (const std::filesystem::path& level : {std::filesystem::path("company"), std::filesystem::path(company_id.to_string()),
                                            std::filesystem::path(employee)}) {
    dir /= level;
    if (auto made = plain_directory(dir); !made) return std::unexpected(std::move(made.error()));
  }
  return dir;
}

Result<void> remove_path(const std::filesystem::path& path) {
  std::error_code ec;
  // A link whose target is gone still counts as existing here; a check that follows links would
  // miss it and leave it behind.
  const auto status = std::filesystem::symlink_status(path, ec);
  if (ec || !std::filesystem::exists(status)) return {};
  // remove_all never follows a link: it removes the link itself.
  std::filesystem::remove_all(path, ec);
  if (ec) return std::unexpected(Error(ec.message()).context(fmt::format("could not remove {}", path.string())));
  return {};
}

}  // namespace wendro::factory
