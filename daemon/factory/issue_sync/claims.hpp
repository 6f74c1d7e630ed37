#pragma once
// The factory's marks on a card's GitHub issue: the issue opened for a card that has none, the
// column labels, the claim comment a run posts (with its hidden marker) and edits into its
// released form when the run ends, and the claims other factories left. Blocking calls over
// the account's client.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "daemon/factory/issue_sync/state.hpp"
#include "daemon/factory/issues/claims.hpp"
#include "daemon/forge/github/api/client.hpp"
#include "protocol/factory/enums.hpp"
#include "util/uuid.hpp"

namespace wendro::factory {

inline constexpr std::string_view kFactoryLabel = "wendro-factory";
inline constexpr std::string_view kColumnLabelPrefix = "wendro: ";
inline constexpr std::size_t kClaimPages = 10;

// "backlog", "ready", "in progress", "review", "done", "blocked".
std::string_view column_display_name(FactoryColumn column);
std::string column_label(FactoryColumn column);
// The issue already carries "wendro-factory" and exactly one "wendro: " label, the column's.
bool labels_match_column(const std::vector<std::string>& labels, FactoryColumn column);
// Whether the labels hold a "wendro: " label naming a column (letter case aside).
bool issue_status_label(const std::vector<std::string>& labels);
// The people's labels in order, then "wendro-factory" and the column label.
std::vector<std::string> column_labels(const std::vector<std::string>& labels, FactoryColumn column);

// The column a newly taken-in issue starts in, by its first column label: backlog, ready (for
// ready, in progress and review), done or blocked; none without one.
std::optional<FactoryColumn> intake_column(const std::vector<std::string>& labels);

// The card's labels after a sync: labels removed on one side since the last sync (`base`) stay
// removed, labels added on either side are kept; letter case aside.
std::vector<std::string> merge_issue_labels(const std::vector<std::string>& card, const std::vector<std::string>& issue,
                                            const std::optional<std::vector<std::string>>& base);

// Whether this factory's claim on an issue still stands: the oldest active claim holds it.
struct ClaimStanding {
  enum class Kind : std::uint8_t { Missing, Held, Lost } kind = Kind::Missing;
  std::optional<FactoryCommentClaim> holder;  // set when lost
};
ClaimStanding claim_standing(const std::vector<FactoryCommentClaim>& claims, std::uint64_t own_comment_id, const Uuid& own_account);

struct ClaimIds {
  Uuid account_id, card_id, run_id;
};
std::string claim_marker(const ClaimIds& ids, bool released);
std::string factory_claim_comment(std::string_view host, const ClaimIds& ids);
std::string held_claim_comment(std::string_view host, const ClaimIds& ids);
// `reason`: "released", "merged", "failed", "stopped".
std::string released_claim_comment(std::string_view host, std::string_view reason, const ClaimIds& ids);
// This machine's host name, or "a Wendro node".
std::string local_host_name();

struct IssueOpenSkipped {};
using IssueOpened = std::variant<IssueOpenSkipped, std::uint64_t>;

struct CardIssue {
  Uuid card_id;
  std::string title;
  std::string body;
  FactoryColumn column = FactoryColumn::Backlog;
};
// Opens the card's issue with its labels; a repository whose Issues are off (410) is skipped
// and not asked again for an hour.
forge::ForgeResult<IssueOpened> open_card_issue(forge::GithubClient& client, IssueSyncState& state, std::string_view repo,
                                                const CardIssue& card);

forge::ForgeResult<std::uint64_t> post_issue_comment(forge::GithubClient& client, std::string_view repo, std::uint64_t number,
                                                     std::string_view body);
forge::ForgeResult<void> set_issue_column_labels(forge::GithubClient& client, std::string_view repo, std::uint64_t number,
                                                 const std::vector<std::string>& labels, FactoryColumn column);
// At most ten pages of a hundred comments.
forge::ForgeResult<std::vector<FactoryCommentClaim>> list_issue_claims(forge::GithubClient& client, std::string_view repo,
                                                                       std::uint64_t number);
// The run's claim on the issue: the active claim of `run_id` already there (a post whose answer
// was lost still left it), else a new comment. The comment's id.
forge::ForgeResult<std::uint64_t> claim_issue(forge::GithubClient& client, std::string_view repo, std::uint64_t number,
                                              std::string_view body, const Uuid& run_id);
// Rewrites a claim comment (released, or active again); a comment that no longer exists counts
// as edited, so an ended run's release is never retried for a comment a person deleted.
forge::ForgeResult<void> edit_claim_comment(forge::GithubClient& client, std::string_view repo, std::uint64_t comment_id,
                                            std::string_view body);
// A held card's claim rewritten into its released form; a comment that no longer exists is a
// failure here (the hold's release goes on and logs it).
forge::ForgeResult<void> release_claim_comment(forge::GithubClient& client, std::string_view repo, std::uint64_t comment_id,
                                               std::string_view body);

// A comment that no longer exists counts as deleted.
forge::ForgeResult<void> delete_claim_comment(forge::GithubClient& client, std::string_view repo, std::uint64_t comment_id);

// The comment ("could not comment on the issue"), then the issue closed ("could not close the
// issue"); an issue that is gone counts as closed.
forge::ForgeResult<void> close_issue_with_comment(forge::GithubClient& client, std::string_view repo, std::uint64_t number,
                                                  std::string_view comment);

}  // namespace wendro::factory
