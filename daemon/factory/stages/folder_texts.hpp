#pragma once
// The fixed texts and scripts of a folder project's run: its work branch name, the fix turn
// after a failed check, the script that fast-forwards the owner's branch, and what that
// script's output means.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "protocol/factory/internal.hpp"
#include "util/uuid.hpp"

namespace wendro::factory {

// "factory/{slug}-{first 8 hex digits of the id}"; "factory/item-{...}" without a slug.
std::string work_branch_name(const Uuid& item_id, std::string_view title);

// "`{check}` failed on your commits (attempt {n} of {max}). Fix the cause and commit.", then
// the output tail, clipped in the middle over 12,000 characters and fenced.
std::string check_fix_brief(std::string_view check, std::string_view output, std::uint32_t attempt, std::uint32_t max);
// The test command failed after the check passed: the fix names both.
std::string test_fix_brief(std::string_view check, std::string_view test, std::string_view output, std::uint32_t attempt,
                           std::uint32_t max);

// The twelve-line script that fast-forwards `target` of the folder to `branch`, never with a
// merge commit; every folder and branch text quoted for the shell.
std::string local_merge_script(std::string_view folder, std::string_view target, std::string_view branch);

// What the merge script's run means: merged, the target moved ahead (behind), or a text the
// owner must act on (a dirty folder, the target checked out elsewhere, any other failure).
struct LocalMergeResult {
  enum class Kind : std::uint8_t { Merged, Behind, Blocked } kind = Kind::Merged;
  std::string text;
};
LocalMergeResult classify_local_merge(bool succeeded, std::string_view output, std::string_view folder, std::string_view target);

// Whether a working turn after a delivery moved the branch on: none when it did, else what the
// owner is told ("the agent made no new commits after the delivered branch; open ...").
std::optional<std::string> no_progress_text(std::uint64_t commits_ahead, std::string_view head, std::string_view pushed_sha,
                                            std::optional<std::uint64_t> pull_number, std::optional<FixTrigger> trigger,
                                            const std::optional<std::string>& reason);

}  // namespace wendro::factory
