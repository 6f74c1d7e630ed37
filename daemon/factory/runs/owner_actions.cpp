/*
 * Carries out the owner's decisions on a run: approving, merging, taking over, retrying,
 * deploying, answering a question or sending work back. An entry point takes the run's mark, loads
 * the run, checks that its state allows the action and changes it. The result is a text when the
 * work is done, an OwnerJob for long work, or an OwnerTurn when the agent must first accept a
 * message. finish_owner_answer completes the last two, and the new state of a turn is stored only
 * after the agent took it. Jobs and turns carry the mark with them, so the run stays reserved
 * until they are let go.
 */
#include "daemon/factory/runs/owner_actions.hpp"

#include "daemon/factory/cards/board_rules.hpp"
#include "daemon/factory/briefs/follow_ups.hpp"
#include "daemon/factory/briefs/quoting.hpp"
#include "daemon/factory/cards/card_checks.hpp"
#include "daemon/factory/cards/cards.hpp"
#include "daemon/factory/engine/store_records.hpp"
#include "daemon/factory/issue_sync/hub.hpp"
#include "daemon/factory/journal/entries.hpp"
#include "daemon/factory/log.hpp"
#include "daemon/factory/mirror/deploy.hpp"
#include "daemon/factory/projects/project_rules.hpp"
#include "daemon/factory/projects/projects.hpp"
#include "daemon/factory/runs/items.hpp"
#include "daemon/factory/runs/plan_split.hpp"
#include "daemon/factory/runs/retry.hpp"
#include "daemon/factory/answers/run_outcomes.hpp"
#include "protocol/rec/rec.hpp"
#include "util/text/unicode.hpp"

namespace wendro::factory {
namespace {

using log::kv;
using S = FactoryState;
using A = FactoryItemActionKind;

// The run's mark, taken or refused; let go (and the loop woken) when it goes out of scope.
class ItemMark {
 public:
  // Taking the mark can fail, so the caller has to ask held() before it touches the run.
  ItemMark(const FactoryEngine& engine, const Uuid& id) : engine_(engine), id_(id), held_(engine.try_mark_inflight(id)) {}
  ~ItemMark() {
    // A refused mark belongs to someone else; clearing it here would free a run that is still
    // being worked on.
    if (!held_) return;
    engine_.clear_inflight(id_);
    // The wake comes after the clear, so the loop finds the run free when it looks.
    engine_.wake().notify();
  }
  // A copy would clear the mark a second time, perhaps after another action had taken it.
  ItemMark(const ItemMark&) = delete;
  ItemMark& operator=(const ItemMark&) = delete;
  bool held() const { return held_; }

