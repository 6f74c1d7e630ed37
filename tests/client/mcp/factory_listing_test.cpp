// The row `wendro_factory_cards` lists per card: what it waits on, whether an agent may start
// it, its brief line and what a goal shows of its parts.

#include <gtest/gtest.h>

#include "client/mcp/factory/card_tools.hpp"
#include "util/json/parser.hpp"
#include "tests/client/factory/board_fixture.hpp"

namespace wendro::client::mcp {
namespace {

using namespace factory::testing;

const json::Value* at_key(const json::Value& row, std::string_view key) { return row.find(key); }

TEST(FactoryCardListing, WaitingStartableBriefAndGoalFields) {
  auto b = board_fixture();
  auto& card = b.cards[7];  // a Ready card of its own
  card.body = "\n   \n" + std::string(200, 'w') + "\nsecond line";
  card.depends_on = {b.cards[1].id, kGoal, id("0badc0de-0000-4000-8000-000000000000")};  // Done, Ready, unknown
  auto row = factory_card_row(card, b.cards, {});
  EXPECT_EQ(at_key(row, "brief")->as_string(), std::string(160, 'w') + "...");
  const auto& waiting = at_key(row, "waiting_on")->as_array();
  ASSERT_EQ(waiting.size(), 2u);  // the Done card waits no more
  EXPECT_EQ(waiting[0].find("title")->as_string(), "Ship the parser");
  EXPECT_EQ(waiting[0].find("column")->as_string(), "Ready");
  EXPECT_TRUE(waiting[1].find("title")->is_null());
  EXPECT_FALSE(at_key(row, "startable")->as_bool());
  EXPECT_EQ(at_key(row, "note")->as_string(), "not shown");

  card.depends_on = {b.cards[1].id};
  EXPECT_TRUE(at_key(factory_card_row(card, b.cards, {}), "startable")->as_bool());
  card.claimed_by = kDemo;
  row = factory_card_row(card, b.cards, {.brief = true});
  EXPECT_FALSE(at_key(row, "startable")->as_bool());
  EXPECT_TRUE(at_key(row, "taken")->as_bool());
  EXPECT_EQ(at_key(row, "brief")->as_string(), card.body);

  // The goal counts its worked parts and what waits on the owner; its part names the goal.
  const auto goal = factory_card_row(b.cards[0], b.cards, {.acceptance = true});
  EXPECT_EQ(at_key(goal, "parts")->as_string(), "1/1");
  EXPECT_EQ(at_key(goal, "needs_you")->as_unsigned(), 1u);
  EXPECT_EQ(at_key(goal, "tier")->as_string(), "T2");
  EXPECT_EQ(at_key(goal, "checks")->as_unsigned(), 2u);
  EXPECT_EQ(at_key(goal, "stages")->as_string(), "ci=on, review=off");
  EXPECT_EQ(at_key(goal, "acceptance")->as_array().size(), 2u);
  EXPECT_EQ(at_key(goal, "run_stages"), nullptr);  // the card's history shows its run
  const auto step = factory_card_row(b.cards[2], b.cards, {});
  EXPECT_EQ(at_key(step, "goal")->find("title")->as_string(), "Ship the parser");
  EXPECT_TRUE(at_key(step, "owner_step")->as_bool());
  EXPECT_EQ(at_key(step, "step_script")->find("sha256")->as_string(), "0123456789abcdef0123");
  EXPECT_EQ(at_key(step, "parts"), nullptr);
}

TEST(FactoryCardListing, FieldsArgument) {
  struct Case {
    const char* arguments;
    const char* want;  // flags as "bca", or the error
  };
  const Case cases[] = {
      {R"({})", "---"},
      {R"({"fields": null})", "---"},
      {R"({"fields": [" brief ", "", "acceptance", "brief"]})", "b-a"},
      {R"({"fields": ["checklist"]})", "-c-"},
      {R"({"fields": ["Brief"]})", "unknown field Brief: use brief, checklist or acceptance"},
      {R"({"fields": [" x "]})", "unknown field x: use brief, checklist or acceptance"},
      {R"({"fields": "brief"})", "fields must be a list of strings"},
      {R"({"fields": [1]})", "fields must be a list of strings"},
  };
  for (const auto& c : cases) {
    auto flags = read_card_fields(*json::parse(c.arguments));
    const std::string got = flags ? std::string(flags->brief ? "b" : "-") + (flags->checklist ? "c" : "-") +
                                        (flags->acceptance ? "a" : "-")
                                  : flags.error().to_string();
    EXPECT_EQ(got, c.want) << c.arguments;
  }
}

}  // namespace
}  // namespace wendro::client::mcp
