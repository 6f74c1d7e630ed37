/*
 * Classifies a verified run's risk, then holds the run back if the change is too large or still
 * lacks wanted evidence. An empty optional means that the run goes on; an outcome means it waits,
 * stops or gets another turn from its coding agent. Flags in Internal make each request a one-time
 * one, since the run can come through here again after a fix turn. At the end it may mark a new
 * commit as already reviewed, which review_after_check then acts on.
 */
#include "daemon/factory/stages/risk_review.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cstdint>

#include "daemon/factory/briefs/follow_ups.hpp"
#include "daemon/factory/answers/final_message.hpp"
#include "daemon/factory/briefs/review_requests.hpp"
#include "daemon/factory/engine/run_script.hpp"
#include "daemon/factory/journal/done_summaries.hpp"
#include "daemon/factory/log.hpp"
#include "daemon/factory/engine/store_records.hpp"
#include "daemon/factory/risk/classify.hpp"
#include "daemon/factory/rules/pipeline.hpp"
#include "daemon/factory/rules/stages.hpp"
#include "daemon/factory/risk/risk_rules.hpp"
#include "daemon/factory/stages/account_git.hpp"
#include "daemon/factory/stages/evidence.hpp"
#include "daemon/factory/stages/review.hpp"

namespace wendro::factory {
namespace {

using namespace std::chrono_literals;
using log::kv;
using Outcome = StepOutcome;

// The changed lines of the clone against the target, lock files not counted.
boost::asio::awaitable<Result<std::uint64_t>> diff_against_default(const RunPlace& place) {
  // The three dots compare HEAD with its merge base, so commits that reached the target since the
  // branch began are not counted. The two --no options keep colors and external diff tools out of
  // the output, which is parsed.
  const std::vector<std::string> numstat_args = {"diff", "--numstat", "--no-color", "--no-ext-diff", place.diff_base + "...HEAD"};
  auto numstat = co_await git_as(place.account, place.clone, numstat_args, 120s);
  if (!numstat) co_return std::unexpected(std::move(numstat.error()));
  co_return numstat_changed_lines(*numstat);
}

// An item that has no review has no blocking finding either, so callers that need a review must
// test for it themselves.
bool has_blocking_finding(const FactoryItem& item) {
  return item.review && std::ranges::any_of(item.review->findings, [](const FactoryFinding& f) { return f.severity == FactorySeverity::P1; });
}

}  // namespace

boost::asio::awaitable<Result<std::optional<StepOutcome>>> review_verified_run(const FactoryEngine& engine, FactoryItem& item,
                                                                               Internal& internal, const FactoryProject& project,
                                                                               const RepoConfig& rules, const RunPlace& place,
                                                                               const ChangeFacts& change) {
  auto counted = co_await diff_against_default(place);
  if (!counted) co_return std::unexpected(std::move(counted.error()));
  const std::uint64_t lines = *counted;

  // The target branch's rules as the daemon's mirror holds them: the agent's edits, to the file
  // or to its clone's refs, never count.
  if (!internal.default_branch) co_return fail("the item was never set up");
  auto mirror_path = item_mirror(engine, item);
  if (!mirror_path) co_return std::unexpected(std::move(mirror_path.error()));
  std::filesystem::path mirror = std::move(*mirror_path);
  std::string branch = *internal.default_branch, path(kRiskFile);
  auto file = co_await read_branch_file(std::move(mirror), std::move(branch), std::move(path));
  if (!file) co_return std::unexpected(std::move(file.error()));
  // These are views into file and project, so both must outlive the merge. A source that is absent
  // stays an empty optional, which is different from an empty text.
  std::optional<std::string_view> file_text, project_text;
  if (*file) file_text = **file;
  if (project.risk_toml) project_text = *project.risk_toml;
  auto risk_rules = merge_risk_rules(file_text, project_text);
  // Rules that cannot be merged are put to the owner and not treated as a failed step, and the
  // item's risk is still untouched at this point.
  if (!risk_rules) co_return std::optional(Outcome{Outcome::WaitOwner{risk_rules.error().to_string()}});

  // A reply that cannot be read is the step's error: its declared tier may only raise the risk.
  std::optional<FactoryTier> agent_tier;
  if (item.agent_id) {
    auto reply = agent_reply(engine, *item.agent_id);
    if (!reply) co_return std::unexpected(std::move(reply.error()));
    agent_tier = risk_tier(*reply);
  }
  // Set aside because item.risk is replaced below; it may hold a tier the reviewer raised, which
  // the last block can put back.
  const std::optional<FactoryRisk> earlier = std::move(item.risk);
  FactoryRisk risk = classify_change_risk(change.files, *risk_rules, agent_tier);
  // Exactly 400 lines keep their tier and 401 make it T2. A T3 change is left alone, as this only
  // raises.
  if (lines > kLargeChangeLines && risk.tier < FactoryTier::T2) {
    risk.tier = FactoryTier::T2;
    risk.reasons.push_back(fmt::format("{} changed lines", lines));
  }
  // A card that cannot be raised is only logged, so the run's own risk still gets set.
  if (auto raised = raise_card_tier(engine, item.card_id, risk.tier); !raised)
    factory_log().warn("could not raise a card's tier", {kv("item_id", item.id.to_string()), kv("error", raised.error().to_string())});
  item.risk = std::move(risk);

  // A change exactly at the limit passes, and allow_larger lifts the limit for this run.
  if (lines > rules.max_diff_lines && !internal.allow_larger) {
    // The second time over the limit stops the run. The line count is capped at UINT32_MAX before
    // the cast, so a huge count cannot wrap round to a small one in the reported limit.
    if (internal.shrink_asked)
      co_return std::optional(Outcome{Outcome::StopAtLimit{
          fmt::format("the change is {} lines, over the {} line limit, after one request to shrink it: allow this size, split the task "
                      "or raise `max_diff_lines`",
                      lines, rules.max_diff_lines),
          FactoryLimit{FactoryLimit::DiffLines{static_cast<std::uint32_t>(std::min<std::uint64_t>(lines, UINT32_MAX)), rules.max_diff_lines}}}});
    internal.shrink_asked = true;
    std::string brief = shrink_brief(lines, rules.max_diff_lines);
    auto sent = co_await send_item_turn(engine, item, internal, std::move(brief));
    if (!sent) co_return std::unexpected(std::move(sent.error()));
    co_return std::optional(Outcome{Outcome::SetState{FactoryState::Fixing}});
  }

  // A project that wants evidence of every change asks for it once, before the change goes on.
  const EvidenceMode evidence = evidence_mode(engine, item, rules);
  // Asked only while the item has no evidence, nothing was pushed and no verify state is set.
  // evidence_asked keeps it to one request, so a run whose agent supplies nothing goes on the next
  // time instead of looping.
  if (evidence == EvidenceMode::On && item.evidence.empty() && !internal.evidence_asked && !internal.pushed_sha && !internal.verify) {
    internal.evidence_asked = true;
    // Keeps the commit the request was made at, before the agent's turn can move HEAD.
    internal.evidence_ask_head = change.head;
    std::string brief = evidence_request_brief(place.clone.string());
    auto sent = co_await send_item_turn(engine, item, internal, std::move(brief));
    if (!sent) co_return std::unexpected(std::move(sent.error()));
    co_return std::optional(Outcome{Outcome::SetState{FactoryState::Fixing}});
  }
  if (evidence != EvidenceMode::Off && !item.evidence.empty()) named_entry(item, "evidence").status = FactoryStageStatus::Passed;

  // A rebase that left the reviewed diff as it was needs no second review.
  if (internal.reviewed_sha != change.head && internal.reviewed_diff == diff_digest(change.diff) && item.review &&
      !has_blocking_finding(item)) {
    // review_after_check compares reviewed_sha with the head, so this lets the stage pass without
    // a new reviewer. The earlier risk comes back with it, because the fresh classification does
    // not know the reviewer's rating.
    internal.reviewed_sha = change.head;
    if (earlier) item.risk = earlier;
  }
  co_return std::optional<StepOutcome>();
}

}  // namespace wendro::factory
