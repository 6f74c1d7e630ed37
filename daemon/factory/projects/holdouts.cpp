#include "daemon/factory/projects/holdouts.hpp"

#include <fmt/format.h>

#include "util/text/unicode.hpp"

namespace wendro::factory {

Result<void> check_holdout(const FactoryHoldout& h) {
  if (text::trim_unicode_space(h.name).empty()) return fail("a holdout scenario needs a name");
  if (text::count_code_points(h.name) > kMaxHoldoutNameChars)
    return failf("a holdout scenario name is at most {} characters", kMaxHoldoutNameChars);
  if (text::trim_unicode_space(h.script).empty()) return failf("holdout scenario '{}' has an empty script", h.name);
  if (h.script.size() > kMaxHoldoutScriptBytes) return failf("holdout scenario '{}' is larger than 64 KiB", h.name);
  return {};
}

std::string holdout_run_id(const Uuid& id) {
  std::string hex;
  for (char c : id.to_string())
    if (c != '-' && hex.size() < 12) hex.push_back(c);
  return "holdout-" + hex;
}

FactoryHoldoutResult holdout_result(const std::vector<HoldoutOutcome>& outcomes, Timestamp now) {
  FactoryHoldoutResult r;
  for (const HoldoutOutcome& o : outcomes)
    if (!o.passed) r.failed.push_back(o.name);
  r.total = static_cast<std::uint32_t>(outcomes.size());
  r.passed = r.total - static_cast<std::uint32_t>(r.failed.size());
  r.at = now;
  return r;
}

}  // namespace wendro::factory
