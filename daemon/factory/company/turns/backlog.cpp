/*
 * Picks out the Backlog cards an employee may work, renders them as brief entries, and carries out
 * the two edits allowed on them: rewriting a card and moving it to Ready. Both edits resolve the
 * employee's reference through the same filter that builds the list, run over freshly loaded
 * cards. A card that was claimed or left the Backlog after the brief was written is therefore
 * refused, not changed. The edits work on a loaded copy, which is handed to update_card as the
 * last step before logging.
 */
#include "daemon/factory/company/turns/backlog.hpp"

#include <algorithm>

#include <fmt/format.h>

#include "daemon/factory/cards/cards.hpp"
#include "daemon/factory/engine/store_records.hpp"
#include "util/log/log.hpp"
#include "util/text/ascii.hpp"
#include "util/text/unicode.hpp"

namespace wendro::factory {
namespace {

using log::kv;

// The static is built on the first call and shared by later ones.
const log::Log& company_log() {
  static const log::Log log("wendro_daemon::factory::company");
  return log;
}

// Trims the card's labels but not `wanted`, so callers must pass that already trimmed. ASCII case
// is ignored: " Groomed " on a card matches "groomed".
bool has_label(const std::vector<std::string>& labels, std::string_view wanted) {
  return std::ranges::any_of(labels, [&](const std::string& l) { return text::iequals_ascii(text::trim_unicode_space(l), wanted); });
}

// An empty `labels` filter accepts every card, and otherwise one match is enough. Skip labels win:
// with labels {bug} and skip_labels {blocked}, a card labelled both Bug and blocked is left out.
bool fits_duty(const FactoryCard& c, const CompanyBacklogDuty& duty) {
  if (c.removed || c.column != FactoryColumn::Backlog || c.hold || c.claimed_by || c.proposal) return false;
  if (!duty.labels.empty() && std::ranges::none_of(duty.labels, [&](const std::string& l) { return has_label(c.labels, text::trim_unicode_space(l)); }))
    return false;
  return std::ranges::none_of(duty.skip_labels, [&](const std::string& l) { return has_label(c.labels, text::trim_unicode_space(l)); });
}

// `max` counts code points, and the dots come on top of it, so a cut text has max + 3 characters.
std::string cut_chars(std::string_view s, std::size_t max) {
  if (text::count_code_points(s) <= max) return std::string(s);
  std::size_t at = 0;
  // Each round takes one lead byte and then its continuation bytes (10xxxxxx), so a cut never
  // splits a UTF-8 character. For "aéb" and max 2, `at` goes 0, 1, 3 and the result is "aé...".
  for (std::size_t n = 0; n < max && at < s.size(); ++n) {
    ++at;
    while (at < s.size() && (static_cast<unsigned char>(s[at]) & 0xC0) == 0x80) ++at;
  }
  return std::string(s.substr(0, at)) + "...";
}

// Resolves a full id or a prefix of one. The search covers the employee's duty cards alone, so a
// prefix shared with a card outside the duty is not ambiguous.
Result<FactoryCard> find_duty_card(const FactoryEngine& engine, const std::vector<Uuid>& project_ids, const RosterEmployee& employee,
                                   std::string_view reference) {
  auto cards = load_cards(engine);
  if (!cards) return std::unexpected(std::move(cards.error()));
  const std::string key = text::ascii_lower(text::trim_unicode_space(reference));
  std::vector<FactoryCard> found;
  // An empty key has to be excluded here, because every id starts with the empty string and a
  // blank reference would match the whole list. The returned vector lives until the loop ends, so
  // its cards can be moved out.
  for (FactoryCard& c : backlog_duty_cards(*cards, project_ids, employee))
    if (!key.empty() && c.id.to_string().starts_with(key)) found.push_back(std::move(c));
  if (found.empty())
    return failf("card {} is not a Backlog card you may work (it moved, someone holds it, or your label filters skip it)", reference);
  if (found.size() > 1) return failf("card {} is ambiguous: give more of its id", reference);
  return std::move(found.front());
}

}  // namespace

std::vector<FactoryCard> backlog_duty_cards(const std::vector<FactoryCard>& cards, const Uuid& project_id, const RosterEmployee& employee) {
  const std::vector<Uuid> one{project_id};
  return backlog_duty_cards(cards, one, employee);
}

std::vector<FactoryCard> backlog_duty_cards(const std::vector<FactoryCard>& cards, const std::vector<Uuid>& project_ids,
                                            const RosterEmployee& employee) {
  std::vector<FactoryCard> out;
  // Must come before the loop, which dereferences `employee.backlog`.
  if (!employee.backlog) return out;
  for (const FactoryCard& c : cards)
    if (std::ranges::find(project_ids, c.project_id) != project_ids.end() && fits_duty(c, *employee.backlog)) out.push_back(c);
  // Cards equal in both rank and creation time keep the order they had in `cards`.
  std::ranges::stable_sort(out, [](const FactoryCard& a, const FactoryCard& b) {
    return a.rank != b.rank ? a.rank < b.rank : a.created_at < b.created_at;
  });
  return out;
}

// Returns all open dependencies, not just the first. An id with no card in `cards` counts as
// settled, so the caller must pass the whole board and not a filtered list.
std::vector<std::string> first_open_dependency(const std::vector<Uuid>& depends_on, const std::vector<FactoryCard>& cards) {
  std::vector<std::string> out;
  for (const Uuid& dep : depends_on) {
    const auto card = std::ranges::find(cards, dep, &FactoryCard::id);
    if (card == cards.end() || card->removed || card->column == FactoryColumn::Done) continue;
    out.push_back(card->id.to_string().substr(0, 8) + " " + std::string(text::trim_unicode_space(card->title)));
  }
  return out;
}

// `listed` holds the cards to show, while `board` is used to look up their dependencies. Passing
// `listed` for both would hide dependencies that are outside the duty, such as a card already in
// Ready.
std::vector<BacklogEntry> backlog_entries(const std::vector<FactoryCard>& listed, const std::vector<FactoryCard>& board) {
  std::vector<BacklogEntry> out;
  for (const FactoryCard& c : listed) {
    BacklogEntry e{c.id.to_string().substr(0, 8), std::string(text::trim_unicode_space(c.title)), c.labels,
                   cut_chars(text::trim_unicode_space(c.body), kBacklogBodyChars), {}};
    e.waits_on = first_open_dependency(c.depends_on, board);
    out.push_back(std::move(e));
  }
  return out;
}

Result<std::vector<Uuid>> duty_projects(const FactoryEngine& engine, const CompanyScope& scope, const RosterEmployee& employee) {
  const auto* org = std::get_if<CompanyScope::Organization>(&scope.v);
  // A scope that is not an organisation must hold a Project, or std::get throws. The project is
  // returned without being loaded.
  if (!org) return std::vector<Uuid>{std::get<CompanyScope::Project>(scope.v).project_id};
  auto projects = load_projects(engine);
  if (!projects) return std::unexpected(std::move(projects.error()));
  std::vector<Uuid> out;
  for (const FactoryProject& p : *projects) {
    const auto* forge = std::get_if<FactoryProjectSource::Forge>(&p.source.v);
    if (p.removed || !forge || forge->account_id != org->account_id) continue;
    // Repository names match regardless of ASCII case. An employee with no repositories gets an
    // empty list, and so no duty cards.
    if (std::ranges::any_of(employee.repos, [&](const std::string& r) { return text::iequals_ascii(r, forge->repo); })) out.push_back(p.id);
  }
  return out;
}

Result<std::string> refine_backlog_card(const FactoryEngine& engine, const Uuid& project_id, const RosterEmployee& employee,
                                        std::string_view reference, const std::optional<std::string>& title,
                                        const std::optional<std::string>& body, const std::vector<std::string>& add_labels) {
  // A project team has no separate company id here: the project's id is passed in its place and
  // ends up in the log entry.
  const std::vector<Uuid> one{project_id};
  return refine_backlog_card(engine, project_id, one, employee, reference, title, body, add_labels);
}

Result<std::string> refine_backlog_card(const FactoryEngine& engine, const Uuid& company_id, const std::vector<Uuid>& project_ids,
                                        const RosterEmployee& employee, std::string_view reference,
                                        const std::optional<std::string>& title, const std::optional<std::string>& body,
                                        const std::vector<std::string>& add_labels) {
  auto card = find_duty_card(engine, project_ids, employee, reference);
  if (!card) return std::unexpected(std::move(card.error()));
  // An absent title or body leaves the stored one as it is, whereas a given body replaces the old
  // one entirely.
  if (title) card->title = std::string(text::trim_unicode_space(*title));
  if (body) {
    const std::string signature = fmt::format("(Brief refined by the company employee `{}`.)", employee.name);
    std::string text(text::trim_unicode_space(*body));
    // An employee that sends back a body it signed earlier does not get a second signature. The
    // check relies on the trim above, since trailing blanks would defeat ends_with.
    if (!text.ends_with(signature)) text += "\n\n" + signature;
    card->body = std::move(text);
  }
  for (const std::string& label : add_labels) {
    const std::string trimmed(text::trim_unicode_space(label));
    // Tests against the growing list, so repeats within `add_labels` are dropped too. Labels are
    // only added; adding one of the duty's skip labels takes the card out of the employee's reach
    // from the next lookup on.
    if (!trimmed.empty() && !has_label(card->labels, trimmed)) card->labels.push_back(trimmed);
  }
  auto stored = update_card(engine, std::move(*card), true, true, std::nullopt);
  if (!stored) return std::unexpected(std::move(stored.error()));
  company_log().info("company employee refined a backlog card",
                     {kv("company", company_id.to_string()), kv("employee", employee.id), kv("card_id", stored->id.to_string())});
  return stored->title;
}

Result<std::string> promote_backlog_card(const FactoryEngine& engine, const Uuid& project_id, const RosterEmployee& employee,
                                         std::string_view reference) {
  const std::vector<Uuid> one{project_id};
  return promote_backlog_card(engine, project_id, one, employee, reference);
}

Result<std::string> promote_backlog_card(const FactoryEngine& engine, const Uuid& company_id, const std::vector<Uuid>& project_ids,
                                         const RosterEmployee& employee, std::string_view reference) {
  auto card = find_duty_card(engine, project_ids, employee, reference);
  if (!card) return std::unexpected(std::move(card.error()));
  auto cards = load_cards(engine);
  if (!cards) return std::unexpected(std::move(cards.error()));
  std::vector<std::string> waiting;
  // Only dependencies still in the Backlog block the move. This is looser than
  // first_open_dependency, which also lists cards in Ready or in progress, so a card shown with
  // "Waits on" may still be promotable.
  for (const Uuid& dep : card->depends_on)
    for (const FactoryCard& c : *cards)
      if (c.id == dep && !c.removed && c.column == FactoryColumn::Backlog) waiting.push_back(c.title);
  if (!waiting.empty()) {
    std::string titles;
    for (const std::string& t : waiting) titles += (titles.empty() ? "" : ", ") + t;
    return failf("card {} waits on Backlog cards, promote them first: {}", reference, titles);
  }
  // Looked up from the card, because `project_ids` may name several projects.
  auto project = factory_project(engine, card->project_id);
  if (!project) return std::unexpected(std::move(project.error()));
  if (project->lite) return failf("{} is a Lite project: agents do not take its cards", project->name);
  // The card needs a new rank for the Ready column of its own board, as its present one placed it
  // among the Backlog cards.
  auto rank = next_column_rank(engine, card->board_id, FactoryColumn::Ready);
  if (!rank) return std::unexpected(std::move(rank.error()).context("could not rank the card"));
  card->rank = *rank;
  card->column = FactoryColumn::Ready;
  auto stored = update_card(engine, std::move(*card), true, true, std::nullopt);
  if (!stored) return std::unexpected(std::move(stored.error()));
  company_log().info("company employee moved a backlog card to Ready",
                     {kv("company", company_id.to_string()), kv("employee", employee.id), kv("card_id", stored->id.to_string())});
  // Comes after the store succeeds, so that the woken factory can find the card in Ready.
  engine.wake_factory();
  return stored->title;
}

}  // namespace wendro::factory
