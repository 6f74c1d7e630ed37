#pragma once
// Goal cards and their GitHub issues kept as two views of one thing: the changed factory issues
// listed from a cursor (and the goals' issues not seen since the start read one by one), each
// goal brought into step with its issue by the mirror planner (trusted edits into the card, the
// card's text, parts, column and owner's comments onto the issue), and new comments of trusted
// people on goal issues taken into the goals' journals. Blocking; writes count against the
// pass's budget.

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "daemon/factory/engine/engine.hpp"
#include "daemon/factory/issue_sync/goal_mirror.hpp"
#include "daemon/forge/github/api/client.hpp"
#include "protocol/factory/card.hpp"
#include "protocol/factory/project.hpp"

namespace wendro::factory {

inline constexpr std::size_t kGoalIssueReads = 30;
inline constexpr std::size_t kListPages = 5;
inline constexpr std::size_t kImportedCommentChars = 4000;

// One goal and the snapshot of its issue.
Result<void> mirror_goal_issue(const FactoryEngine& engine, forge::GithubClient& client, const std::string& repo, const FactoryCard& goal,
                               const std::vector<FactoryCard>& cards, SyncedIssue snapshot, const Uuid& project_id, int& budget);

// The project's goals linked to issues of its repository (`goals`: card and issue number),
// then the new comments on them.
Result<void> mirror_goal_issues(const FactoryEngine& engine, const FactoryProject& project, int& budget, forge::GithubClient& client,
                                const std::string& repo, const std::vector<FactoryCard>& cards,
                                const std::vector<std::pair<FactoryCard, std::uint64_t>>& goals);

}  // namespace wendro::factory
