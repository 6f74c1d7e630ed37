/*
 * Brings the target branch into a run's clone in two ways that share their first steps: find the
 * run's place, ensure its mirror, read the target's commit there and refresh the clone's
 * `origin/{target}`. merge_target_into_clone then merges by itself and aborts a merge that fails.
 * send_conflict_fix_turn leaves the merge to the agent and counts the attempt. Both write the
 * target's commit to internal.base_sha, the first only after its merge succeeded, the second
 * before the agent is asked.
 */
#include "daemon/factory/stages/clone/conflict_fix.hpp"

#include <fmt/format.h>

#include "daemon/factory/cards/card_checks.hpp"
#include "daemon/factory/engine/run_script.hpp"
#include "daemon/factory/stages/account_git.hpp"
#include "daemon/factory/mirror/mirror_git.hpp"
#include "daemon/factory/mirror/work_clone.hpp"
#include "daemon/factory/projects/item_rules.hpp"
#include "daemon/factory/stages/run_place.hpp"

namespace wendro::factory {

using namespace std::chrono_literals;

boost::asio::awaitable<Result<std::optional<CloneMerge>>> merge_target_into_clone(const FactoryEngine& engine,
                                                                                  const ForgeCredentialLookup& credentials,
                                                                                  const FactoryItem& item, Internal& internal,
                                                                                  std::string target) {
  auto place = run_place(item, internal);
  if (!place) co_return std::unexpected(std::move(place.error()));
  auto mirror = co_await ensure_item_mirror(engine, item, internal, credentials);
  if (!mirror) co_return std::unexpected(std::move(mirror.error()));
  auto base_sha = co_await mirror_target_sha(*mirror, target);
  if (!base_sha) co_return std::unexpected(std::move(base_sha.error()));
  const WorkClone work{engine.factory_dir(), *mirror, place->clone, place->account};
  // Must come before the ancestor test and the merge, since both read `origin/{target}` from the
  // clone.
  auto fetched = co_await refresh_clone_origin(work, target);
  if (!fetched) co_return std::unexpected(std::move(fetched.error()));
  // The clone's branch already holds the target (merged before, or never behind it).
  const std::vector<std::string> contained = {"merge-base", "--is-ancestor", "origin/" + target, "HEAD"};
  // merge-base --is-ancestor exits with 0 when the target is contained and 1 when it is not, and
  // git_as makes a non-zero exit an error. An error here therefore means "not known to be
  // contained" and falls through to the merge.
  if (auto up_to_date = co_await git_as(place->account, place->clone, contained, 120s); up_to_date) co_return std::optional<CloneMerge>();
  // The explicit `exit 1` keeps the failure visible: without it a successful abort would end the
  // script with 0 and look like a finished merge.
  const std::string script = fmt::format("git merge --no-edit {} || {{ git merge --abort; exit 1; }}", sh_quote("origin/" + target));
  auto ran = co_await run_script_as(place->account, place->clone, script, 120s);
  if (!ran) co_return std::unexpected(std::move(ran.error()));
  // A conflict is a value with success false, so the caller can tell it from a script that could
  // not run.
  CloneMerge merge{output_of(*ran), ran->exit_code == 0};
  // Moved only on success: after an aborted merge the branch does not hold this commit, so the old
  // base stays.
  if (merge.success) internal.base_sha = std::move(*base_sha);
  co_return std::optional(std::move(merge));
}

boost::asio::awaitable<Result<ConflictFixTurn>> send_conflict_fix_turn(const FactoryEngine& engine, const ForgeCredentialLookup& credentials,
                                                                       FactoryItem& item, Internal& internal) {
  auto delivery = delivery_reference(item);
  if (!delivery) co_return std::unexpected(std::move(delivery.error()));
  if (!internal.default_branch) co_return fail("the item was never set up");
  const std::string target = *internal.default_branch;
  // Tested before the mirror or the clone is touched. With the limit of 2, counts of 0 and 1 go on
  // to a turn and a count of 2 gives up.
  if (internal.conflict_fixes >= kMaxConflictFixTurns)
    co_return ConflictFixTurn{fmt::format("{} still does not merge into {} after {} attempts by the agent", *delivery, target, internal.conflict_fixes)};
  auto place = run_place(item, internal);
  if (!place) co_return std::unexpected(std::move(place.error()));
  auto mirror = co_await ensure_item_mirror(engine, item, internal, credentials);
  if (!mirror) co_return std::unexpected(std::move(mirror.error()));
  auto base_sha = co_await mirror_target_sha(*mirror, target);
  if (!base_sha) co_return std::unexpected(std::move(base_sha.error()));
  const WorkClone work{engine.factory_dir(), *mirror, place->clone, place->account};
  auto fetched = co_await refresh_clone_origin(work, target);
  if (!fetched) co_return std::unexpected(std::move(fetched.error()));
  // Set once the fetch has succeeded, though the agent's merge is still to come.
  internal.base_sha = std::move(*base_sha);
  // Raised before the text is built, so the first turn reads "attempt 1 of 2".
  internal.conflict_fixes += 1;
  std::string turn = fmt::format(
      "The owner approved {0}, but it does not merge cleanly into `{1}` (attempt {2} of {3}). The latest `{1}` is fetched as "
      "`origin/{1}`. Run `git merge origin/{1}`, resolve every conflict keeping the intent of both sides, run the check and "
      "commit the merge. Do not rebase or rewrite the existing commits. The factory takes it again and merges once it is green.",
      *delivery, target, internal.conflict_fixes, kMaxConflictFixTurns);
  auto sent = co_await send_item_turn(engine, item, internal, std::move(turn));
  if (!sent) co_return std::unexpected(std::move(sent.error()));
  // Comes last, so it is reached only after a successful send.
  internal.fix_trigger = FixTrigger::Conflicts;
  co_return ConflictFixTurn{};
}

}  // namespace wendro::factory
