// Rules of model catalogue values and of company backlog duties.

#include <gtest/gtest.h>

#include "daemon/small_operations/backlog_rules.hpp"
#include "daemon/small_operations/model_budget.hpp"
#include "util/json/parser.hpp"

namespace wendro::daemon::small_operations {
namespace {

// Checks the percentage of a model's context to use, the token size at which a catalogue entry's
// price changes, and the rules for backlog cards an employee may work. The first two are plain
// tables of input and expected value. The backlog tests build cards through one helper that yields
// a workable card, then change one property each. They also cover naming a card by the start of
// its id and marking a brief as refined without repeating the marker.
TEST(ContextBudget, OverridesFirstThenTheLongestBuiltInPrefix) {
  using Overrides = std::map<std::string, std::uint8_t>;
  // An override matches by the start of the model name, and the longest match wins: with "claude"
  // at 70 and "claude-sonnet" at 10, claude-sonnet-4 gets 10. Matching keeps case, so "Claude"
  // does not apply and the built-in 20 stands. A provider name before a slash does not stop the
  // built-in match.
  struct Case {
    std::string model;
    Overrides overrides;
    // Held within 1 to 100: an override of 0 gives 1 and one of 200 gives 100.
    unsigned pct;
  } cases[] = {
      {"claude-opus-4-1", {}, 30},
      {"claude-opus-5-20270101", {}, 40},
      {"anthropic/claude-opus-5", {}, 40},
      {"gpt-6-mini", {}, 80},
      {"deepseek-chat", {}, 25},
      {"gpt-4o", {}, 50},
      {"claude-sonnet-4", {{"claude", 70}}, 70},
      {"claude-sonnet-4", {{"claude", 70}, {"claude-sonnet", 10}}, 10},
      {"claude-sonnet-4", {{"Claude", 70}}, 20},
      {"x-model", {{"x", 0}}, 1},
      {"x-model", {{"x", 200}}, 100},
  };
  for (const auto& c : cases) EXPECT_EQ(context_budget_pct(c.model, c.overrides), c.pct) << c.model;
}

// A size of 0 is skipped, so 0 and 9 give 9, and tiers of another type are ignored. 4294967296 is
// one more than 32 bits hold; it and a negative size give no value instead of wrapping round.
TEST(PriceTier, TheSmallestContextTierSize) {
  struct Case {
    std::string entry;
    std::optional<std::uint32_t> size;
  } cases[] = {
      {R"({"cost":{"tiers":[{"tier":{"type":"context","size":272000}},{"tier":{"type":"context","size":128000}}]}})",
       128000},
      {R"({"cost":{"tiers":[{"tier":{"type":"context","size":0}},{"tier":{"type":"context","size":9}}]}})", 9},
      {R"({"cost":{"tiers":[{"tier":{"type":"output","size":5}}]}})", std::nullopt},
      {R"({"cost":{"tiers":[]}})", std::nullopt},
      {R"({"cost":{}})", std::nullopt},
      {R"({"cost":{"tiers":[{"tier":{"type":"context","size":4294967296}}]}})", std::nullopt},
      {R"({"cost":{"tiers":[{"tier":{"type":"context","size":-3}}]}})", std::nullopt},
  };
  for (const auto& c : cases) {
    auto v = json::parse(c.entry);
    ASSERT_TRUE(v);
    EXPECT_EQ(price_tier_tokens(*v), c.size) << c.entry;
  }
}

// A new id and the Backlog column with nothing else set make a card that a duty without filters
// accepts.
FactoryCard backlog_card(std::vector<std::string> labels = {}) {
  FactoryCard c;
  c.id = Uuid::v4();
  c.column = FactoryColumn::Backlog;
  c.labels = std::move(labels);
  return c;
}

TEST(BacklogDuty, WhichCardsAnEmployeeMayWork) {
  // Labels are compared without outer blanks or case, so "  UI " meets "ui". A skip label
  // outweighs a wanted one: a card with both "ui" and "WIP" is refused.
  CompanyBacklogDuty all, ui_only, skip_wip;
  ui_only.labels = {"ui"};
  skip_wip.labels = {"ui"};
  skip_wip.skip_labels = {"wip"};
  auto held = backlog_card(), claimed = backlog_card(), proposed = backlog_card(), removed = backlog_card(),
       ready = backlog_card();
  // An empty hold is enough, as is an empty proposal below: their presence counts, not their
  // content.
  held.hold = FactoryHold{};
  claimed.claimed_by = Uuid::v4();
  proposed.proposal = FactoryProjectProposal{};
  removed.removed = true;
  ready.column = FactoryColumn::Ready;
  struct Case {
    const char* what;
    FactoryCard card;
    // A reference to one of the three duties above, which outlive the table.
    const CompanyBacklogDuty& duty;
    bool workable;
  } cases[] = {
      {"plain", backlog_card(), all, true},
      {"held", held, all, false},
      {"claimed", claimed, all, false},
      {"proposal", proposed, all, false},
      {"removed", removed, all, false},
      {"ready", ready, all, false},
      {"label with blanks and case", backlog_card({"  UI "}), ui_only, true},
      {"no labels", backlog_card(), ui_only, false},
      {"skipped", backlog_card({"ui", "WIP"}), skip_wip, false},
  };
  for (const auto& c : cases) EXPECT_EQ(card_is_workable(c.card, c.duty), c.workable) << c.what;
}

// The ids of a and b both start with 1234, so four digits are too few to tell them apart and eight
// are enough.
TEST(BacklogDuty, ACardReferenceNamesExactlyOneCard) {
  FactoryCard a, b, c;
  a.id = *Uuid::parse("1234abcd-0000-4000-8000-000000000001");
  b.id = *Uuid::parse("1234ffff-0000-4000-8000-000000000002");
  c.id = *Uuid::parse("99990000-0000-4000-8000-000000000003");
  const std::vector<const FactoryCard*> cards = {&a, &b, &c};
  // value_or turns a refusal into a null pointer, so the comparison fails instead of reading a
  // value that is not there.
  EXPECT_EQ(resolve_backlog_card(cards, "1234abcd").value_or(nullptr), &a);
  EXPECT_EQ(resolve_backlog_card(cards, " 1234ABCD ").value_or(nullptr), &a);
  // An empty reference is the start of every id and so is ambiguous among three cards. "abcd"
  // stands inside the first id but not at its start, so it matches none.
  struct Refusal {
    std::string reference, message;
  } refusals[] = {
      {"1234", "card 1234 is ambiguous: give more of its id"},
      {"", "card  is ambiguous: give more of its id"},
      {"abcd", "card abcd is not a Backlog card you may work (it moved, someone holds it, or your label filters skip it)"},
  };
  for (const auto& r : refusals) {
    auto found = resolve_backlog_card(cards, r.reference);
    ASSERT_FALSE(found) << r.reference;
    EXPECT_EQ(found.error().to_string(), r.message);
  }
  // With a single candidate the empty reference is unambiguous and names that card.
  EXPECT_EQ(resolve_backlog_card({&c}, "").value_or(nullptr), &c);
}

TEST(BacklogDuty, ARefinedBriefCarriesOneMarkerPerEmployee) {
  const std::string marked = mark_brief_refined("  Fix the login.\n", "Ada");
  EXPECT_EQ(marked, "Fix the login.\n\n(Brief refined by the company employee `Ada`.)");
  // Blanks at the end are trimmed before the marker is looked for, so refining again under the
  // same name changes nothing.
  EXPECT_EQ(mark_brief_refined(marked + "  \n", "Ada"), marked);
  // A different name adds its own marker after the first, which stays.
  EXPECT_EQ(mark_brief_refined(marked, "Bo"), marked + "\n\n(Brief refined by the company employee `Bo`.)");
}

}  // namespace
}  // namespace wendro::daemon::small_operations
