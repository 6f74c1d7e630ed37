/*
 * Answers small questions about a run from the values passed in, without changing the run or
 * keeping state. They cover what the owner may release at a held push, whether an earlier review
 * still counts, and which board column a state maps to. Line comparison builds on lines_of and
 * line_set, and the two push texts tell the owner the next step.
 */
#include "daemon/factory/answers/run_outcomes.hpp"

#include <algorithm>

#include <fmt/format.h>

#include "util/text/ascii.hpp"

namespace wendro::factory {
namespace {

std::vector<std::string_view> lines_of(std::string_view text) {
  std::vector<std::string_view> out;
  std::size_t start = 0;
  // The bound is inclusive so that a text ending in a line feed yields a last empty line: "a\n"
  // gives "a" and "". Empty text gives one empty line.
  while (start <= text.size()) {
    const std::size_t end = std::min(text.find('\n', start), text.size());
    out.push_back(text.substr(start, end - start));
    if (end == text.size()) break;
    start = end + 1;
  }
  return out;
}

}  // namespace

Result<PushHoldRelease> push_hold_action(const FactoryItem& item, FactoryItemActionKind action) {
  if (item.state != FactoryState::WaitingOwner) return fail("only a run waiting on you at its push can go on");
  // Both pointers are null when nothing is held, and at most one is set otherwise, since the hold
  // is one variant. The checks below rely on that to match the action to the hold.
  const auto* workflows = item.push_hold ? std::get_if<FactoryPushHold::Workflows>(&item.push_hold->v) : nullptr;
  const auto* rejected = item.push_hold ? std::get_if<FactoryPushHold::Rejected>(&item.push_hold->v) : nullptr;
  if (action == FactoryItemActionKind::ApproveWorkflows) {
    if (!workflows) return fail("the run holds no workflow change to approve");
    // The approval carries the held commit's head, which ties it to that commit and not to later
    // ones.
    return PushHoldRelease{workflows->head};
  }
  // Any action other than PushAgain ends here as an error, as does PushAgain without a rejected
  // push.
  if (action != FactoryItemActionKind::PushAgain || !rejected) return fail("the run has no refused push to send again");
  return PushHoldRelease{};
}

std::set<std::string> line_set(std::string_view text) {
  std::set<std::string> out;
  // Without this, lines_of would turn empty text into one empty line, and lines_within would no
  // longer see that there is nothing to compare.
  if (text.empty()) return out;
  for (const auto line : lines_of(text)) out.emplace(line);
  return out;
}

// Order and repeats do not count: "x\nx" lies within "y\nx". Carriage returns do, so "x\r" and "x"
// differ.
bool lines_within(std::string_view a, std::string_view b) {
  const auto mine = line_set(a);
  if (mine.empty()) return false;
  const auto theirs = line_set(b);
  return std::ranges::all_of(mine, [&](const std::string& line) { return theirs.contains(line); });
}

bool review_still_holds(const std::optional<std::string>& reviewed_sha, std::string_view head, const std::optional<FactoryReview>& review) {
  // A missing sha or a missing review counts as not reviewed, so the caller gets false and not an
  // error.
  if (!reviewed_sha || *reviewed_sha != head || !review) return false;
  return std::ranges::none_of(review->findings, [](const FactoryFinding& f) { return f.severity == FactorySeverity::P1; });
}

bool is_conflict_error(const Error& error) { return text::ascii_lower(error.to_string()).find("conflict") != std::string::npos; }

std::string push_rejected_text(std::string_view reason, bool workflow_permission_missing, bool general_guidance) {
  std::string_view next = "Fix the cause, then press Push again.";
  // general_guidance only matters when the permission is missing; otherwise the general advice
  // above stays.
  if (workflow_permission_missing)
    next = general_guidance
               ? "Let the factory account's token change CI files on the forge, then press Push again."
               : "Give the factory token Workflows: Read and write on GitHub (Settings > Developer settings > Fine-grained tokens > "
                 "the factory token > Edit > Repository permissions > Workflows > Read and write > Update; the token value does "
                 "not change), then press Push again.";
  return fmt::format("push rejected: {}. The commit is kept in the run's clone. {}", reason, next);
}

std::string workflow_change_text(const std::vector<std::string>& files) {
  std::string listed;
  for (const auto& f : files) listed += (listed.empty() ? "`" : ", `") + f + "`";
  return fmt::format(
      "the change edits CI workflow files ({}). Workflows run with the repository's secrets as soon as they are pushed, so "
      "the factory waits for you: read the change and press Approve workflow change to push this commit. A new commit needs "
      "a new approval, and the change never merges on its own.",
      listed);
}

FactoryColumn column_for_state(bool review_wait_in_progress, FactoryState state) {
  using S = FactoryState;
  // States not named here fall to the default and show as in progress, so the compiler may not
  // point out a newly added state.
  switch (state) {
    case S::PlanReview:
    case S::WaitingOwner: return FactoryColumn::Review;
    case S::ReviewWait: return review_wait_in_progress ? FactoryColumn::InProgress : FactoryColumn::Review;
    case S::Merged: return FactoryColumn::Done;
    case S::Failed:
    case S::Abandoned: return FactoryColumn::Blocked;
    default: return FactoryColumn::InProgress;
  }
}

bool repo_in_owner(std::string_view repo, std::string_view owner) {
  // The size test comes first because it keeps the index in range. For owner "acme", "acme-x/tool"
  // has '-' at index 4 and is refused before the names are compared.
  return repo.size() > owner.size() && repo[owner.size()] == '/' && text::iequals_ascii(repo.substr(0, owner.size()), owner);
}

}  // namespace wendro::factory
