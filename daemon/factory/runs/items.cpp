/*
 * Stores runs and keeps their cards in step with them. start_run checks a card, works out what the
 * agent is to work from, and builds a queued item that goes through save_item before the card is
 * pointed at it. save_item writes the run first and treats the journal, the card's move and the
 * clone's removal as follow-ups whose failure does not undo the write. load_local_items gives the
 * stored runs narrowed to this node's projects.
 */
#include "daemon/factory/runs/items.hpp"

#include <set>

#include "daemon/db/factory/factory_items.hpp"
#include "daemon/factory/cards/board_rules.hpp"
#include "daemon/factory/cards/card_checks.hpp"
#include "daemon/factory/cards/cards.hpp"
#include "daemon/factory/goals/verifier.hpp"
#include "daemon/factory/internal_state.hpp"
#include "daemon/factory/journal/entries.hpp"
#include "daemon/factory/projects/projects.hpp"
#include "daemon/factory/runs/clones.hpp"
#include "daemon/factory/runs/run_journal.hpp"
#include "daemon/factory/log.hpp"
#include "daemon/factory/engine/store_records.hpp"
#include "protocol/rec/rec.hpp"
#include "util/text/ascii.hpp"
#include "util/text/unicode.hpp"

namespace wendro::factory {
namespace {

using log::kv;

std::string task_body(const FactoryCard& card) {
  std::string body = card.body;
  if (card.note && !text::trim_unicode_space(*card.note).empty())
    body += "\n\nThe owner's note on the last attempt: " + *card.note;
  return body;
}

// What the run works from. A source other than an issue is taken as it is, and a card without one
// becomes a task made of its title and body. An issue stays an issue only when the project's own
// forge repository holds it; otherwise it turns into a task.
Result<FactorySource> run_source(const FactoryEngine& engine, const FactoryCard& card, const FactoryProject& project,
                                 const std::string& title) {
  if (card.source && !std::holds_alternative<FactorySource::Issue>(card.source->v)) return *card.source;
  FactorySource::Task task{title, task_body(card)};
  if (!card.source) return FactorySource{task};
  const auto number = std::get<FactorySource::Issue>(card.source->v).number;
  auto board = load_board(engine, card.board_id);
  if (!board) return std::unexpected(std::move(board.error()));
  // A missing or removed board, or one without a link, leaves this null.
  const FactoryIssueLink* link = *board && !(*board)->removed && (*board)->link ? &*(*board)->link : nullptr;
  const auto* forge = std::get_if<FactoryProjectSource::Forge>(&project.source.v);
  // Without a link the issue number is read as one of the project's own repository. Repository
  // names are compared without regard to ASCII case.
  if (forge && (!link || text::iequals_ascii(link->repo, forge->repo))) return FactorySource{FactorySource::Issue{number}};
  // The issue lives in another repository than the project's, or the project is a folder, so the
  // agent is told where it is. For a link to `o/r` and issue 12 the commit message is to end with
  // `Fixes o/r#12`.
  if (link)
    task.body += fmt::format(
        "\n\nThis card tracks the GitHub issue {0}#{1} (https://github.com/{0}/issues/{1}). End the commit message with "
        "`Fixes {0}#{1}`.",
        link->repo, number);
  return FactorySource{task};
}

}  // namespace

Result<void> save_item(const FactoryEngine& engine, FactoryItem& item, const Internal& internal) {
  item.updated_at = Timestamp::now();
  if (item.state != FactoryState::WaitingOwner) item.push_hold.reset();
  const std::string bookkeeping = write_internal(internal);
  auto db = engine.store();
  if (!db) return std::unexpected(std::move(db.error()));
  // The journal compares against the version stored before this one.
  std::optional<FactoryItem> earlier;
  // This must be read before the write below, or the journal would compare the new version with
  // itself. A failed read ends the save with nothing written.
  if (card_journal_enabled(engine)) {
    auto stored = load_run(engine, item.id);
    if (!stored) return std::unexpected(std::move(stored.error()));
    if (*stored) earlier = std::move((*stored)->item);
  }
  if (auto r = db::save_factory_item(**db, rec::to_value(item), bookkeeping); !r) return r;

  // Everything below is best effort: the run is stored.
  journal_saved_run(engine, earlier, item);
  auto card = load_card(engine, item.card_id);
  if (!card) {
    factory_log().warn("could not read a factory run's card", {kv("item_id", item.id.to_string()), kv("error", card.error().to_string())});
  } else if (!*card) {
    factory_log().warn("a factory run's card is missing", {kv("item_id", item.id.to_string()), kv("card_id", item.card_id.to_string())});
  } else if (auto moved = card_after_run(**card, item, engine.claim_id())) {
    // A top-level card whose work landed is judged as a goal: its acceptance checks may call
    // for a verifier, and its parts' tier for the owner's look.
    if (moved->column == FactoryColumn::Done && (*card)->column != FactoryColumn::Done && !moved->parent_id &&
        card_journal_enabled(engine)) {
      auto cards = load_cards(engine);
      auto judged = cards ? goal_finished(engine, *moved, *cards) : Result<FactoryCard>(std::unexpected(std::move(cards.error())));
      if (judged) moved = std::move(*judged);
      else
        factory_log().warn("could not judge a finished goal", {kv("card_id", item.card_id.to_string()), kv("error", judged.error().to_string())});
    }
    if (auto r = store_card(engine, std::move(*moved)); !r)
      factory_log().warn("could not move a factory card along with its run",
                         {kv("card_id", item.card_id.to_string()), kv("error", r.error().to_string())});
  }
  // The snapshot changed; the loop is woken by the caller when the run's state did.
  engine.board_changed().notify();
  // A failed run keeps its clone, because it can still go on, as when the owner answers its
  // decision.
  if (item.state == FactoryState::Merged || item.state == FactoryState::Abandoned)
    remove_run_clone(engine, item.id, internal.run_as.value_or(std::string(kFactoryAccount)));
  return {};
}

// `replaced_run` names the one live run of the card that does not block the new one. The refusals
// come before anything is written, and the run is stored before the card that will refer to it.
Result<Uuid> start_run(const FactoryEngine& engine, FactoryCard card, const FactoryProject& project,
                       const std::optional<Uuid>& replaced_run, const std::optional<ExistingPull>& pull,
                       const Internal& internal, const std::optional<ClientIdentity>& starter) {
  if (card.removed) return fail("the card was deleted");
  if (project.lite) return fail("a Lite project's cards are worked in your own agent or terminal, not by the factory");
  if (card.hold) return failf("{} holds this card; release it before the factory runs it", author_label(card.hold->holder));
  auto runs = factory_project_items(engine, project.id);
  if (!runs) return std::unexpected(std::move(runs.error()));
  // With no replaced run the comparison with the empty optional is true for every id, so any live
  // run of the card refuses the start.
  for (const auto& run : *runs)
    if (run.item.card_id == card.id && is_live_run(run.item.state) && run.item.id != replaced_run)
      return fail("the card already has a run");
  const std::string title(text::trim_unicode_space(card.title));
  // The length is counted in code points after trimming, not in bytes, so 200 accented letters
  // still fit.
  const std::size_t chars = text::count_code_points(title);
  if (chars < 1 || chars > kMaxCardTitleChars) return fail("a card needs a title of 1-200 characters");
  auto source = run_source(engine, card, project, title);
  if (!source) return std::unexpected(std::move(source.error()));

  FactoryItem item;
  item.id = Uuid::v4();
  item.project_id = project.id;
  item.card_id = card.id;
  if (const auto* forge = std::get_if<FactoryProjectSource::Forge>(&project.source.v)) {
    item.account_id = forge->account_id;
    item.repo = forge->repo;
  } else {
    // A folder run carries its path as the repo and has no account_id; the owner actions tell
    // folder runs from forge runs by that missing id.
    item.repo = std::get<FactoryProjectSource::Folder>(project.source.v).path;
  }
  item.title = title;
  item.state = FactoryState::Queued;
  item.source = std::move(*source);
  item.recipe = card.recipe;
  item.agent = card.agent;
  if (pull) {
    item.pull_number = pull->number;
    item.branch = pull->branch;
    if (!pull->url.empty()) item.pull_url = pull->url;
  }
  item.started_by = starter;
  item.created_at = item.updated_at = Timestamp::now();
  if (auto r = save_item(engine, item, internal); !r) return std::unexpected(std::move(r.error()));

  // Taken before the note is cleared below, so that the log can still say whether there was one.
  const bool owner_note = card.note && !text::trim_unicode_space(*card.note).empty();
  card.run_id = item.id;
  card.runs += 1;
  card.claimed_by = engine.claim_id();
  card.column = FactoryColumn::InProgress;
  card.note.reset();
  // Copied out because the card is moved into update_card before the log line needs the number.
  const auto runs_now = card.runs;
  if (auto r = update_card(engine, std::move(card), true, true, starter); !r) return std::unexpected(std::move(r.error()));
  factory_log().info("factory run started",
                     {kv("item_id", item.id.to_string()), kv("card_id", item.card_id.to_string()), kv("run", runs_now),
                      kv("replacing", replaced_run ? replaced_run->to_string() : std::string()),
                      kv("branch", item.branch.value_or("")), kv("owner_note", owner_note)});
  // save_item leaves the loop asleep, so the new queued run has to wake it here, after both the
  // run and its card are stored.
  engine.wake().notify();
  return item.id;
}

// A failure to read either the projects or the runs fails the whole call, so an empty list means
// there are no such runs.
Result<std::vector<StoredRun>> load_local_items(const FactoryEngine& engine) {
  auto projects = local_runner_projects(engine);
  if (!projects) return std::unexpected(std::move(projects.error()));
  auto runs = all_factory_items(engine);
  if (!runs) return std::unexpected(std::move(runs.error()));
  std::set<Uuid> local;
  for (const auto& p : *projects) local.insert(p.id);
  std::erase_if(*runs, [&](const StoredRun& run) { return !local.contains(run.item.project_id); });
  return runs;
}

}  // namespace wendro::factory
