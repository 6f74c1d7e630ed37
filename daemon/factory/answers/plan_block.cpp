/*
 * Cuts the plan out of a planner's reply and turns it into subtasks or acceptance checks. Both
 * readers go through read_plan_block, which locates the fenced block with find_plan_block and
 * parses it, so calling both on one reply parses it twice. A reply without a block gives an empty
 * answer, while a block that cannot be read is an error.
 */
#include "daemon/factory/answers/plan_block.hpp"

#include "protocol/rec/rec.hpp"
#include "util/text/unicode.hpp"

namespace wendro::factory {
namespace {

// The outer Result carries a parse failure and the inner optional a missing block, so callers test
// both before they dereference.
Result<std::optional<factory_planner::Block>> read_plan_block(std::string_view answer) {
  auto text = find_plan_block(answer);
  if (!text) return std::optional<factory_planner::Block>();
  auto block = rec::read_text<factory_planner::Block>(*text);
  if (!block) return std::unexpected(std::move(block.error()));
  return std::optional<factory_planner::Block>(std::move(*block));
}

}  // namespace

std::optional<std::string_view> find_plan_block(std::string_view answer) {
  constexpr std::string_view kOpen = "```json";
  std::optional<std::string_view> found;
  std::size_t at = 0;
  while ((at = answer.find(kOpen, at)) != std::string_view::npos) {
    std::size_t body = at + kOpen.size();
    if (answer.substr(body).starts_with("\r\n"))
      body += 2;
    else if (answer.substr(body).starts_with("\n"))
      body += 1;
    else {
      // A line break must follow the opener directly, so "```jsonc" is passed over and the scan
      // resumes behind it.
      at = body;
      continue;
    }
    const std::size_t close = answer.find("```", body);
    // An opener that is never closed ends the scan; a block found earlier still stands.
    if (close == std::string_view::npos) break;
    const std::string_view content = answer.substr(body, close - body);
    // A text search for the quoted key, made before any parsing. A later match overwrites an
    // earlier one.
    if (content.find("\"subtasks\"") != std::string_view::npos || content.find("\"acceptance\"") != std::string_view::npos)
      found = text::trim_unicode_space(content);
    at = close + 3;
  }
  return found;
}

Result<std::optional<std::vector<factory_planner::Subtask>>> plan_subtasks(std::string_view answer) {
  using Out = std::optional<std::vector<factory_planner::Subtask>>;
  auto block = read_plan_block(answer);
  if (!block) return std::unexpected(std::move(block.error()));
  if (!*block || (*block)->subtasks.empty()) return Out();
  std::vector<factory_planner::Subtask>& subtasks = (*block)->subtasks;
  if (subtasks.size() > kMaxSubtasks) return failf("the plan splits into more than {} subtasks", kMaxSubtasks);
  for (std::size_t i = 0; i < subtasks.size(); ++i) {
    // Titles are measured in code points after trimming, bodies in bytes.
    const std::size_t title = text::count_code_points(text::trim_unicode_space(subtasks[i].title));
    if (title < 1 || title > kMaxSubtaskTitleChars)
      return failf("subtask {} needs a title of 1-{} characters", i, kMaxSubtaskTitleChars);
    if (subtasks[i].body.size() > kMaxSubtaskBodyBytes) return failf("subtask {}'s body is too long", i);
    // Subtask 2 may name 0 and 1 but not itself or 3, which rules out cycles and keeps the list in
    // a workable order.
    for (std::uint64_t dep : subtasks[i].depends_on)
      if (dep >= i) return failf("subtask {} may only depend on earlier subtasks", i);
  }
  return Out(std::move(subtasks));
}

Result<std::vector<factory_planner::ProposedCheck>> plan_acceptance(std::string_view answer) {
  auto block = read_plan_block(answer);
  if (!block) return std::unexpected(std::move(block.error()));
  if (!*block) return std::vector<factory_planner::ProposedCheck>();
  return std::move((*block)->acceptance);
}

}  // namespace wendro::factory
