/*
 * Writes what a saved run changed into its card's journal and carries out the requests in its
 * agent's reply. journal_saved_run compares the run with its earlier form: leaving a code-writing
 * state makes run_reply fetch the reply, and without one only the change entries are recorded. The
 * journal entries go first, then apply_ledger adds findings, cards and mail, then apply_checklist
 * edits the card's list. Errors are not passed back, and a failure in apply_ledger does not keep
 * apply_checklist from running.
 */
#include "daemon/factory/runs/run_journal.hpp"

#include "daemon/factory/answers/ledger.hpp"
#include "daemon/factory/answers/review_texts.hpp"
#include "daemon/factory/answers/text_forms.hpp"
#include "daemon/factory/briefs/goal_context.hpp"
#include "daemon/factory/cards/cards.hpp"
#include "daemon/factory/engine/store_records.hpp"
#include "daemon/factory/journal/checklists.hpp"
#include "daemon/factory/journal/entries.hpp"
#include "daemon/factory/journal/run_history.hpp"
#include "daemon/factory/log.hpp"
#include "daemon/factory/runs/run_result.hpp"
#include "util/text/unicode.hpp"

namespace wendro::factory {
namespace {

using log::kv;

// The agent's newest result, when the run just left a code-writing state; none when there
// is no reply to read (a failed read is logged).
std::optional<std::string> run_reply(const FactoryEngine& engine, const std::optional<FactoryItem>& earlier,
                                     const FactoryItem& run) {
  // Comparing the two states makes a turn's reply count once: a save that keeps the state gives
  // none, the save that leaves it gives the reply.
  if (!earlier || !is_code_writing_state(earlier->state) || earlier->state == run.state || !run.agent_id) return std::nullopt;
  auto reply = factory_run_result_text(engine, run);
  if (!reply) {
    journal_log().warn("could not read a factory run's reply for its history",
                       {kv("item_id", run.id.to_string()), kv("error", reply.error().to_string())});
    return std::nullopt;
  }
  // An agent without a reply gives an empty string, not none, so journal_saved_run can tell it
  // from a run that has no reply to look for.
  return reply->value_or("");
}

void ledger_warn(const FactoryItem& run, const FactoryCard& card, const Error& error) {
  journal_log().warn("could not apply a run's ledger lines",
                     {kv("item_id", run.id.to_string()), kv("card_id", card.id.to_string()), kv("error", error.to_string())});
}

// The cards a proposed part must not repeat: the goal's parts, or the project's open goals.
std::vector<FactoryCard> existing_parts(const FactoryCard& card, const FactoryCard& goal, const std::vector<FactoryCard>& cards) {
  if (card.parent_id) return goal_parts(goal, cards);
  std::vector<FactoryCard> open;
  // Done and removed cards are left out, so a title finished earlier may be proposed again as a
  // new goal.
  for (const auto& c : cards)
    if (c.project_id == card.project_id && !c.removed && !c.parent_id && c.column != FactoryColumn::Done) open.push_back(c);
  return open;
}

// Works through one reply in the order findings, parts, messages. A card that cannot be created
// ends the whole call, so the messages are not sent, while the cards already made stay.
void apply_ledger(const FactoryEngine& engine, const FactoryItem& run, const FactoryCard& card, const std::string& reply) {
  const LedgerLines lines = read_ledger_lines(reply);
  if (lines.findings.empty() && lines.parts.empty() && lines.messages.empty()) return;
  auto cards = load_cards(engine);
  if (!cards) return ledger_warn(run, card, cards.error());
  // Findings and new parts belong to the goal: the card's parent when it is among the loaded
  // cards, else the card itself.
  const FactoryCard* goal = &card;
  if (card.parent_id)
    for (const auto& c : *cards)
      if (c.id == *card.parent_id) goal = &c;
  // A removed goal takes nothing from the reply, not even its messages.
  if (goal->removed) return;
  const FactoryCard goal_card = *goal;

  // Findings are recorded before the project is loaded, so a project that is gone does not cost
  // them.
  std::vector<CardEntryRequest> findings;
  for (const auto& f : lines.findings)
    findings.push_back({FactoryEntryKind::Finding, {FactoryEntryAuthor::Run{run.id}}, f, std::nullopt, run.id, std::nullopt,
                        std::nullopt, std::nullopt});
  record_card_entries(engine, goal_card, findings);

  auto project = load_project(engine, run.project_id);
  if (!project || !*project) return ledger_warn(run, card, project ? Error("the run's project is gone") : project.error());
  if (!lines.parts.empty()) {
    const bool is_part = card.parent_id.has_value();
    // This list grows with each card created below, so a title given twice in one reply makes one
    // card.
    std::vector<FactoryCard> existing = existing_parts(card, goal_card, *cards);
    for (const auto& title : lines.parts) {
      bool known = false;
      for (const auto& c : existing) known = known || same_title(c.title, title);
      if (known) continue;
      // The limit holds for parts only, not for proposed goals. With 23 parts and two new titles,
      // the first makes 24 and the second is skipped.
      if (is_part && existing.size() >= kMaxGoalParts) {
        factory_log().info("factory run proposed a part, but its goal has the most parts allowed", {kv("item_id", run.id.to_string())});
        continue;
      }
      NewCard n;
      n.title = title;
      n.body = fmt::format(
          "Proposed by the run of \"{}\" while it worked on it. Say in this brief what to change and how to know it is "
          "done before an agent takes it.",
          card.title);
      n.labels = is_part ? card.labels : std::vector<std::string>{"proposed"};
      n.recipe = card.recipe;
      n.agent = card.agent;
      n.run_as_user = card.run_as_user;
      n.project_id = card.project_id;
      n.board_id = card.board_id;
      if (is_part) n.parent_id = goal_card.id;
      // A part goes straight to Ready unless the project's autonomy is Manual; a proposed goal
      // goes to Backlog whatever the autonomy.
      n.column = is_part && (*project)->autonomy != FactoryAutonomy::Manual ? FactoryColumn::Ready : FactoryColumn::Backlog;
      n.author.v = FactoryCardAuthor::Planner{};
      auto created = create_card(engine, std::move(n));
      if (!created) return ledger_warn(run, card, created.error());
      factory_log().info("factory run added work to its goal", {kv("item_id", run.id.to_string()),
                                                                 kv("card_id", created->id.to_string()), kv("part", is_part)});
      existing.push_back(std::move(*created));
    }
  }
  if (lines.messages.empty()) return;
  std::vector<FactoryEngine::LedgerMail> mail;
  for (const auto& m : lines.messages) {
    FactoryEngine::LedgerMail out{m.to, m.text, run.id, std::nullopt, {}, std::nullopt};
    // A forge project's mail carries account and organization, another project's the project id.
    // The organization is the text before the first slash: "acme/tools" gives "acme", and a repo
    // without a slash is taken whole.
    if (const auto* forge = std::get_if<FactoryProjectSource::Forge>(&(*project)->source.v)) {
      out.account_id = forge->account_id;
      out.organization = forge->repo.substr(0, forge->repo.find('/'));
    } else {
      out.project_id = (*project)->id;
    }
    mail.push_back(std::move(out));
  }
  engine.add_ledger_mail(std::move(mail));
}

// The operations are worked out once, from the checklist as it was loaded, and applied one by one;
// when one fails the next is still tried.
void apply_checklist(const FactoryEngine& engine, const FactoryItem& run, const FactoryCard& card, const std::string& reply) {
  for (const auto& op : checklist_ops_from_message(card.checklist, reply))
    if (auto r = edit_card_checklist(engine, card.id, op, {FactoryEntryAuthor::Run{run.id}}, std::nullopt); !r)
      journal_log().warn("could not apply a run's checklist line",
                         {kv("card_id", card.id.to_string()), kv("error", r.error().to_string())});
}

}  // namespace

void journal_saved_run(const FactoryEngine& engine, const std::optional<FactoryItem>& earlier, const FactoryItem& run) {
  if (!card_journal_enabled(engine)) return;
  auto card = load_card(engine, run.card_id);
  if (!card) {
    journal_log().warn("could not read a factory run's card for its history",
                       {kv("item_id", run.id.to_string()), kv("error", card.error().to_string())});
    return;
  }
  if (!*card) return;
  const auto reply = run_reply(engine, earlier, run);
  std::vector<CardEntryRequest> entries;
  // A reply of nothing but white space gets no journal entry, yet it still goes through the ledger
  // and checklist steps below.
  if (reply && !text::trim_unicode_space(*reply).empty())
    entries.push_back({FactoryEntryKind::Reply, {FactoryEntryAuthor::Run{run.id}}, *reply, std::nullopt, run.id, std::nullopt,
                       std::nullopt, std::nullopt});
  for (auto& change : run_change_entries(earlier, run)) entries.push_back(std::move(change));
  record_card_entries(engine, **card, entries);
  if (!reply) return;
  if (goals_enabled(engine)) apply_ledger(engine, run, **card, *reply);
  apply_checklist(engine, run, **card, *reply);
}

}  // namespace wendro::factory
