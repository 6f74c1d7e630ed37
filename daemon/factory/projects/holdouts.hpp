#pragma once
// Holdout scenarios, the owner's hidden acceptance scripts: the check before one is stored, the
// id of a run of them, and the result of a run.

#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "daemon/factory/briefs/follow_ups.hpp"
#include "protocol/factory/item.hpp"
#include "util/error.hpp"
#include "util/timestamp.hpp"
#include "util/uuid.hpp"

namespace wendro::factory {

inline constexpr std::size_t kMaxHoldoutNameChars = 120;
inline constexpr std::size_t kMaxHoldoutScriptBytes = 65536;

Result<void> check_holdout(const FactoryHoldout& holdout);
// "holdout-" and the first 12 hex digits of the id.
std::string holdout_run_id(const Uuid& id);

struct HoldoutOutcome {
  std::string name;
  bool passed = false;
};
FactoryHoldoutResult holdout_result(const std::vector<HoldoutOutcome>& outcomes, Timestamp now);

// Whether a result meets the pass rate (0 to 1); a run of no scenarios always does. The
// comparison allows for the rounding of the rate's decimal form.
bool holdouts_pass(const FactoryHoldoutResult& result, double pass_rate);


// Whether a branch name may be put, unquoted, into the command line run in the container:
// ASCII letters, digits, "-", ".", "/" and "_" only.
bool holdout_branch_name_ok(std::string_view branch);

// The owner's report once the fix attempts are used up: one "## name" block per failed
// scenario with the clean tail of its output.
struct HoldoutFailure {
  std::string name;
  std::string output;
};
std::string holdout_failure_report(std::uint32_t attempts, const std::vector<HoldoutFailure>& failures);

// The fix turn of a change whose scenarios failed: how many of how many, and their names only.
inline std::string holdout_fix_brief(const std::vector<std::string>& failed, std::uint32_t total) {
  return holdouts_failed_message(failed, total);
}

}  // namespace wendro::factory
