/*
 * Decides which stages a run passes, sends the run's agent its first turn, and reads what the
 * triage and planning turns answered. launch_folder_run keeps a plan brief and a code brief in
 * `internal.first_turn`, then either calls send_first_turn at once or leaves the run in Triaging,
 * from where read_triage stores the advice and calls send_first_turn itself. send_first_turn uses
 * up the kept briefs, settles the plan and evidence stages and moves the run to Planning or
 * Coding. read_plan takes a finished plan and leaves it to the owner, splits it, or tells the same
 * agent to go on to the code. The steps hand state to each other only through `item` and
 * `internal`.
 */
#include "daemon/factory/stages/first_turn.hpp"

#include <fmt/format.h>

#include "daemon/factory/briefs/follow_ups.hpp"
#include "daemon/factory/capture/capture_tools.hpp"
#include "daemon/factory/journal/card_history.hpp"
#include "daemon/db/agents/agents.hpp"
#include "daemon/factory/answers/review_texts.hpp"
#include "daemon/factory/briefs/triage.hpp"
#include "daemon/factory/engine/store_records.hpp"
#include "daemon/factory/goals/card_brief.hpp"
#include "daemon/factory/goals/verifier.hpp"
#include "daemon/factory/journal/done_summaries.hpp"
#include "daemon/factory/journal/entries.hpp"
#include "daemon/factory/log.hpp"
#include "daemon/factory/rules/agents.hpp"
#include "daemon/factory/rules/pipeline.hpp"
#include "daemon/factory/rules/stage_defaults.hpp"
#include "daemon/factory/rules/stages.hpp"
#include "daemon/factory/runs/owner_actions.hpp"
#include "daemon/factory/runs/plan_split.hpp"
#include "daemon/factory/stages/evidence.hpp"
#include "daemon/factory/stages/review.hpp"
#include "daemon/factory/stages/run_cost.hpp"
#include "util/text/unicode.hpp"

