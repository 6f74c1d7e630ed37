/*
 * Judges what a goal's finished work comes to, normalises acceptance checks, and looks up open
 * cards. goal_completion works from the cards and journal it is given and stores nothing:
 * acceptance results come first, and only when they leave nothing open does the risk tier of the
 * parts decide. The look-ups share one test for an open top-level card and return copies.
 */
#include "daemon/factory/goals/completion.hpp"

#include <algorithm>
#include <map>
#include <set>

#include <fmt/format.h>

#include "daemon/factory/answers/text_forms.hpp"
#include "daemon/factory/briefs/goal_context.hpp"
#include "util/text/ascii.hpp"
#include "util/text/unicode.hpp"

namespace wendro::factory {
namespace {

// The check results that count: each check's latest "verified" entry after the last landing
// (of equal times, the one earlier in the journal).
std::map<Uuid, bool> fresh_results(const std::vector<FactoryCardEntry>& journal) {
  // The newest landing needs a pass of its own: the journal lists the goal's entries and then each
  // part's, so a merge can stand after a check result that it outdates.
  std::optional<Timestamp> landed;
  for (const FactoryCardEntry& e : journal)
    if (e.kind == FactoryEntryKind::Merged && (!landed || e.at > *landed)) landed = e.at;
  std::map<Uuid, std::pair<Timestamp, bool>> latest;
  for (const FactoryCardEntry& e : journal) {
    if (e.kind != FactoryEntryKind::Verified || !e.check_id || !e.passed) continue;
    // Strictly later counts. With a landing at 10:00, results from 9:50 and 10:00 are dropped and
    // one from 10:05 is kept.
    if (landed && !(e.at > *landed)) continue;
    // try_emplace leaves an existing result alone, so the line below must replace it: a pass at
    // 10:05 and a fail at 10:20 end as a fail.
    auto [at, inserted] = latest.try_emplace(*e.check_id, e.at, *e.passed);
    if (!inserted && e.at > at->second.first) at->second = {e.at, *e.passed};
  }
  std::map<Uuid, bool> out;
  for (const auto& [id, result] : latest) out.emplace(id, result.second);
  return out;
}

std::string hyphenless(const Uuid& id) {
  std::string out;
  for (char c : id.to_string())
    if (c != '-') out += c;
  return out;
}

bool is_open_top_level(const FactoryCard& c, const Uuid& project_id) {
  return c.project_id == project_id && !c.removed && !c.parent_id && c.column != FactoryColumn::Done;
}

}  // namespace

GoalCompletion goal_completion(const FactoryCard& goal, const std::vector<FactoryCard>& parts,
                               const std::vector<FactoryCardEntry>& journal) {
  if (!goal.acceptance.empty()) {
    const auto fresh = fresh_results(journal);
    std::size_t failed = 0;
    for (const FactoryAcceptanceCheck& check : goal.acceptance) {
      const auto found = fresh.find(check.id);
      // One check without a result asks for verification even if another has failed, so the owner
      // is called only when every check has an answer.
      if (found == fresh.end()) return {GoalCompletion::Verify{}};
      if (!found->second) ++failed;
    }
    // One failure among three checks reads "1 of 3 acceptance checks failed". The verifier code
    // searches notes for kChecksFailedMark, so this wording and that constant must stay in step.
    if (failed > 0)
      return {GoalCompletion::OwnerReview{fmt::format("{} of {} acceptance checks failed: send it back with a note, or accept it",
                                                      failed, goal.acceptance.size())}};
  }
  // Reached only when the goal has no checks or all of them passed. Without parts, or with owner
  // steps alone, the tier is not asked.
  if (parts.empty() || std::ranges::all_of(parts, is_owner_step)) return {GoalCompletion::Done{}};
  const auto tier = goal_tier(goal, parts);
  // A goal without a tier is treated as T1, so the owner is asked instead of the goal closing by
  // itself.
  switch (tier.value_or(FactoryTier::T1)) {
    case FactoryTier::T0: return {GoalCompletion::Done{}};
    case FactoryTier::T1: return {GoalCompletion::OwnerReview{"all parts landed: skim the goal summary and accept it"}};
    case FactoryTier::T2: return {GoalCompletion::OwnerReview{"all parts landed: read each part's diff and accept it"}};
    case FactoryTier::T3:
      return {GoalCompletion::OwnerReview{"all parts landed: check them against the design you approved, then accept it"}};
  }
  return {GoalCompletion::Done{}};
}

Result<std::vector<FactoryAcceptanceCheck>> validate_acceptance_checks(std::vector<FactoryAcceptanceCheck> checks) {
  if (checks.size() > kMaxAcceptanceChecks) return failf("a goal has at most {} acceptance checks", kMaxAcceptanceChecks);
  std::set<Uuid> ids;
  for (auto& c : checks) {
    // Normalising comes before the tests below, so emptiness and length are judged on the text
    // that will be kept.
    c.text = one_line(c.text);
    if (c.verify) {
      c.verify = std::string(text::trim_unicode_space(*c.verify));
      if (c.verify->empty()) c.verify.reset();
    }
    if (c.text.empty()) return fail("an acceptance check needs its text");
    // The limit counts code points, not bytes, so accented letters cost one each. Trimming has
    // already removed a newline at the end of a command; one inside it is refused.
    if (text::count_code_points(c.text) > kMaxAcceptanceChars ||
        (c.verify && (text::count_code_points(*c.verify) > kMaxAcceptanceChars || c.verify->find('\n') != std::string::npos)))
      return failf("an acceptance check or its command is longer than {} characters or spans lines", kMaxAcceptanceChars);
    if (!ids.insert(c.id).second) return failf("two acceptance checks share the id {}", c.id.to_string());
  }
  return checks;
}

std::optional<FactoryCard> find_open_card_by_title(const std::vector<FactoryCard>& cards, const Uuid& project_id,
                                                   std::string_view title) {
  for (const FactoryCard& c : cards)
    if (is_open_top_level(c, project_id) && same_title(c.title, title)) return c;
  return std::nullopt;
}

Result<FactoryCard> find_open_goal(const std::vector<FactoryCard>& cards, const Uuid& project_id, std::string_view prefix) {
  const std::string query = text::ascii_lower(text::trim_unicode_space(prefix));
  // Hyphens are dropped on both sides, so 1a2b3c4d-5e and 1a2b3c4d5e find the same goal.
  std::string wanted;
  for (char c : query)
    if (c != '-') wanted += c;
  const FactoryCard* found = nullptr;
  std::size_t matches = 0;
  if (query.size() > 3)
    for (const FactoryCard& c : cards) {
      if (!is_open_top_level(c, project_id) || is_owner_step(c) || !hyphenless(c.id).starts_with(wanted)) continue;
      // The loop goes on after a match, because a second one must turn the answer into an error.
      found = &c;
      ++matches;
    }
  if (matches == 0) return failf("no open goal '{}' on this project", query);
  if (matches > 1) return failf("'{}' names more than one goal: use more of its id", query);
  return *found;
}

}  // namespace wendro::factory
