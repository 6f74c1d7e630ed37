#pragma once
// The planner's plan block: the last fenced json block of its answer that names `subtasks` or
// `acceptance`, read strictly. Subtasks are checked against the planner's promises (at most 12,
// titles of 1-200 characters, bodies of at most 16 KiB, only earlier subtasks depended on).

#include <optional>
#include <string_view>
#include <vector>

#include "protocol/factory/agent_answers.hpp"
#include "util/error.hpp"

namespace wendro::factory {

inline constexpr std::size_t kMaxSubtasks = 12;
inline constexpr std::size_t kMaxSubtaskTitleChars = 200;
inline constexpr std::size_t kMaxSubtaskBodyBytes = 16384;

// The block's content, trimmed; none when the answer holds no plan block.
std::optional<std::string_view> find_plan_block(std::string_view answer);

// None without a block or without subtasks.
Result<std::optional<std::vector<factory_planner::Subtask>>> plan_subtasks(std::string_view answer);
// Empty without a block.
Result<std::vector<factory_planner::ProposedCheck>> plan_acceptance(std::string_view answer);

}  // namespace wendro::factory