 private:
  const FactoryEngine& engine_;
  Uuid id_;
  bool held_;
};

// The run's mark, shared by an answer that sends a turn first; none when the run is busy.
std::shared_ptr<void> take_mark(const FactoryEngine& engine, const Uuid& id) {
  // The shared pointer hides the type but still runs ItemMark's destructor when the last copy
  // goes. On a refusal the object dies at once and clears nothing.
  auto mark = std::make_shared<ItemMark>(engine, id);
  if (!mark->held()) return nullptr;
  return mark;
}

// Declared early because the guarded entry points call it before its definition further down.
Result<OwnerAnswer> run_owner_action(const FactoryEngine& engine, const Uuid& project_id, const Uuid& item_id,
                                     FactoryItemActionKind action, const std::optional<ClientIdentity>& person,
                                     const std::shared_ptr<void>& mark);

bool is_finished(FactoryState s) { return s == S::Merged || s == S::Failed || s == S::Abandoned; }

// The run, when it belongs to the project; `in_this_project` picks the refusal's wording.
Result<StoredRun> project_run(const FactoryEngine& engine, const Uuid& project_id, const Uuid& item_id, bool in_this_project) {
  auto run = load_item_bookkeeping(engine, item_id);
  if (!run) return std::unexpected(std::move(run.error()));
  // A run of another project is refused in the same words as an unknown id would suggest, without
  // saying that it exists elsewhere.
  if (run->item.project_id != project_id)
    return in_this_project ? failf("no factory item {} in this project", item_id.to_string())
                           : failf("no factory item {}", item_id.to_string());
  return std::move(*run);
}

// Gives the owner's message only when the run was stored, so a success text is not returned for a
// change that was lost.
Result<std::string> saved(const FactoryEngine& engine, FactoryItem& item, const Internal& internal, std::string message) {
  if (auto r = save_item(engine, item, internal); !r) return std::unexpected(std::move(r.error()));
  return message;
}

// Records the approval and leaves the merge itself to the loop. The state stays ReviewWait;
// approved_at is what marks the run as approved, and it makes project_slot count the run against
// the WIP limit again.
Result<std::string> merge(const FactoryEngine& engine, FactoryItem& item, Internal& internal) {
  if (item.state != S::ReviewWait) return fail("only a pull request with green CI waiting for review can be merged");
  auto project = load_project(engine, item.project_id);
  if (!project) return std::unexpected(std::move(project.error()));
  // A project that is no longer stored does not stop the approval here; the test applies to one
  // that was found.
  if (*project && std::holds_alternative<FactoryDelivery::ForkPullRequest>((*project)->delivery.v))
    return fail("a fork pull request is merged by the repository's maintainers");
  if (item.approved_at) return fail("the merge is already approved");
  item.approved_at = Timestamp::now();
  // The approval starts a fresh count of conflict fixes, so earlier ones do not weigh on this
  // merge.
  internal.conflict_fixes = 0;
  item.detail = "Approved: the factory merges it, and sends merge conflicts to the agent first.";
  return saved(engine, item, internal, "Approved; the factory merges it");
}

// push_hold_action decides from the present hold whether this action fits, so it has to run before
// the hold is reset. When it names an approved head, that commit is remembered in the bookkeeping.
// The run then goes back to CrOpen.
Result<std::string> release_push(const FactoryEngine& engine, FactoryItem& item, Internal& internal, A action) {
  auto release = push_hold_action(item, action);
  if (!release) return std::unexpected(std::move(release.error()));
  if (release->approved_head) internal.workflows_approved_sha = *release->approved_head;
  item.push_hold.reset();
  item.detail.reset();
  item.state = S::CrOpen;
  auto message = saved(engine, item, internal, action == A::ApproveWorkflows ? "Approved; pushing" : "Pushing again");
  if (message) engine.wake().notify();
  return message;
}

// The run's turn, sent before `item` and `internal` are stored as they are now.
OwnerTurn turn_then_store(const FactoryEngine& engine, std::shared_ptr<void> mark, FactoryItem item, Internal internal,
                          std::string text, std::string answer, std::function<void(const FactoryItem&)> after = {}) {
  // Read before the item is moved into the closure below.
  const Uuid agent = *item.agent_id;
  note_turn_sent(internal);
  return OwnerTurn{std::move(mark), agent, std::move(text),
                   [&engine, item = std::move(item), internal = std::move(internal), answer = std::move(answer),
                    after = std::move(after)]() mutable -> Result<std::string> {
                     auto stored = saved(engine, item, internal, answer);
                     // `after` sees the item as it was stored and is skipped when storing failed,
                     // so nothing is recorded for a run that did not go on.
                     if (stored && after) after(item);
                     return stored;
                   }};
}

Result<OwnerAnswer> approve_plan(const FactoryEngine& engine, FactoryItem& item, Internal& internal,
                                 const std::shared_ptr<void>& mark) {
  if (item.state != S::PlanReview) return fail("the item has no plan waiting for approval");
  // An error ends the approval, a message means the plan was split and this run is over, and an
  // empty result means the run's own agent goes on to code.
  auto split = split_plan(engine, item);
  if (!split) return std::unexpected(std::move(split.error()));
  if (*split) {
    item.state = S::Abandoned;
    item.detail = **split;
    internal.turn_pending = false;
    if (auto r = save_item(engine, item, internal); !r) return std::unexpected(std::move(r.error()));
    // Comes after save_item, which may itself move the card to suit the abandoned run; the column
    // set here is the one that must last.
    if (auto r = move_card(engine, item.card_id, FactoryColumn::InProgress, **split); !r) return std::unexpected(std::move(r.error()));
    return OwnerAnswer(**split);
  }
  if (!item.agent_id) return fail("the item has no agent yet");
  // These changes reach the store through the turn below, so a run whose agent refuses the message
  // is still in PlanReview and can be approved again.
  item.detail.reset();
  item.state = S::Coding;
  return OwnerAnswer(turn_then_store(engine, mark, item, internal, plan_approved_message(internal.plan_notes), "Plan approved"));
}

Result<std::string> address_review(FactoryItem& item) {
  if (!item.account_id) return fail("a folder project has no pull request to read comments from; send the card back with a note");
  if (!item.pull_number) return fail("the item has no pull request yet");
  if (item.state != S::ReviewWait && item.state != S::WaitingOwner) return fail("review comments can be sent once CI is green");
  return fail("the pull request's review comments are read through the run's forge, which the factory does not reach on this node yet");
}

Result<OwnerAnswer> deploy(const FactoryEngine& engine, FactoryItem& item, Internal& internal, const std::shared_ptr<void>& mark) {
  if (item.state != S::Merged) return fail("only a merged item can be deployed");
  auto project = factory_project(engine, item.project_id);
  if (!project) return std::unexpected(std::move(project.error()));
  auto rules = project_rules(engine, *project);
  if (!rules) return std::unexpected(std::move(rules.error()));
  if (!rules->deploy) return fail("the repository harness has no `deploy` command");
  // The bookkeeping has no default branch until the run has been set up, and without one the
  // deploy is refused.
  if (!internal.default_branch) return fail("the item was never set up");
  if (!std::holds_alternative<FactoryProjectSource::Folder>(project->source.v))
    return fail("a forge project's deploy runs in a clone of its forge mirror, which this node does not keep yet");
  // The job runs after this function has returned, so it owns copies of the project, the run and
  // the command. It also holds the mark, which keeps other actions off the run while the deploy
  // lasts.
  return OwnerAnswer(OwnerJob{mark, [&engine, project = *project, item, internal, command = *rules->deploy]() {
                                return deploy_folder_item(engine, project, item, internal, command);
                              }});
}

}  // namespace

// The project, provided this node is its runner. A project that runs elsewhere is refused, since
// its runs are to be changed on that node.
Result<FactoryProject> runner_project(const FactoryEngine& engine, const Uuid& project_id) {
  auto project = factory_project(engine, project_id);
  if (!project) return project;
  auto node = project_runner_node(engine, *project);
  if (!node) return std::unexpected(std::move(node.error()));
  if (!engine.is_this_node(*node)) return fail("this request belongs on the project's runner node");
  return project;
}

// Marks a new turn as under way. The resent flag is cleared so that one left from an earlier turn
// does not count for this one.
void note_turn_sent(Internal& internal) {
  internal.turn_pending = true;
  internal.turn_sent_at = Timestamp::now();
  internal.resent = false;
}

// Brings any kind of answer to its final text. The answer is taken by reference, so the caller
// must keep it alive until the coroutine ends; that also keeps the mark held across the waits.
boost::asio::awaitable<Result<std::string>> finish_owner_answer(const FactoryEngine& engine, const Result<OwnerAnswer>& answer) {
  if (!answer) co_return std::unexpected(answer.error());
  if (const auto* text = std::get_if<std::string>(&*answer)) co_return *text;
  if (const auto* job = std::get_if<OwnerJob>(&*answer)) co_return co_await job->run();
  const auto& turn = std::get<OwnerTurn>(*answer);
  const auto turns = engine.agent_turns();
  if (!turns.send) co_return fail("the factory's agent turns are not running on this node yet");
  // The message goes out before the new state is stored. If the agent does not take it, the error
  // is returned and store is not called, so the run does not claim to be coding while its agent
  // knows nothing of it.
  auto sent = co_await turns.send(turn.agent_id, turn.text);
  if (!sent) {
    factory_log().warn("the agent did not take the owner's turn",
                       {kv("agent_id", turn.agent_id.to_string()), kv("error", sent.error().to_string())});
    co_return std::unexpected(std::move(sent.error()));
  }
  co_return turn.store();
}

// The mark is tried once and a busy run is refused at once instead of waited for. With a text
// answer the mark ends on return; a job or a turn keeps its own share of it.
Result<OwnerAnswer> with_item_guard_answer(const FactoryEngine& engine, const Uuid& project_id, const Uuid& item_id,
                                           FactoryItemActionKind action, const std::optional<ClientIdentity>& person) {
  if (auto project = runner_project(engine, project_id); !project) return std::unexpected(std::move(project.error()));
  auto mark = take_mark(engine, item_id);
  if (!mark) return fail(std::string(kItemBusy));
  return run_owner_action(engine, project_id, item_id, action, person, mark);
}

Result<std::string> with_item_guard(const FactoryEngine& engine, const Uuid& project_id, const Uuid& item_id,
                                    FactoryItemActionKind action, const std::optional<ClientIdentity>& person) {
  return without_turn(with_item_guard_answer(engine, project_id, item_id, action, person));
}

// For callers that cannot wait for a job or a turn. Such an answer is dropped unsent together with
// its mark, and the changes it carried are not stored. Approving a plan can therefore succeed here
// when the plan was split, and fail when it needs the agent.
Result<std::string> without_turn(Result<OwnerAnswer> answer) {
  if (!answer) return std::unexpected(std::move(answer.error()));
  if (auto* text = std::get_if<std::string>(&*answer)) return std::move(*text);
  if (std::holds_alternative<OwnerJob>(*answer)) return fail("this action is long work; it is answered by the factory's request handler");
  return fail("this action sends the run's agent a turn; it is answered by the factory's request handler");
}

namespace {

// Expects the caller to hold the mark. The run is loaded afresh under it, so changes made in
// memory before the call are not seen, and each action checks the state it finds here.
Result<OwnerAnswer> run_owner_action(const FactoryEngine& engine, const Uuid& project_id, const Uuid& item_id,
                                     FactoryItemActionKind action, const std::optional<ClientIdentity>& person,
                                     const std::shared_ptr<void>& mark) {
  auto run = project_run(engine, project_id, item_id, false);
  if (!run) return std::unexpected(std::move(run.error()));
  auto& [item, internal] = *run;
  factory_log().info("factory owner action", {kv("item_id", item.id.to_string()), kv("card_id", item.card_id.to_string()),
                                              kv("action", rec::to_value(action).as_string()),
                                              kv("state", rec::to_value(item.state).as_string())});
  switch (action) {
    case A::Abandon: {
      if (is_finished(item.state)) return fail("the item is already finished");
      item.state = S::Abandoned;
      // No answer is awaited from the agent any more.
      internal.turn_pending = false;
      auto message = saved(engine, item, internal, "Abandoned");
      // The claim on the card's issue is released by the forge sync step the loop runs as soon
      // as this action lets go of the run (the mark's release wakes it).
      if (message && item.account_id && internal.claim_comment_id && !internal.claim_released)
        if (auto hub = forge_sync_hub(engine)) hub->issues().note_stopped_run(item.id);
      return message;
    }
    case A::TakeOver:
      if (!item.agent_id) return fail("the item has no agent yet");
      // Relies on the order of the enum: the states from Merged onward are the ones the factory no
      // longer drives.
      if (static_cast<int>(item.state) >= static_cast<int>(S::Merged)) return fail("the factory no longer drives this item");
      // In this state the run holds neither a place on the node nor one in the project's WIP
      // limit, so taking it over makes room for another card.
      item.state = S::WaitingOwner;
      item.detail = "You took over the agent. Retry hands it back to the factory, which goes on in this agent.";
      // With no turn pending, busy_accounts no longer counts this run's agent as waiting for its
      // usage limit.
      internal.turn_pending = false;
      return saved(engine, item, internal, "Taken over");
    case A::Merge:
      return merge(engine, item, internal);
    case A::AuditClean:
    case A::AuditFinding:
      // The audit field is set for runs picked for the audit, so an empty one means there is
      // nothing to judge.
      if (item.state != S::Merged || !item.audit) return fail("only a merged item picked for the sampling audit can be judged");
      item.audit = action == A::AuditClean ? FactoryAudit::Clean : FactoryAudit::Finding;
      return saved(engine, item, internal, "Audit recorded");
    case A::ApproveWorkflows:
    case A::PushAgain:
      return release_push(engine, item, internal, action);
    case A::ApprovePlan:
      return approve_plan(engine, item, internal, mark);
    case A::Retry:
    case A::AllowLarger:
      // Both actions are the same retry; the flag tells retry_item that the owner allowed a larger
      // change.
      return retry_item(engine, item, internal, action == A::AllowLarger, person);
    case A::AddressReview:
      return address_review(item);
    case A::Deploy:
      return deploy(engine, item, internal, mark);
  }
  // The switch has no default, so this is reached by a value outside the listed kinds.
  return fail("unknown factory action");
}

}  // namespace

Result<OwnerAnswer> approve_plan_with_notes(const FactoryEngine& engine, const Uuid& project_id, const Uuid& item_id,
                                            std::string_view notes, const std::optional<ClientIdentity>& person) {
  if (auto project = runner_project(engine, project_id); !project) return std::unexpected(std::move(project.error()));
  // The limit applies to the notes as sent, before trimming, and is checked before the mark is
  // taken.
  if (notes.size() > kMaxOwnerTextBytes) return fail("the plan notes are too long");
  auto mark = take_mark(engine, item_id);
  if (!mark) return fail(std::string(kItemBusy));
  auto run = project_run(engine, project_id, item_id, false);
  if (!run) return std::unexpected(std::move(run.error()));
  const std::string_view trimmed = text::trim_unicode_space(notes);
  // Blank notes clear those of an earlier attempt instead of leaving them in force.
  run->internal.plan_notes = trimmed.empty() ? std::nullopt : std::optional<std::string>(std::string(trimmed));
  // The notes must be stored first, because run_owner_action loads the run again and would
  // otherwise approve without them. They stay stored even if the agent then does not take the
  // turn.
  if (auto r = save_item(engine, run->item, run->internal); !r) return std::unexpected(std::move(r.error()));
  // The same mark is passed on; taking it a second time would find the run busy.
  return run_owner_action(engine, project_id, item_id, A::ApprovePlan, person, mark);
}

Result<OwnerAnswer> answer_factory_decision(const FactoryEngine& engine, const Uuid& project_id, const Uuid& item_id,
                                            std::string_view answer, const std::optional<ClientIdentity>& person) {
  if (auto project = runner_project(engine, project_id); !project) return std::unexpected(std::move(project.error()));
  const std::string_view trimmed = text::trim_unicode_space(answer);
  if (trimmed.empty()) return fail("pick an option or write an answer");
  if (trimmed.size() > kMaxOwnerTextBytes) return fail("the answer is too long");
  auto mark = take_mark(engine, item_id);
  if (!mark) return fail(std::string(kItemBusy));
  auto run = project_run(engine, project_id, item_id, true);
  if (!run) return std::unexpected(std::move(run.error()));
  auto& [item, internal] = *run;
  // A run that waits for a decision is stored as Failed with its question, and it can go on only
  // in the agent that asked.
  if (!item.decision || item.state != S::Failed || !item.agent_id) return fail("the run is not waiting for a decision");
  auto card = load_card(engine, item.card_id);
  if (!card) return std::unexpected(std::move(card.error()));
  if (!*card) return failf("the card of factory run {} is gone", item.id.to_string());
  // The card must still be Blocked on this very run. If it was removed, moved or given to another
  // run, resuming would set two lines of work on one card.
  if ((*card)->removed || (*card)->run_id != item.id || (*card)->column != FactoryColumn::Blocked)
    return fail("the card has moved on from this run; retry it instead");
  if ((*card)->hold) return failf("{} holds this card; release it before the factory runs it", author_label((*card)->hold->holder));
  // Built before the decision is reset below, because it quotes the question.
  std::string text = decision_answer_message(item.decision->question, trimmed);
  item.state = S::Coding;
  item.decision.reset();
  item.detail.reset();
  // The answer is copied because `trimmed` only views the caller's text, which may be gone when
  // this runs. Recording waits until the resumed run is stored, so an answer the agent never took
  // is not journaled.
  auto after = [&engine, answer = std::string(trimmed), person](const FactoryItem& resumed) {
    record_owner_answers(engine, resumed, {answer}, person);
    factory_log().info("factory run resumes on the owner's decision",
                       {kv("item_id", resumed.id.to_string()), kv("card_id", resumed.card_id.to_string()),
                        kv("agent_id", resumed.agent_id->to_string()), kv("answer", std::string(clip_chars(answer, 120).text))});
  };
  return OwnerAnswer(turn_then_store(engine, mark, item, internal, std::move(text), "Sent your decision to the agent", after));
}

Result<OwnerAnswer> send_back_with_note_guarded(const FactoryEngine& engine, const Uuid& project_id, const Uuid& item_id,
                                                const std::string& note, std::string answer) {
  auto mark = take_mark(engine, item_id);
  if (!mark) return fail(std::string(kItemBusy));
  auto run = project_run(engine, project_id, item_id, true);
  if (!run) return std::unexpected(std::move(run.error()));
  auto& [item, internal] = *run;
  // A folder run has no account_id and so may go back without a pull request; a forge run needs
  // one.
  if (!item.pull_number && item.account_id) return fail("the item has no pull request yet");
  if (item.state != S::ReviewWait && item.state != S::WaitingOwner) return fail("a change can be sent back once CI is green");
  if (!item.agent_id) return fail("the item has no agent yet");
  auto delivery = delivery_reference(item);
  if (!delivery) return std::unexpected(std::move(delivery.error()));
  std::string turn = review_comments_message(*delivery, note);
  item.state = S::Addressing;
  // The round is counted in the copy that the turn stores: a run with 1 round shows 2 only once
  // the agent has taken the comments.
  item.review_rounds += 1;
  // An earlier approval was for the work as it stood; after changes the owner has to approve
  // again.
  item.approved_at.reset();
  item.detail.reset();
  internal.fix_trigger = FixTrigger::Review;
  return OwnerAnswer(turn_then_store(engine, mark, item, internal, std::move(turn), std::move(answer)));
}

}  // namespace wendro::factory