namespace wendro::factory {
namespace {

using log::kv;
using S = FactoryState;
using Outcome = StepOutcome;

// The stage ids are also the keys of the triage advice and of the modes in the rules and on the
// card, so each must be spelled the same in all of them.
constexpr std::string_view kPlan = "plan";
constexpr std::string_view kEvidence = "evidence";
constexpr std::string_view kPlanWaits = "The plan waits for your approval.";

// The card's text as the plan rule and the triage agent read it: a task's own body, else the card's.
std::string card_text(const FactoryItem& item, const FactoryCard* card) {
  // get_if gives null for another kind of source, such as a red CI fix, and the card's body stands
  // in. With no card either, the text is empty and only the title is left to count.
  if (const auto* task = std::get_if<FactorySource::Task>(&item.source.v)) return task->body;
  return card ? card->body : std::string();
}

// The same signals feed triage_needed and the plan rule, so both judge a run by the same facts.
// Without a card the labels and the tier keep their defaults, while the words and the source still
// count.
PlanSignals plan_signals(const FactoryItem& item, const FactoryCard* card) {
  PlanSignals signals;
  if (card) signals.labels = card->labels;
  signals.words = card_word_count(item.title, card_text(item, card));
  signals.red_ci_fix = std::holds_alternative<FactorySource::RedCi>(item.source.v);
  if (card) signals.tier = card->tier;
  return signals;
}

// Returns nullopt for whatever factory_card could not give, so send_first_turn goes on without a
// card. The overload that takes a card id, used by launch_folder_run, tells a read error from an
// absent card.
std::optional<FactoryCard> load_card(const FactoryEngine& engine, const FactoryItem& item) {
  auto card = factory_card(engine, item.card_id);
  if (!card) return std::nullopt;
  return std::move(*card);
}

// The run's agent, made in its clone as its account the first time a turn goes to it.
boost::asio::awaitable<Result<void>> ensure_run_agent(const FactoryEngine& engine, FactoryItem& item, const Internal& internal,
                                                      const RepoConfig& rules, const RunPlace& place) {
  // An agent the run already has is kept: coming here a second time sends the turn to it instead
  // of making another.
  if (item.agent_id) co_return Result<void>{};
  const auto turns = engine.agent_turns();
  // Tested first, so the run fails with a readable reason instead of calling a callback that was
  // not set.
  if (!turns.create) co_return fail("the factory's agent turns are not running on this node yet");
  const RoleAgent agent = coding_agent(rules);
  FactoryEngine::AgentTurns::NewAgent spec{fmt::format("Factory: {}", item.title), place.clone, place.account, item.project_id,
                                          agent.provider, agent.model};
  auto made = co_await turns.create(std::move(spec));
  if (!made) co_return std::unexpected(std::move(made.error()));
  // The tools are registered under the new agent's id, so this comes after the creation and before
  // start_item_agent sends the turn that may name them.
  item.agent_id = *made;
  // The headless browser the evidence probe found, as tools of the agent's program.
  if (internal.browser_tools)
    register_browser_tools(*made, browser_tools_server(place.clone.string(), *internal.browser_tools).config);
  co_return Result<void>{};
}

// The first turn as the run's agent gets it: the kept brief, what the owner's rules say about
// this kind of work, the evidence instructions (none for a verifier or while the evidence stage
// is skipped), then the card's brief and its history in front.
std::string first_turn_text(std::string first_turn, const FactoryEngine& engine, const FactoryItem& item, const Internal& internal,
                            const RepoConfig& rules, const RunPlace& place, bool briefs_only) {
  // The pieces go around this text: instructions and evidence behind it, the card's brief in
  // front, the history before that. The agent so reads history, card brief, turn, owner's
  // instructions, evidence instructions.
  std::string text = std::move(first_turn);
  if (rules.instructions) {
    // Instructions of nothing but white space add no heading to the turn.
    const std::string_view instructions = text::trim_unicode_space(*rules.instructions);
    if (!instructions.empty())
      text = fmt::format("{}\n\nRepository instructions for this kind of work (from the owner):\n{}", text, instructions);
  }
  // A text kept by an earlier version already holds the card's history and brief and the
  // evidence instructions: they are not given twice.
  if (!briefs_only) return text;
  // Off is chosen for a verifier without asking the rules, since it changes nothing that could be
  // shown as evidence.
  const EvidenceMode mode = internal.verify ? EvidenceMode::Off : evidence_mode(engine, item, rules);
  if (auto evidence = evidence_instructions(mode, place.clone.string(), internal.capture_tools, internal.browser_tools.has_value()))
    text = fmt::format("{}\n\n{}", text, *evidence);
  if (auto brief = card_brief(engine, item.card_id, true)) text = fmt::format("{}\n\n{}", *brief, text);
  return prepend_history_digest(card_history_for_brief(engine, item.card_id), std::move(text));
}

// The run's agent (made when the run has none yet) sent its first turn.
boost::asio::awaitable<Result<void>> start_item_agent(std::string first_turn, bool briefs_only, const FactoryEngine& engine,
                                                      FactoryItem& item, Internal& internal, const RepoConfig& rules,
                                                      const RunPlace& place) {
  // The text is built before the agent is made, and the agent is made before the turn is sent. If
  // the sending fails, `item.agent_id` is already set and ensure_run_agent will reuse that agent.
  std::string text = first_turn_text(std::move(first_turn), engine, item, internal, rules, place, briefs_only);
  if (auto made = co_await ensure_run_agent(engine, item, internal, rules, place); !made) co_return std::unexpected(std::move(made.error()));
  auto sent = co_await send_item_turn(engine, item, internal, std::move(text), TurnPrep::Skip);
  if (!sent) co_return std::unexpected(std::move(sent.error()));
  co_return Result<void>{};
}

// The auto-approval tier: the project's own under full autonomy, else T1.
FactoryTier plan_approval_tier(const FactoryProject& project) {
  // read_plan lets a plan through up to and including this tier: a limit of T1 passes T0 and T1,
  // while T2 and T3 wait for the owner.
  return project.autonomy == FactoryAutonomy::FullAuto ? project.auto_approve_plan_tier : FactoryTier::T1;
}

}  // namespace

// Walks the plan line by line and goes on past a `Risk:` line that names no tier, so "Risk: high"
// followed later by "Risk: T2" gives T2. With no usable line the result is nullopt, and read_plan
// falls back to the card's tier.
std::optional<FactoryTier> plan_risk_tier(std::string_view plan) {
  std::string_view rest = plan;
  while (!rest.empty()) {
    // On a last line without a newline `nl` is npos: substr then takes all that is left, and
    // `rest` becomes empty, which ends the loop.
    const auto nl = rest.find('\n');
    std::string_view line = rest.substr(0, nl);
    rest = nl == std::string_view::npos ? std::string_view() : rest.substr(nl + 1);
    while (!line.empty() && (line.front() == ' ' || line.front() == '\t' || line.front() == '*' || line.front() == '-'))
      line.remove_prefix(1);
    // For "- Risk: t2, touches login" the loop above leaves "Risk: t2, touches login"; cutting the
    // five characters of "Risk:" and trimming gives "t2, touches login", which is read as T2.
    if (!line.starts_with("Risk:")) continue;
    const std::string_view value = text::trim_unicode_space(line.substr(5));
    // The size is checked before either character is read, and the range '0' to '3' keeps the cast
    // below within T0 to T3. What follows the digit is ignored.
    if (value.size() >= 2 && (value[0] == 'T' || value[0] == 't') && value[1] >= '0' && value[1] <= '3')
      return static_cast<FactoryTier>(value[1] - '0');
  }
  return std::nullopt;
}

// Starts the stage records over at each launch, then ends in one of three ways: the verifier's
// turn, the first turn sent directly, or a triage turn whose answer read_triage takes up.
boost::asio::awaitable<Result<StepOutcome>> launch_folder_run(const FactoryEngine& engine, FactoryItem& item, Internal& internal,
                                                              const RepoConfig& rules, const RunPlace& place, const BriefInputs& brief) {
  // The card read again for the briefs and the stage decisions; a deleted one is no error.
  auto loaded = load_card(engine, item.card_id);
  if (!loaded) co_return std::unexpected(std::move(loaded.error()));
  std::optional<FactoryCard> card;
  // A removed card is treated like an absent one: no labels, no tier and not a top-level card.
  if (*loaded && !(*loaded)->removed) card = std::move(**loaded);
  // A goal's verifier checks the landed work and changes nothing: no briefs, stages or triage.
  if (internal.verify && card) {
    const RoleAgent verifier = coding_agent(rules);
    co_return co_await send_verifier_turn(engine, item, internal, *card, verifier, place.clone, place.account);
  }
  const FactoryCard* card_ptr = card ? &*card : nullptr;
  // False for a subtask, and also when there is no card.
  const bool top_level = card && !card->parent_id;
  // The card's brief and history are put in front when the turn is sent (after any triage).
  internal.first_turn = FirstTurn{plan_first_prompt(brief, top_level, card_journal_enabled(engine)), engineer_prompt(brief), true};

  // Emptied before it is filled, or a run launched again would carry the stages of its earlier
  // launch twice.
  item.stages.clear();
  for (PipelineStage& step : project_pipeline(rules, item.account_id.has_value())) {
    FactoryStageRun stage;
    stage.id = std::move(step.id);
    stage.name = std::move(step.name);
    stage.kind = step.kind;
    item.stages.push_back(std::move(stage));
  }
  item.stage.reset();
  // Old advice must go too: send_first_turn looks the plan stage up in this map and cannot tell
  // which launch the advice came from.
  internal.triage.clear();

  // Triage depends on the signals and on how many stages there are to decide, so the offered list
  // is made before the question is asked.
  const std::vector<TriageStep> offered = triage_steps(rules, item.account_id.has_value(), card_ptr);
  if (!triage_needed(rules, plan_signals(item, card_ptr), offered.size()))
    co_return co_await send_first_turn(engine, item, internal, rules, place);

  const auto turns = engine.agent_turns();
  // Both callbacks are checked before the triager is made, so that no agent is created that could
  // not be sent its prompt.
  if (!turns.create || !turns.send) co_return fail("the factory's agent turns are not running on this node yet");
  // The triager is an agent of its own, working in the same clone and account; `item.agent_id`
  // stays unset until the first turn.
  const RoleAgent agent = triage_agent(rules);
  FactoryEngine::AgentTurns::NewAgent spec{fmt::format("Factory triage: {}", item.title), place.clone, place.account,
                                          item.project_id, agent.provider, agent.model};
  auto triager = co_await turns.create(std::move(spec));
  if (!triager) co_return std::unexpected(std::move(triager.error()));
  const Uuid triager_id = *triager;
  std::string prompt = triage_prompt(item.title, card_text(item, card_ptr), card ? card->labels : std::vector<std::string>{}, offered, rules);
  auto sent = co_await turns.send(triager_id, std::move(prompt));
  if (!sent) co_return std::unexpected(std::move(sent.error()));
  // read_triage finds the answer through this id. It is stored only once the prompt was sent, so a
  // failed sending does not leave the id of an agent that was never asked.
  internal.review_agent_id = triager_id;
  note_turn_sent(internal);
  co_return Outcome{Outcome::SetState{S::Triaging}};
}

boost::asio::awaitable<Result<StepOutcome>> send_first_turn(const FactoryEngine& engine, FactoryItem& item, Internal& internal,
                                                            const RepoConfig& rules, const RunPlace& place) {
  // Taken before anything can fail: the first turn goes out at most once.
  if (!internal.first_turn) co_return fail("the run has no first turn; retry it");
  // Moving out of an optional leaves it engaged, so the reset below is what makes a second call
  // stop at the check above.
  FirstTurn briefs = std::move(*internal.first_turn);
  internal.first_turn.reset();
  const std::optional<FactoryCard> card = load_card(engine, item);
  const FactoryCard* card_ptr = card ? &*card : nullptr;

  const PlanSignals signals = plan_signals(item, card_ptr);
  // The first match wins: red CI fix, then subtask, then the general plan rule. Only the red CI
  // case sets the third field, the one that evidence fills from `settled`. When nothing matches,
  // the rule stays empty and the modes and the triage advice are left to decide.
  StageRuleDecision rule;
  if (signals.red_ci_fix) rule = {"a red CI fix needs no plan", false, true};
  else if (card && card->parent_id) rule = {"a subtask of a planned card", false, false};
  else if (auto verdict = plan_rule(signals)) rule = {verdict->reason, verdict->run, false};
  // Stays empty when no triage ran or when its answer did not name the plan stage.
  std::optional<StageVerdict> triage;
  if (auto advice = internal.triage.find(std::string(kPlan)); advice != internal.triage.end())
    triage = StageVerdict{advice->second.reason, advice->second.run};
  const StageDecision decision = stage_decision(card_stage_mode(card_ptr, kPlan), stage_mode(rules, kPlan), rule, triage);
  FactoryStageRun& plan = named_entry(item, kPlan);
  plan.status = decision.run ? FactoryStageStatus::Running : FactoryStageStatus::Skipped;
  plan.decided_by = decision.decided_by;
  plan.reason = decision.reason;
  plan.recommended = decision.recommended;
  // Evidence: captured only while the node's feature is on, by the rules' and card's say.
  FactoryStageRun& evidence = named_entry(item, kEvidence);
  // The flag is tested before the modes, so with the feature off neither the rules nor the card
  // can turn evidence on, and the entry is skipped without a reason or a decider.
  if (engine.flag_on("factory.evidence")) {
    // Evidence is not put to triage here: nullopt is passed where the plan stage passes the
    // advice.
    const StageDefault built_in = evidence_default(signals.red_ci_fix, card ? card->labels : std::vector<std::string>{});
    const StageDecision taken = stage_decision(card_stage_mode(card_ptr, kEvidence), stage_mode(rules, kEvidence),
                                               {built_in.reason, built_in.runs, built_in.settled}, std::nullopt);
    evidence.status = taken.run ? FactoryStageStatus::Running : FactoryStageStatus::Skipped;
    evidence.decided_by = taken.decided_by;
    evidence.reason = taken.reason;
    evidence.recommended = taken.recommended;
  } else {
    evidence.status = FactoryStageStatus::Skipped;
  }

  // Only one of the two briefs is ever sent; the other is dropped with `briefs`.
  std::string turn = decision.run ? std::move(briefs.plan) : std::move(briefs.code);
  auto started = co_await start_item_agent(std::move(turn), briefs.briefs_only, engine, item, internal, rules, place);
  if (!started) co_return std::unexpected(std::move(started.error()));
  co_return Outcome{Outcome::SetState{decision.run ? S::Planning : S::Coding}};
}

// An answer that cannot be used is no failure: without decisions a warning is logged and the first
// turn goes out by the rules alone.
boost::asio::awaitable<Result<StepOutcome>> read_triage(const FactoryEngine& engine, FactoryItem& item, Internal& internal) {
  if (auto refreshed = refresh_item_cost(engine, item, internal, Timestamp::now()); !refreshed)
    co_return std::unexpected(std::move(refreshed.error()));
  std::string answer;
  // Without a recorded triager the answer stays empty and is read like a reply that recommends
  // nothing.
  if (internal.review_agent_id) {
    auto reply = agent_reply(engine, *internal.review_agent_id);
    if (!reply) co_return std::unexpected(std::move(reply.error()));
    answer = std::move(*reply);
  }
  auto project = load_item_project(engine, item);
  if (!project) co_return std::unexpected(std::move(project.error()));
  auto place = run_place(item, internal);
  if (!place) co_return std::unexpected(std::move(place.error()));
  auto rules = co_await run_rules(engine, *project, *place);
  if (!rules) co_return std::unexpected(std::move(rules.error()));

  std::vector<std::string> offered;
  for (const auto& stage : item.stages) offered.push_back(stage.id);
  TriageVerdict verdict = parse_triage_reply(answer, offered);
  if (verdict.decisions.empty())
    factory_log().warn("factory triage gave no stage recommendation; the rules decide", {kv("item_id", item.id.to_string())});
  internal.triage = std::move(verdict.decisions);
  // The bound keeps the cast within T0 to T3. The tier is raised before send_first_turn, which
  // loads the card again and so sees the new tier in its plan signals; a failed raise is only
  // logged.
  if (verdict.tier && *verdict.tier <= 3)
    if (auto raised = raise_card_tier(engine, item.card_id, static_cast<FactoryTier>(*verdict.tier)); !raised)
      factory_log().warn("could not raise a card's tier from triage",
                         {kv("item_id", item.id.to_string()), kv("error", raised.error().to_string())});
  co_return co_await send_first_turn(engine, item, internal, *rules, *place);
}

boost::asio::awaitable<Result<StepOutcome>> read_plan(const FactoryEngine& engine, FactoryItem& item, Internal& internal) {
  if (auto refreshed = refresh_item_cost(engine, item, internal, Timestamp::now()); !refreshed)
    co_return std::unexpected(std::move(refreshed.error()));
  // A verifier's answer is a verdict and not a plan, so it branches off before the reply is read
  // as one.
  if (internal.verify) co_return finish_goal_verification(engine, item);
  if (!item.agent_id) co_return fail("the item has no agent yet");
  auto answer = agent_reply(engine, *item.agent_id);
  if (!answer) co_return std::unexpected(std::move(answer.error()));
  if (text::trim_unicode_space(*answer).empty()) co_return fail("the agent finished planning without a plan");
  // A plan that names no tier is taken at its card's tier (T1 without one): leaving out the
  // `Risk:` line never skips the owner's review of a riskier card's plan.
  std::optional<FactoryTier> tier = plan_risk_tier(*answer);
  if (!tier) {
    auto card = factory_card(engine, item.card_id);
    tier = card && card->tier ? *card->tier : FactoryTier::T1;
  }
  // Kept before any outcome is chosen: split_plan is given only the engine and the item, and an
  // owner asked to approve needs the plan stored.
  item.plan = std::move(*answer);
  named_entry(item, kPlan).status = FactoryStageStatus::Passed;
  auto project = load_item_project(engine, item);
  if (!project) co_return std::unexpected(std::move(project.error()));

  // Strictly greater: with a limit of T1, a plan that says "Risk: T2" waits for approval and one
  // that says "Risk: T1" goes on.
  if (*tier > plan_approval_tier(*project)) {
    engine.notify_owner("factory_plan_ready", item, fmt::format("Factory plan to approve: {}", item.title));
    co_return Outcome{Outcome::SetState{S::PlanReview, std::string(kPlanWaits)}};
  }
  // There are three results: an error is put to the owner, a text means the work went to part
  // cards and this run ends with its card in progress, and nothing means the plan is coded by this
  // run.
  auto split = split_plan(engine, item);
  if (!split) co_return Outcome{Outcome::WaitOwner{split.error().to_string()}};
  if (*split) co_return Outcome{Outcome::End{FactoryColumn::InProgress, **split}};
  std::string approved = plan_approved_message(std::nullopt);
  auto sent = co_await send_item_turn(engine, item, internal, std::move(approved));
  if (!sent) co_return std::unexpected(std::move(sent.error()));
  co_return Outcome{Outcome::SetState{S::Coding}};
}

}  // namespace wendro::factory
