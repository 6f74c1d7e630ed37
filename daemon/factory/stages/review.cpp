/*
 * Decides whether a second agent reads a checked change, starts that agent in the run's clone, and
 * turns its answer into the run's next step. Control comes in twice: review_after_check records
 * the decision and either moves on to the later stages or sends a reviewer, and read_review picks
 * the run up when the reviewer's turn has ended. Between the two calls the state lives in
 * Internal: the side agent's id, the model, and the reviewed commit and diff digest. Costs are
 * refreshed before a side agent is replaced and before the budget is tested, since both work from
 * the totals kept on the item and in Internal.
 */
#include "daemon/factory/stages/review.hpp"

#include <fmt/format.h>

#include "daemon/factory/answers/review_texts.hpp"
#include "daemon/factory/answers/verdict.hpp"
#include "daemon/factory/briefs/engineer.hpp"
#include "daemon/factory/engine/store_records.hpp"
#include "daemon/factory/log.hpp"
#include "daemon/factory/rules/pipeline.hpp"
#include "daemon/factory/rules/stage_defaults.hpp"
#include "daemon/factory/rules/stages.hpp"
#include "daemon/factory/runs/owner_actions.hpp"
#include "daemon/factory/stages/account_git.hpp"
#include "daemon/factory/stages/custom.hpp"
#include "daemon/factory/briefs/evidence_texts.hpp"
#include "daemon/factory/stages/review_prompt.hpp"
#include "daemon/factory/stages/run_cost.hpp"
#include "daemon/db/agents/agents.hpp"
#include "protocol/rec/rec.hpp"
#include "util/crypto/hash.hpp"
#include "util/text/unicode.hpp"

