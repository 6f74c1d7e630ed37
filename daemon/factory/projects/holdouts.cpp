/*
 * Turns the owner's scenarios into a verdict: `check_holdout` guards what gets stored,
 * `holdout_result` tallies the outcomes of a run, and `holdouts_pass` weighs that tally against
 * the pass rate. The functions keep no state, so the caller carries outcomes and failures from one
 * to the next.
 */
#include "daemon/factory/projects/holdouts.hpp"

#include <fmt/format.h>

#include <limits>

#include "daemon/factory/briefs/quoting.hpp"
#include "daemon/factory/cards/card_checks.hpp"
#include "util/text/unicode.hpp"

namespace wendro::factory {

// The name is checked before the script because the script's errors quote it. The name's limit
// counts code points while the script's counts bytes, and a script of exactly 65536 bytes still
// passes.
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

bool holdouts_pass(const FactoryHoldoutResult& result, double pass_rate) {
  // Returning here also avoids a division by zero. Otherwise 9 of 10 meets a rate of 0.9 and 8 of
  // 10 does not.
  if (result.total == 0) return true;
  const double rate = static_cast<double>(result.passed) / static_cast<double>(result.total);
  return rate >= pass_rate - std::numeric_limits<double>::epsilon();
}

bool holdout_branch_name_ok(std::string_view branch) {
  if (branch.empty()) return false;
  // The bytes of non-ASCII characters fall outside all three ranges, so a name holding one is
  // refused.
  for (unsigned char c : branch) {
    const bool alnum = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
    if (!alnum && c != '-' && c != '.' && c != '/' && c != '_') return false;
  }
  return true;
}

std::string holdout_failure_report(std::uint32_t attempts, const std::vector<HoldoutFailure>& failures) {
  std::string blocks;
  for (const auto& f : failures) blocks += fmt::format("{}## {}\n{}", blocks.empty() ? "" : "\n\n", f.name, clean_output_tail(f.output));
  return fmt::format("holdout scenarios still fail after {} fix attempts:\n{}", attempts, blocks);
}

}  // namespace wendro::factory
