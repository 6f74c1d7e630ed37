#pragma once
// Holdout scenarios, the owner's hidden acceptance scripts: the check before one is stored, the
// id of a run of them, and the result of a run.

#include <string>
#include <string_view>
#include <utility>
#include <vector>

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

}  // namespace wendro::factory
