/*
 * Shows the factory's hold on a GitHub issue through labels for a card's column and comments with
 * a hidden claim marker. The first half works on plain values: it turns columns into labels and
 * back, merges label sets, weighs claims and writes comment texts. The second half sends requests
 * through github_send once the repository name has passed check_repo_slug. A claim starts with
 * claim_issue, whose comment id is later used to edit, release or delete it; claim_standing
 * decides from the listed claims which account holds the issue.
 */
#include "daemon/factory/issue_sync/claims.hpp"

#include <unistd.h>

#include <array>

#include <fmt/format.h>

#include "daemon/factory/log.hpp"
#include "daemon/factory/forge/github_change_requests.hpp"
#include "util/text/ascii.hpp"

namespace wendro::factory {
namespace {

using forge::forge_fail;

// Anything that starts with the column prefix counts, even when the rest names no known column.
// That way column_labels also clears column labels this code cannot read.
bool is_factory_label(std::string_view label) {
  return text::iequals_ascii(label, kFactoryLabel) ||
         (label.size() >= kColumnLabelPrefix.size() && text::iequals_ascii(label.substr(0, kColumnLabelPrefix.size()), kColumnLabelPrefix));
}

// Empty for a value that is no object, a missing key, and a member that is not an unsigned number,
// such as text or a negative.
std::optional<std::uint64_t> unsigned_member(const json::Value& v, std::string_view key) {
  const json::Value* f = v.is_object() ? v.find(key) : nullptr;
  if (!f || !f->is_unsigned()) return std::nullopt;
  return f->as_unsigned();
}

json::Value text_array(const std::vector<std::string>& texts) {
  json::Array out;
  for (const auto& t : texts) out.emplace_back(t);
  return json::Value(std::move(out));
}

}  // namespace

// These names are written into issue labels and read back by column_of_label. Changing one makes
// labels already on issues unreadable as that column. The return after the switch covers a value
// outside the enum.
std::string_view column_display_name(FactoryColumn column) {
  switch (column) {
    case FactoryColumn::Backlog: return "backlog";
    case FactoryColumn::Ready: return "ready";
    case FactoryColumn::InProgress: return "in progress";
    case FactoryColumn::Review: return "review";
    case FactoryColumn::Done: return "done";
    case FactoryColumn::Blocked: return "blocked";
  }
  return "backlog";
}

std::string column_label(FactoryColumn column) { return fmt::format("{}{}", kColumnLabelPrefix, column_display_name(column)); }

// True only with the factory label and exactly one column label, the right one. An issue labelled
// both ready and review matches neither column, so it gets its labels rewritten.
bool labels_match_column(const std::vector<std::string>& labels, FactoryColumn column) {
  bool factory = false;
  std::vector<std::string_view> columns;
  for (const auto& l : labels) {
    // Tested first, because is_factory_label accepts this label too and it would otherwise be
    // counted as a column.
    if (text::iequals_ascii(l, kFactoryLabel)) factory = true;
    else if (is_factory_label(l)) columns.push_back(l);
  }
  return factory && columns.size() == 1 && text::iequals_ascii(columns.front(), column_label(column));
}

// Other labels stay, in their order, and the factory's two go to the end. "bug" plus the factory
// label and the ready label, asked for Review, gives "bug", the factory label and the review
// label.
std::vector<std::string> column_labels(const std::vector<std::string>& labels, FactoryColumn column) {
  std::vector<std::string> out;
  for (const auto& l : labels)
    if (!is_factory_label(l)) out.push_back(l);
  out.emplace_back(kFactoryLabel);
  out.push_back(column_label(column));
  return out;
}

namespace {

// Reads a label back into its column, the reverse of column_label. The prefix is compared with
// lower-cased text, so kColumnLabelPrefix must itself be lower case. Spaces around the column name
// are ignored, and an unknown name gives nothing.
std::optional<FactoryColumn> column_of_label(std::string_view label) {
  const std::string lower = text::ascii_lower(label);
  if (!lower.starts_with(kColumnLabelPrefix)) return std::nullopt;
  const std::string_view rest = text::trim_space(std::string_view(lower).substr(kColumnLabelPrefix.size()));
  for (FactoryColumn c : {FactoryColumn::Backlog, FactoryColumn::Ready, FactoryColumn::InProgress, FactoryColumn::Review,
                          FactoryColumn::Done, FactoryColumn::Blocked})
    if (rest == column_display_name(c)) return c;
  return std::nullopt;
}

bool holds_label(const std::vector<std::string>& labels, std::string_view label) {
  for (const auto& l : labels)
    if (text::iequals_ascii(l, label)) return true;
  return false;
}

}  // namespace

// The plain factory label does not count, nor does a column prefix followed by an unknown name:
// only a label that reads as a column does.
bool issue_status_label(const std::vector<std::string>& labels) {
  for (const auto& label : labels)
    if (column_of_label(label)) return true;
  return false;
}

// The first label that reads as a column decides; later ones are not looked at. An issue marked in
// progress or review enters at Ready, while Backlog, Done and Blocked are taken as they are.
std::optional<FactoryColumn> intake_column(const std::vector<std::string>& labels) {
  for (const auto& label : labels) {
    auto column = column_of_label(label);
    if (!column) continue;
    switch (*column) {
      case FactoryColumn::Ready:
      case FactoryColumn::InProgress:
      case FactoryColumn::Review: return FactoryColumn::Ready;
      default: return column;
    }
  }
  return std::nullopt;
}

// Last seen on the issue: bug, ui. Issue now: bug, api. Card now: ui, mine. The issue lost ui, so
// it goes; mine never came from the issue, so it stays. A person took bug off the card, so it
// stays off; api is new and is added. The result is mine, api.
std::vector<std::string> merge_issue_labels(const std::vector<std::string>& card, const std::vector<std::string>& issue,
                                            const std::optional<std::vector<std::string>>& base) {
  // Without a last set nothing can be told to have been removed, so the result is the card's
  // labels plus the issue's missing ones.
  const std::vector<std::string> none;
  const std::vector<std::string>& last = base ? *base : none;
  std::vector<std::string> out;
  for (const auto& l : card)
    if (holds_label(issue, l) || !holds_label(last, l)) out.push_back(l);
  // Checking against `out` also keeps a label that the issue lists twice, or in two letter cases,
  // from being added twice.
  for (const auto& l : issue)
    if (!holds_label(out, l) && !(holds_label(last, l) && !holds_label(card, l))) out.push_back(l);
  return out;
}

// Among the claims not released, the lowest comment id wins, so nodes reading the same comments
// agree on the holder. With 101 released, 105 by account A and 109 by account B, A holds the issue
// and B, asking about 109, gets Lost with A's claim attached.
ClaimStanding claim_standing(const std::vector<FactoryCommentClaim>& claims, std::uint64_t own_comment_id, const Uuid& own_account) {
  bool own = false;
  const FactoryCommentClaim* holder = nullptr;
  for (const auto& c : claims) {
    // The own comment counts as present even when it is released; only the choice of holder leaves
    // released claims out.
    own = own || c.comment_id == own_comment_id;
    if (!c.released && (!holder || c.comment_id < holder->comment_id)) holder = &c;
  }
  // When the own comment is not in the list, or no claim is active, neither Held nor Lost is
  // concluded and the default standing is returned.
  if (!own || !holder) return {};
  // Accounts are compared, not comments, so an earlier active claim by another run of the same
  // account also counts as held.
  if (holder->account_id == own_account) return ClaimStanding{ClaimStanding::Kind::Held, std::nullopt};
  return ClaimStanding{ClaimStanding::Kind::Lost, *holder};
}

// Written as an HTML comment, which GitHub leaves out of the rendered text, so readers see only
// the sentence above it. For the same ids, an active claim and a released one differ only in the
// state word.
std::string claim_marker(const ClaimIds& ids, bool released) {
  return fmt::format("<!-- wendro-factory-claim account={} card={} run={} state={} -->", ids.account_id.to_string(),
                     ids.card_id.to_string(), ids.run_id.to_string(), released ? "released" : "active");
}

std::string factory_claim_comment(std::string_view host, const ClaimIds& ids) {
  return fmt::format("A Wendro factory on **{}** is working on this issue.\n\n{}", host, claim_marker(ids, false));
}

// Carries the same active marker as a factory run's claim, so work done outside the factory holds
// the issue in the same way.
std::string held_claim_comment(std::string_view host, const ClaimIds& ids) {
  return fmt::format("Taken in Wendro on **{}**: someone is working on this issue outside the factory.\n\n{}", host,
                     claim_marker(ids, false));
}

// Meant to replace the text of an existing claim comment: the marker keeps its ids and turns to
// released, which takes the claim out of claim_standing's choice.
std::string released_claim_comment(std::string_view host, std::string_view reason, const ClaimIds& ids) {
  return fmt::format("The Wendro factory on **{}** stopped working on this issue ({}).\n\n{}", host, reason, claim_marker(ids, true));
}

std::string local_host_name() {
  // The buffer starts zeroed and one byte is held back from gethostname, so the text is terminated
  // even when a long name is cut. A failure or an empty name gives the general wording.
  std::array<char, 256> name{};
  if (::gethostname(name.data(), name.size() - 1) != 0 || name[0] == '\0') return "a Wendro node";
  return std::string(name.data());
}

// Has three outcomes: the new issue's number, a skip when the repository has Issues turned off,
// and an error for everything else. A skip is a success, so callers must look at which one they
// got.
forge::ForgeResult<IssueOpened> open_card_issue(forge::GithubClient& client, IssueSyncState& state, std::string_view repo,
                                                const CardIssue& card) {
  if (auto ok = check_repo_slug(repo); !ok) return forge_fail(std::move(ok.error()));
  // Once a repository is noted as having Issues off, later calls skip it here without a request.
  if (state.issues_off(repo)) return IssueOpened{IssueOpenSkipped{}};
  json::Value body(json::Object{{"title", json::Value(card.title)},
                                {"body", json::Value(card.body)},
                                {"labels", text_array({std::string(kFactoryLabel), column_label(card.column)})}});
  // The final `false` keeps a "gone" answer an error, which the check below needs in order to
  // recognise a repository with Issues turned off.
  auto made = forge::github_send(client, "POST", fmt::format("/repos/{}/issues", repo), body, false);
  if (!made) {
    if (forge::is_gone_error(made.error())) {
      factory_log().info("factory issue sync skips a repository with Issues turned off",
                         {log::kv("repo", std::string(repo)), log::kv("card_id", card.card_id.to_string())});
      state.note_issues_off(repo);
      return IssueOpened{IssueOpenSkipped{}};
    }
    return forge_fail(std::move(made.error())
                          .context(fmt::format("could not open an issue in {}; the factory token needs Issues (write) on it", repo)));
  }
  auto number = unsigned_member(*made, "number");
  if (!number) return forge_fail(Error("GitHub returned an issue without a number"));
  // Reached only when the issue exists and its number is known. The column noted is the one whose
  // label the issue was just created with.
  state.issue_sync_insert(card.card_id, card.column);
  return IssueOpened{*number};
}

// Returns the new comment's id, which is needed later to edit, release or delete it. An answer
// without an id is an error, although the comment may have been posted.
forge::ForgeResult<std::uint64_t> post_issue_comment(forge::GithubClient& client, std::string_view repo, std::uint64_t number,
                                                     std::string_view text) {
  if (auto ok = check_repo_slug(repo); !ok) return forge_fail(std::move(ok.error()));
  json::Value body(json::Object{{"body", json::Value(text)}});
  auto made = forge::github_send(client, "POST", fmt::format("/repos/{}/issues/{}/comments", repo, number), body, false);
  if (!made) return forge_fail(std::move(made.error()).context(fmt::format("could not claim {}#{}", repo, number)));
  auto id = unsigned_member(*made, "id");
  if (!id) return forge_fail(Error("GitHub returned a comment without an id"));
  return *id;
}

// `labels` must be the issue's current labels: GitHub's PUT replaces the whole set, so a label
// missing from the list is taken off the issue. When they already match the column no request is
// sent.
forge::ForgeResult<void> set_issue_column_labels(forge::GithubClient& client, std::string_view repo, std::uint64_t number,
                                                 const std::vector<std::string>& labels, FactoryColumn column) {
  if (labels_match_column(labels, column)) return {};
  if (auto ok = check_repo_slug(repo); !ok) return forge_fail(std::move(ok.error()));
  json::Value body(json::Object{{"labels", text_array(column_labels(labels, column))}});
  auto sent = forge::github_send(client, "PUT", fmt::format("/repos/{}/issues/{}/labels", repo, number), body, false);
  if (!sent) return forge_fail(std::move(sent.error()).context(fmt::format("could not label {}#{}", repo, number)));
  return {};
}

forge::ForgeResult<std::vector<FactoryCommentClaim>> list_issue_claims(forge::GithubClient& client, std::string_view repo,
                                                                       std::uint64_t number) {
  if (auto ok = check_repo_slug(repo); !ok) return forge_fail(std::move(ok.error()));
  std::vector<FactoryCommentClaim> claims;
  // Reads at most kClaimPages pages of comments; a claim beyond them is not seen.
  for (std::size_t page = 1; page <= kClaimPages; ++page) {
    auto reply = forge::github_send(client, "GET", fmt::format("/repos/{}/issues/{}/comments?per_page=100&page={}", repo, number, page),
                                    std::nullopt, false);
    if (!reply) return forge_fail(std::move(reply.error()).context(fmt::format("could not read the comments of {}#{}", repo, number)));
    // A reply that is no list ends the reading, and the claims found so far are returned without
    // an error.
    if (!reply->is_array()) break;
    for (auto& claim : read_claim_comments(*reply)) claims.push_back(std::move(claim));
    // A page that is not full is the last one: 230 comments come as 100, 100 and 30. The 100 must
    // equal per_page in the request, or reading would stop early or ask for a page too many.
    if (reply->as_array().size() < 100) break;
  }
  return claims;
}

// Can be repeated for the same run: if its active claim is already on the issue, that comment's id
// is returned and nothing is posted. This also covers a comment that was posted but whose answer
// was lost. When the comments cannot be read, nothing is posted.
forge::ForgeResult<std::uint64_t> claim_issue(forge::GithubClient& client, std::string_view repo, std::uint64_t number,
                                              std::string_view body, const Uuid& run_id) {
  auto claims = list_issue_claims(client, repo, number);
  if (!claims) return forge_fail(std::move(claims.error()));
  // A released claim of the same run does not count, so taking the issue up again posts a new
  // comment.
  for (const auto& claim : *claims)
    if (claim.run_id == run_id && !claim.released) return claim.comment_id;
  return post_issue_comment(client, repo, number, body);
}

namespace {

// `gone_is_edited` decides whether a comment that no longer exists counts as success or comes back
// as an error.
forge::ForgeResult<void> patch_claim_comment(forge::GithubClient& client, std::string_view repo, std::uint64_t comment_id,
                                             std::string_view text, bool gone_is_edited) {
  if (auto ok = check_repo_slug(repo); !ok) return forge_fail(std::move(ok.error()));
  json::Value body(json::Object{{"body", json::Value(text)}});
  auto sent = forge::github_send(client, "PATCH", fmt::format("/repos/{}/issues/comments/{}", repo, comment_id), body, gone_is_edited);
  if (!sent)
    return forge_fail(std::move(sent.error()).context(fmt::format("could not release the claim comment {} on {}", comment_id, repo)));
  return {};
}

}  // namespace

// A comment that is gone counts as edited, so the caller cannot tell from success that the text is
// there.
forge::ForgeResult<void> edit_claim_comment(forge::GithubClient& client, std::string_view repo, std::uint64_t comment_id,
                                            std::string_view text) {
  return patch_claim_comment(client, repo, comment_id, text, true);
}

// Here a comment that is gone is an error, so the caller learns that there was no claim comment
// left to mark as released.
forge::ForgeResult<void> release_claim_comment(forge::GithubClient& client, std::string_view repo, std::uint64_t comment_id,
                                               std::string_view text) {
  return patch_claim_comment(client, repo, comment_id, text, false);
}

forge::ForgeResult<void> delete_claim_comment(forge::GithubClient& client, std::string_view repo, std::uint64_t comment_id) {
  if (auto ok = check_repo_slug(repo); !ok) return forge_fail(std::move(ok.error()));
  // The `true` makes a comment that is already gone count as deleted, so the call can be repeated.
  auto sent = forge::github_send(client, "DELETE", fmt::format("/repos/{}/issues/comments/{}", repo, comment_id), std::nullopt, true);
  if (!sent)
    return forge_fail(std::move(sent.error()).context(fmt::format("could not delete the claim comment {} on {}", comment_id, repo)));
  return {};
}

// The comment goes first, and if it fails the issue stays open, so an issue is not closed without
// its explanation. For both requests, a target that is gone counts as done.
forge::ForgeResult<void> close_issue_with_comment(forge::GithubClient& client, std::string_view repo, std::uint64_t number,
                                                  std::string_view comment) {
  if (auto ok = check_repo_slug(repo); !ok) return forge_fail(std::move(ok.error()));
  json::Value note(json::Object{{"body", json::Value(comment)}});
  auto posted = forge::github_send(client, "POST", fmt::format("/repos/{}/issues/{}/comments", repo, number), note, true);
  if (!posted) return forge_fail(std::move(posted.error()).context("could not comment on the issue"));
  json::Value closed(json::Object{{"state", json::Value("closed")}});
  auto sent = forge::github_send(client, "PATCH", fmt::format("/repos/{}/issues/{}", repo, number), closed, true);
  if (!sent) return forge_fail(std::move(sent.error()).context("could not close the issue"));
  return {};
}

}  // namespace wendro::factory
