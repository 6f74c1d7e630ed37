/*
 * Matches typed text against lists the caller already holds, and derives a few facts from cards.
 * Lookups by name or id prefix count their matches and succeed only on exactly one, so an
 * ambiguous text is refused and not settled by list order. The project, board and card resolvers
 * return pointers into the caller's vector, which must stay alive and unchanged while they are
 * used. They do not look at the removed mark; card_parts does.
 */
#include "client/factory/references.hpp"

#include <algorithm>

#include <fmt/format.h>

#include "util/text/ascii.hpp"

namespace wendro::client::factory {

namespace {

std::string_view trimmed(std::string_view s) { return text::trim_space(s); }

}  // namespace

// Text that parses as a UUID is looked up only as an id, with no fallback to names, so a project
// whose name is itself a UUID can be reached by its id alone.
Result<const FactoryProject*> resolve_factory_project(const std::vector<FactoryProject>& projects,
                                                      std::string_view reference) {
  const auto ref = trimmed(reference);
  if (auto id = Uuid::parse(ref)) {
    for (const auto& p : projects)
      if (p.id == *id) return &p;
    return failf("no factory project {}", id->to_string());
  }
  const FactoryProject* found = nullptr;
  std::size_t matches = 0;
  for (const auto& p : projects)
    if (text::iequals_ascii(p.name, ref)) {
      if (!found) found = &p;
      ++matches;
    }
  if (matches == 1) return found;
  if (matches == 0) return failf("no factory project named '{}'; `wendro factory projects` lists them", ref);
  return failf("several factory projects are named '{}'; use its id", ref);
}

// The project is part of both tests, so the id of another project's board is refused, and one name
// used on two projects is not ambiguous.
Result<const FactoryProjectBoard*> resolve_factory_board(const std::vector<FactoryProjectBoard>& boards,
                                                         const FactoryProject& project, std::string_view reference) {
  const auto ref = trimmed(reference);
  if (auto id = Uuid::parse(ref)) {
    for (const auto& b : boards)
      if (b.id == *id && b.project_id == project.id) return &b;
    return failf("no board {} on {}", id->to_string(), project.name);
  }
  const FactoryProjectBoard* found = nullptr;
  std::size_t matches = 0;
  for (const auto& b : boards)
    if (b.project_id == project.id && text::iequals_ascii(b.name, ref)) {
      if (!found) found = &b;
      ++matches;
    }
  if (matches == 1) return found;
  if (matches == 0) return failf("{} has no board named '{}'", project.name, ref);
  return failf("{} has several boards named '{}'; use its id", project.name, ref);
}

Result<const FactoryCard*> resolve_card_prefix(const std::vector<FactoryCard>& cards, std::string_view reference) {
  // Hyphens count as part of the prefix: "1a2b3c4d-5e" can match an id where "1a2b3c4d5e" cannot.
  const std::string prefix = text::ascii_lower(trimmed(reference));
  if (prefix.size() < 4) return fail("give at least 4 characters of the card id");
  const FactoryCard* found = nullptr;
  std::size_t matches = 0;
  for (const auto& c : cards)
    if (c.id.to_string().starts_with(prefix)) {
      if (!found) found = &c;
      ++matches;
    }
  if (matches == 1) return found;
  if (matches == 0) return failf("no card id starts with '{}'", prefix);
  return failf("'{}' matches several cards; give more of the id", prefix);
}

// Everything but ASCII letters is dropped before comparing, so "In_Progress" is reduced to
// "inprogress", and even "done!" is read as Done.
Result<FactoryColumn> parse_card_column(std::string_view word, std::string_view shown) {
  std::string letters;
  for (char c : trimmed(word))
    if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z')) letters += text::ascii_lower(c);
  if (letters == "backlog") return FactoryColumn::Backlog;
  if (letters == "ready") return FactoryColumn::Ready;
  if (letters == "inprogress" || letters == "working") return FactoryColumn::InProgress;
  if (letters == "review") return FactoryColumn::Review;
  if (letters == "done") return FactoryColumn::Done;
  if (letters == "blocked") return FactoryColumn::Blocked;
  return failf("'{}' is not a column: backlog, ready, in-progress, review, done or blocked", shown);
}

std::string_view card_column_name(FactoryColumn column) {
  switch (column) {
    case FactoryColumn::Backlog: return "Backlog";
    case FactoryColumn::Ready: return "Ready";
    case FactoryColumn::InProgress: return "In progress";
    case FactoryColumn::Review: return "Review";
    case FactoryColumn::Done: return "Done";
    case FactoryColumn::Blocked: return "Blocked";
  }
  // Reached only for a value outside the cases above. Leaving out a default label lets a compiler
  // warn when an enumerator has no case.
  return "Backlog";
}

std::string_view tier_text(FactoryTier tier) {
  switch (tier) {
    case FactoryTier::T0: return "T0";
    case FactoryTier::T1: return "T1";
    case FactoryTier::T2: return "T2";
    case FactoryTier::T3: return "T3";
  }
  return "T0";
}

// A valid account name is accepted first, so it is not converted a second time.
Result<std::string> factory_user_arg(std::string_view reference) {
  const auto name = trimmed(reference);
  if (is_factory_user_name(name)) return std::string(name);
  if (auto user = factory_user_name_for(name)) return *user;
  return failf("'{}' is not a factory user or a valid name (1 to 16 lowercase letters, digits or dashes)", name);
}

bool is_owner_step(const FactoryCard& card) {
  return std::ranges::find(card.labels, kOwnerStepLabel) != card.labels.end();
}

// Goes one level down: the parts of a part are not included. The id as tie-break keeps the order
// independent of how `cards` is sorted, and the pointers lead into `cards`.
std::vector<const FactoryCard*> card_parts(const FactoryCard& card, const std::vector<FactoryCard>& cards) {
  std::vector<const FactoryCard*> parts;
  for (const auto& c : cards)
    if (c.parent_id == card.id && !c.removed) parts.push_back(&c);
  std::ranges::stable_sort(parts, [](const FactoryCard* a, const FactoryCard* b) {
    if (a->created_at != b->created_at) return a->created_at < b->created_at;
    return a->id < b->id;
  });
  return parts;
}

// An unset tier is passed over and does not count as the lowest: a T1 card with parts at T2, unset
// and T0 gives T2. The comparison relies on the enumerators rising from T0 to T3.
std::optional<FactoryTier> effective_tier(const FactoryCard& card, const std::vector<const FactoryCard*>& parts) {
  std::optional<FactoryTier> tier = card.tier;
  for (const auto* p : parts)
    if (p->tier && (!tier || *p->tier > *tier)) tier = p->tier;
  return tier;
}

}  // namespace wendro::client::factory
