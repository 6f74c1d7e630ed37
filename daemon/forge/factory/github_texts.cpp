/*
 * Builds the texts and request bodies for the factory's GitHub pull requests and reads GitHub's
 * JSON answers into plain structs. The functions make no requests and share no state. Most readers
 * tolerate missing or wrongly typed fields by falling back to a default, but a pull request
 * without a number is an error, as there is nothing to refer to it by.
 */
#include "daemon/forge/factory/github_texts.hpp"

#include <algorithm>

#include <fmt/format.h>

#include "daemon/forge/github/api/review_feedback.hpp"
#include "util/text/unicode.hpp"

namespace wendro::forge {

namespace {

std::optional<std::string> text_at(const json::Value& v, std::string_view key) {
  if (!v.is_object()) return std::nullopt;
  const json::Value* m = v.find(key);
  if (!m || !m->is_string()) return std::nullopt;
  return m->as_string();
}

}  // namespace

// The digit is the enumerator's numeric value, so renumbering `FactoryTier` would change the
// labels.
std::string factory_tier_label(FactoryTier tier) { return fmt::format("factory:t{}", static_cast<int>(tier)); }

std::string factory_pull_body(std::string_view text, const Uuid& item_id, const std::optional<std::string>& requester,
                              std::string_view run_as) {
  // A requester made up of blanks counts as none, which avoids an opened line with a gap for the
  // name.
  const std::string_view name = requester ? text::trim_unicode_space(*requester) : std::string_view();
  const std::string opened = name.empty() ? fmt::format("Opened by the Wendro factory, run as {}.", run_as)
                                          : fmt::format("Opened by the Wendro factory for {}, run as {}.", name, run_as);
  return fmt::format("{}\n\n---\n{}\n<!-- wendro-factory:item={} -->", text, opened, item_id.to_string());
}

json::Value fork_request_body(std::string_view owner, bool to_own_account) {
  json::Object body{json::Member{"default_branch_only", json::Value(true)}};
  // GitHub forks into the signed-in user's account when no organization is named, so `owner` is
  // then left out.
  if (!to_own_account) body.push_back(json::Member{"organization", json::Value(owner)});
  return json::Value(std::move(body));
}

std::string repos_list_path(std::string_view owner, bool is_user) {
  return is_user ? std::string("/user/repos") : fmt::format("/orgs/{}/repos", owner);
}

std::vector<RepoLabel> repo_labels_from_json(const json::Value& list) {
  std::vector<RepoLabel> out;
  if (!list.is_array()) return out;
  for (const auto& e : list.as_array()) {
    auto name = text_at(e, "name");
    if (!name) continue;
    out.push_back(RepoLabel{std::move(*name), text_at(e, "color").value_or("ededed"), text_at(e, "description").value_or("")});
  }
  return out;
}

ForgeResult<std::pair<std::uint64_t, std::string>> pull_number_and_url(const json::Value& pull) {
  const json::Value* number = pull.is_object() ? pull.find("number") : nullptr;
  // A negative, fractional or text number is refused too; a missing address only yields an empty
  // string.
  if (!number || !number->is_unsigned()) return forge_fail(ForgeError(Error("pull request without a number")));
  return std::pair{number->as_unsigned(), text_at(pull, "html_url").value_or("")};
}

// Fields that are missing or of another type leave the struct's defaults, so an answer that is not
// an object reads as neither open nor merged.
PullMergeState pull_merge_state(const json::Value& pull) {
  PullMergeState s;
  s.open = text_at(pull, "state") == "open";
  if (const json::Value* m = pull.is_object() ? pull.find("merged") : nullptr; m && m->is_bool()) s.merged = m->as_bool();
  // A time that does not parse leaves `merged_at` empty without touching `merged`.
  if (auto at = text_at(pull, "merged_at"))
    if (auto parsed = Timestamp::parse_rfc3339(*at)) s.merged_at = *parsed;
  s.merge_commit_sha = text_at(pull, "merge_commit_sha");
  // GitHub sends null while it is still working out mergeability; that is no boolean, so
  // `conflicting` stays false.
  if (const json::Value* m = pull.is_object() ? pull.find("mergeable") : nullptr; m && m->is_bool()) s.conflicting = !m->as_bool();
  return s;
}

// Gathers the three lists into one, sorts by time and joins the texts. When nothing new was
// written, the text is empty and `latest` is unset.
PullFeedback collect_pull_feedback(const json::Value& reviews, const json::Value& review_comments,
                                   const json::Value& issue_comments, const std::optional<Timestamp>& since,
                                   const std::optional<std::string>& own_login) {
  std::vector<FeedbackEntry> entries;
  collect_new_forge_comments(reviews, "submitted_at", own_login, since, entries, render_comment_body);
  collect_new_forge_comments(issue_comments, "created_at", own_login, since, entries, render_comment_body);
  collect_new_forge_comments(review_comments, "created_at", own_login, since, entries, render_review_comment);
  // Must come before the loop and `entries.back()`, which rely on the order. Being stable, it
  // leaves entries with equal times in the order collected: reviews, conversation comments, line
  // comments.
  std::stable_sort(entries.begin(), entries.end(), [](const FeedbackEntry& a, const FeedbackEntry& b) { return a.at < b.at; });
  PullFeedback out;
  for (const auto& e : entries) out.text += (out.text.empty() ? "" : "\n\n") + e.text;
  if (!entries.empty()) out.latest = entries.back().at;
  return out;
}

}  // namespace wendro::forge