namespace wendro::factory {
namespace {

using namespace std::chrono_literals;
using log::kv;
using S = FactoryState;
using Outcome = StepOutcome;

constexpr std::string_view kReview = "review";
// The owner sees this text for both kinds of change read_review looks for: a moved HEAD and an
// edited tracked file.
constexpr std::string_view kCloneTouched = "the reviewer changed the clone it was only meant to read; check its agent";

std::string tier_name(FactoryTier tier) { return fmt::format("T{}", static_cast<int>(tier)); }

// Reduces the run to what the stage rules look at. A run without a risk yet counts as T1, and
// added and removed lines are summed over the files, so 10 added and 4 removed make 14.
ChangeSummary summary_of(const FactoryItem& item, const ChangeFacts& change) {
  ChangeSummary out;
  out.tier = item.risk ? item.risk->tier : FactoryTier::T1;
  for (const auto& f : change.files) {
    out.paths.push_back(f.path);
    out.changed_lines += f.added + f.removed;
  }
  return out;
}

// The review stage's own rule: the rules' `[stages.review]` tier and path settings when they
// set any, else the built-in rule by tier and size.
StageRuleDecision review_rule(const RepoConfig& rules, const ChangeSummary& change) {
  const auto entry = rules.stages.find(std::string(kReview));
  const StageConfig* config = entry == rules.stages.end() ? nullptr : &entry->second;
  // A verdict from the configured conditions is marked settled with the fixed true, while the
  // built-in rule passes on its own settled flag. stage_condition gives no verdict when the
  // conditions do not decide, and only then is the built-in rule asked.
  if (auto verdict = stage_condition(config, change.tier, change.paths)) return {verdict->reason, verdict->run, true};
  const StageDefault built_in = review_default(change);
  return {built_in.reason, built_in.runs, built_in.settled};
}


// The side agent of an earlier pass: its cost becomes part of the run's base.
boost::asio::awaitable<Result<void>> settle_side_agent(const FactoryEngine& engine, FactoryItem& item, Internal& internal) {
  // Without a side agent there is nothing to fold in, which makes a second call in the same step
  // harmless.
  if (!internal.review_agent_id) co_return Result<void>{};
  // The item's cost is brought up to date while the agent is still named. refresh_item_cost adds
  // the base and the named agents, so this counts the side agent's last spending towards today as
  // well.
  if (auto refreshed = refresh_item_cost(engine, item, internal, Timestamp::now()); !refreshed) co_return refreshed;
  auto db = engine.store();
  if (!db) co_return fail("factory storage is unavailable");
  auto old = db::load_agent_with_transcript(**db, *internal.review_agent_id);
  if (!old) co_return std::unexpected(std::move(old.error()));
  // The cost moves from the agent to the base, and the id has to go with it: with a base of 300
  // and a side agent at 200 the base becomes 500, and an id left in place would add the 200 again
  // at the next refresh.
  internal.review_cost_base_micros += transcript_cost_micros(old->provider, old->lines);
  internal.review_agent_id.reset();
  co_return Result<void>{};
}

}  // namespace

// Settles the side agent before it, creates a new one that works in the clone under the run's
// account, and sends it the brief. The id is stored in review_agent_id only after both calls
// succeeded, so on an error the run names no side agent.
boost::asio::awaitable<Result<void>> send_stage_turn(const FactoryEngine& engine, FactoryItem& item, Internal& internal,
                                                     const RunPlace& place, std::string title, RoleAgent agent, std::string brief) {
  if (auto settled = co_await settle_side_agent(engine, item, internal); !settled) co_return settled;
  const auto turns = engine.agent_turns();
  // Both callbacks are checked before either is used, so no agent is created that could not be
  // given its brief.
  if (!turns.create || !turns.send) co_return fail("the factory's agent turns are not running on this node yet");
  FactoryEngine::AgentTurns::NewAgent spec{std::move(title), place.clone, place.account, item.project_id, agent.provider, agent.model};
  auto made = co_await turns.create(std::move(spec));
  if (!made) co_return std::unexpected(std::move(made.error()));
  const Uuid id = *made;
  auto sent = co_await turns.send(id, std::move(brief));
  if (!sent) co_return sent;
  internal.review_agent_id = id;
  note_turn_sent(internal);
  co_return Result<void>{};
}

// Looks the entry up by id and appends a pending built-in one when none matches, so asking twice
// gives the same entry. The result refers into item.stages; the callers here finish with it before
// advance_stages gets the item, because appending another entry may move it.
FactoryStageRun& named_entry(FactoryItem& item, std::string_view id) {
  for (auto& stage : item.stages)
    if (stage.id == id) return stage;
  FactoryStageRun fresh;
  fresh.id = std::string(id);
  fresh.kind = FactoryStageKind::Builtin;
  fresh.status = FactoryStageStatus::Pending;
  return item.stages.emplace_back(std::move(fresh));
}

boost::asio::awaitable<Result<StepOutcome>> review_after_check(const FactoryEngine& engine, FactoryItem& item, Internal& internal,
                                                               const RepoConfig& rules, const RunPlace& place, const ChangeFacts& change) {
  // The rules see the tier set on the item by now, so the risk has to be classified before this
  // point.
  const ChangeSummary summary = summary_of(item, change);
  auto card = factory_card(engine, item.card_id);
  // Points into the local card, which therefore has to stay alive until the decision is made. A
  // run without a card passes null.
  const FactoryCard* card_ptr = card ? &*card : nullptr;
  std::optional<StageVerdict> triage;
  if (auto advice = internal.triage.find(std::string(kReview)); advice != internal.triage.end())
    triage = StageVerdict{advice->second.reason, advice->second.run};
  // Four voices go in: the card's setting, the rules' setting, the stage's own rule and triage's
  // advice, if there is any. The decision also carries who decided and why, which is copied to the
  // stage entry even when the review is skipped.
  const StageDecision decision =
      stage_decision(card_stage_mode(card_ptr, kReview), stage_mode(rules, kReview), review_rule(rules, summary), triage);
  FactoryStageRun& stage = named_entry(item, kReview);
  stage.status = decision.run ? FactoryStageStatus::Running : FactoryStageStatus::Skipped;
  stage.decided_by = decision.decided_by;
  stage.reason = decision.reason;
  stage.recommended = decision.recommended;
  if (!decision.run) co_return co_await advance_stages(engine, item, internal, rules, place, change, StageAfter::Review);
  if (internal.reviewed_sha == change.head) {
    stage.status = FactoryStageStatus::Passed;
    co_return co_await advance_stages(engine, item, internal, rules, place, change, StageAfter::Review);
  }

  std::optional<EarlierReview> earlier;
  // Both the commit and its findings are needed to point the reviewer at what is new. This has to
  // be read before reviewed_sha is overwritten further down.
  if (internal.reviewed_sha && item.review) earlier = EarlierReview{*internal.reviewed_sha, item.review->findings};
  const std::string task = card ? fmt::format("{}\n\n{}", card->title, card->body) : item.title;
  std::string brief = reviewer_prompt(task, change.diff, place.base, place.clone.string(),
                                      reviewer_evidence_section(place.clone.string(), item.evidence), earlier);
  // Settled here, ahead of the call inside send_stage_turn, so that the budget test below sees the
  // earlier side agent's full cost. The later call then finds no id and does nothing.
  if (auto settled = co_await settle_side_agent(engine, item, internal); !settled) co_return std::unexpected(std::move(settled.error()));
  if (auto over = budget_exceeded(item, internal, rules.max_usd))
    co_return Outcome{Outcome::StopAtLimit{*over, FactoryLimit{FactoryLimit::Budget{budget_micros(rules.max_usd)}}}};
  const RoleAgent agent = review_agent(rules, summary.tier);
  std::string title = fmt::format("Factory review: {}", item.title);
  auto sent = co_await send_stage_turn(engine, item, internal, place, std::move(title), agent, std::move(brief));
  if (!sent) co_return std::unexpected(std::move(sent.error()));
  // Recorded only once the brief is sent, so a failed send does not mark this commit as reviewed.
  // read_review uses the model to read the verdict and the commit to detect a moved HEAD.
  internal.review_model = agent.model;
  internal.reviewed_sha = change.head;
  // The digest covers the whole diff, not the form prepared for the prompt. review_verified_run
  // compares it with diff_digest of a later diff, so the two must be computed the same way.
  internal.reviewed_diff = crypto::sha256_hex(crypto::ByteView(reinterpret_cast<const std::uint8_t*>(change.diff.data()), change.diff.size()));
  factory_log().info("factory review started", {kv("item_id", item.id.to_string()), kv("agent_id", internal.review_agent_id->to_string()),
                                                 kv("reason", decision.reason)});
  co_return Outcome{Outcome::SetState{S::Reviewing}};
}

// Reads the reviewer's answer in a fixed order: costs first, then proof that the clone is
// unchanged, then the verdict. The answer is not looked at while the clone differs from what was
// reviewed.
boost::asio::awaitable<Result<StepOutcome>> read_review(const FactoryEngine& engine, FactoryItem& item, Internal& internal) {
  auto project = load_item_project(engine, item);
  if (!project) co_return std::unexpected(std::move(project.error()));
  auto place = run_place(item, internal);
  if (!place) co_return std::unexpected(std::move(place.error()));
  auto rules = co_await run_rules(engine, *project, *place);
  if (!rules) co_return std::unexpected(std::move(rules.error()));
  // Done before the outcomes below, so the reviewer's spending is counted even when the run then
  // waits for the owner or stops.
  if (auto refreshed = refresh_item_cost(engine, item, internal, Timestamp::now()); !refreshed)
    co_return std::unexpected(std::move(refreshed.error()));
  if (!internal.reviewed_sha) co_return fail("the review has no commit");

  // The reviewer was only to read: a moved head or an edited tracked file is the owner's to see.
  const std::vector<std::string> head_args = {"rev-parse", "HEAD"};
  auto head = co_await git_as(place->account, place->clone, head_args, 120s);
  if (!head) co_return std::unexpected(std::move(head.error()));
  // Git ends its output with a newline, so the text is trimmed before it is compared with the
  // stored commit.
  if (text::trim_unicode_space(*head) != *internal.reviewed_sha) co_return Outcome{Outcome::WaitOwner{std::string(kCloneTouched)}};
  // Untracked files are left out, so files the reviewer merely leaves behind do not stop the run.
  // Empty output means that no tracked file is modified or staged.
  const std::vector<std::string> status_args = {"status", "--porcelain", "--untracked-files=no"};
  auto status = co_await git_as(place->account, place->clone, status_args, 120s);
  if (!status) co_return std::unexpected(std::move(status.error()));
  if (!text::trim_unicode_space(*status).empty()) co_return Outcome{Outcome::WaitOwner{std::string(kCloneTouched)}};

  if (!internal.review_agent_id) co_return fail("the reviewer finished without an answer");
  auto answer = agent_reply(engine, *internal.review_agent_id);
  if (!answer) co_return std::unexpected(std::move(answer.error()));
  if (text::trim_unicode_space(*answer).empty()) co_return fail("the reviewer finished without an answer");
  auto read = read_verdict(*answer, internal.review_model);
  // An answer that is there but cannot be read as a verdict goes to the owner with the parse
  // error, while an empty answer above fails the step.
  if (!read) co_return Outcome{Outcome::WaitOwner{read.error().to_string()}};

  // The rating can only raise the tier: a T1 run rated t2 becomes T2, and one rated t0 stays T1.
  // Without a risk on the item the rating is not applied.
  if (read->tier && item.risk && item.risk->tier < *read->tier) {
    item.risk->tier = *read->tier;
    item.risk->reasons.push_back(fmt::format("the reviewer rated it {}", tier_name(*read->tier)));
  }
  // Worked out before the review is moved into the item on the next line; after that the findings
  // are read from item.review.
  const bool blocking = std::ranges::any_of(read->review.findings, [](const FactoryFinding& f) { return f.severity == FactorySeverity::P1; });
  item.review = std::move(read->review);
  FactoryStageRun& stage = named_entry(item, kReview);
  if (!blocking) {
    stage.status = FactoryStageStatus::Passed;
    // The facts are read again from the clone, as this step was not handed any and the later
    // stages need them.
    auto change = co_await change_facts(*place);
    if (!change) co_return std::unexpected(std::move(change.error()));
    co_return co_await advance_stages(engine, item, internal, *rules, *place, *change, StageAfter::Review);
  }
  stage.status = FactoryStageStatus::Failed;
  const std::uint32_t max = rules->max_check_attempts;
  // The limit is tested before the attempt is counted: with a maximum of 3, the third fix turn is
  // still sent and the next blocking review stops the run. check_budget_used is the counter tested
  // here; check_attempts only goes up beside it.
  if (internal.check_budget_used >= max)
    co_return Outcome{Outcome::StopAtLimit{"the reviewer found blocking problems and the fix attempts are used up",
                                           FactoryLimit{FactoryLimit::CheckAttempts{max}}}};
  if (!item.branch) co_return fail("the item has no branch yet");
  internal.check_budget_used += 1;
  item.check_attempts += 1;
  // The fix turn gets the findings followed by the engineer's rules again, with the clone, the
  // branch and the check it has to satisfy.
  std::string fix = blocking_findings_message(item.review->findings) + "\n\n" +
                    engineer_rules(place->clone.string(), *item.branch, rules->check);
  auto sent = co_await send_item_turn(engine, item, internal, std::move(fix));
  if (!sent) co_return std::unexpected(std::move(sent.error()));
  co_return Outcome{Outcome::SetState{S::Fixing}};
}

}  // namespace wendro::factory
