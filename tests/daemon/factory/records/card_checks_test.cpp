// A card's limits before it is saved, its model, account and source checks, and the texts of a
// run's delivery and pull request.

#include <string>

#include <gtest/gtest.h>

#include "daemon/factory/cards/card_checks.hpp"

namespace wendro::factory {
namespace {

// Runs a card through its checks and compares the exact refusal, because those texts are what a
// caller gets to see. This helper turns an accepted card into "", so each step in the limits test
// changes one field, looks at the answer and repairs the field before the next step. Later tests
// cover the single-value checks for model, account and source, the texts written from an item's
// branch, counts and evidence, and what a session credential may change on a new or a stored card.
std::string refusal(const FactoryCard& card) {
  auto r = validate_factory_card(card);
  return r ? "" : r.error().to_string();
}

TEST(CardChecks, Limits) {
  FactoryCard card;
  card.id = Uuid::v4();
  card.title = std::string(199, 't') + "é";  // 200 characters, 201 bytes
  EXPECT_EQ(refusal(card), "");
  // One more character makes 201, the first length over the limit.
  card.title += "x";
  EXPECT_EQ(refusal(card), "a card needs a title of 1-200 characters");
  // A title of spaces counts as empty, although it is three characters long.
  card.title = "   ";
  EXPECT_EQ(refusal(card), "a card needs a title of 1-200 characters");
  card.title = "ok";
  // One byte more than 65536.
  card.body = std::string(65537, 'b');
  EXPECT_EQ(refusal(card), "the card's description is too long");
  card.body.clear();
  card.labels = {"  a  "};
  EXPECT_EQ(refusal(card), "");
  // The label's length includes its outer spaces: 50 letters and one space make 51, which is
  // refused.
  card.labels = {std::string(50, 'l') + " "};
  EXPECT_EQ(refusal(card), "a card has at most 20 labels of 1-50 characters");
  card.labels.clear();
  card.recipe = "Quick";
  EXPECT_EQ(refusal(card), "'Quick' is not a recipe name");
  card.recipe = "quick-2";
  EXPECT_EQ(refusal(card), "");
  // A card that depends on itself gets the same refusal as one with too many dependencies.
  card.depends_on = {card.id};
  EXPECT_EQ(refusal(card), "a card depends on at most 50 other cards");
  card.depends_on.clear();
  card.parent_id = card.id;
  EXPECT_EQ(refusal(card), "a card cannot be its own parent");
  card.parent_id.reset();
  // Stage ids are case-sensitive: "review" passes here and "Review" is refused below, with the
  // text that also covers too many stages.
  card.stages = {{"deploy", FactoryStageMode::On}, {"review", FactoryStageMode::Off}};
  EXPECT_EQ(refusal(card), "");
  card.stages = {{"Review", FactoryStageMode::Off}};
  EXPECT_EQ(refusal(card),
            "a card sets the mode of at most 19 pipeline stages, each a built-in stage or a custom stage id");
}

TEST(CardChecks, ModelAccountAndSource) {
  EXPECT_EQ(*check_card_model("  opus  "), "opus");
  // A blank model is no error: the check succeeds and holds no model, so the outer result must be
  // read before the inner optional.
  EXPECT_EQ(*check_card_model(" "), std::nullopt);
  EXPECT_EQ(check_card_model("a\tb").error().to_string(), "a card's model is 1-120 characters on one line");
  EXPECT_EQ(*check_card_run_as_user(std::string(" wendro-factory-ops "), false), "wendro-factory-ops");
  // The flag marks a folder project. Such a card may name no account at all, so even a valid
  // factory account is refused when the flag is set.
  EXPECT_EQ(*check_card_run_as_user(std::nullopt, true), std::nullopt);
  EXPECT_EQ(check_card_run_as_user(std::string("wendro-factory-ops"), true).error().to_string(),
            "a folder project's cards run as the project's own account");
  EXPECT_EQ(check_card_run_as_user(std::string("root"), false).error().to_string(),
            "'root' is not a factory user (wendro-factory or wendro-factory-<name>)");
  const FactorySource issue{FactorySource::Issue{4}};
  // Only the last flag differs between this refusal and the acceptance below: an issue needs a
  // board linked to a repository.
  EXPECT_EQ(check_card_source(issue, true, false).error().to_string(), "link the board to a repository before linking issues");
  EXPECT_TRUE(check_card_source(issue, true, true));
  EXPECT_EQ(check_card_source(FactorySource{FactorySource::RedCi{}}, false, true).error().to_string(),
            "a red CI card is filed by the factory");
}

TEST(CardChecks, DeliveryTexts) {
  FactoryItem item;
  EXPECT_EQ(delivery_reference(item).error().to_string(), "the item has no branch yet");
  item.branch = "fix-login";
  EXPECT_EQ(*delivery_reference(item), "branch `fix-login`");
  // Once a pull request number is set it replaces the branch as the reference, even though the
  // branch is still there.
  item.pull_number = 12;
  EXPECT_EQ(*delivery_reference(item), "pull request #12");

  item.source = FactorySource{FactorySource::Issue{42}};
  item.check_attempts = 1;
  item.ci_fix_attempts = 2;
  // Micros are millionths of a dollar: 1,234,567 is $1.234567, shown as $1.23.
  item.cost_micros = 1'234'567;
  EXPECT_EQ(pull_request_body(item),
            "Resolves #42.\n\nThe repository check passed on these commits. Check fix attempts: 1, CI fix attempts: 2, "
            "agent spend: $1.23.");
  // Entries left at their default kind count as screenshots, so changing the third to Video gives
  // 2 screenshots and 1 recording, each with its own singular or plural.
  item.evidence = {FactoryEvidence{}, FactoryEvidence{}, FactoryEvidence{}};
  item.evidence[2].kind = FactoryEvidenceKind::Video;
  EXPECT_TRUE(pull_request_body(item).ends_with(
      "$1.23.\n\n\nEvidence: 2 screenshots and 1 recording of this change in the Wendro factory run."));

  // The input is longer than the cap of 2000, so the size must come out at exactly that.
  EXPECT_EQ(clean_output_tail("\x1b[31m" + std::string(2500, 'x') + "\x1b[0m\n").size(), 2000u);
  EXPECT_EQ(needs_setup_status("npm ci failed"), "needs setup: npm ci failed");
}

}  // namespace
}  // namespace wendro::factory

namespace wendro::factory {
namespace {

TEST(CardChecks, WhatAnAgentMayEdit) {
  FactoryCard card;
  card.author = FactoryCardAuthor{FactoryCardAuthor::Employee{"dev"}};
  // The empty pair means that no stored card was found and that reading gave no error, so this is
  // a new card.
  EXPECT_EQ(card_edit_refusal("save_factory_card", {}, card, std::nullopt), std::nullopt);
  card.column = FactoryColumn::Ready;
  EXPECT_EQ(card_edit_refusal("save_factory_card", {}, card, std::nullopt),
            "save_factory_card is refused: a session credential files a new card only as a Backlog proposal");
  // The card is still in Ready, yet the read error is what gets reported: without knowing the
  // stored card, the edit cannot be judged.
  EXPECT_EQ(card_edit_refusal("save_factory_card", {nullptr, std::string("database is locked")}, card, std::nullopt),
            "save_factory_card is refused: the card could not be checked (database is locked)");

  const FactoryCard stored = card;
  FactoryCard edited = stored;
  edited.title = "sharper";
  edited.labels = {"ready"};
  // A stored card in Ready can still be edited, as long as the changes stay within the fields open
  // to an agent.
  EXPECT_EQ(card_edit_refusal("save_factory_card", {&stored, std::nullopt}, edited, std::nullopt), std::nullopt);
  edited.parent_id = Uuid::v4();
  edited.run_as_user = "wendro-factory-x";
  // Title and labels differ as well, but the refusal names just the fields that are off limits.
  EXPECT_EQ(card_edit_refusal("save_factory_card", {&stored, std::nullopt}, edited, std::nullopt),
            "save_factory_card is refused: an agent edits a card's title, brief, labels and acceptance checks; its "
            "parent, run-as user stay with the owner");
  // A refusal passed in by the caller is returned word for word, ahead of the one for the changed
  // fields.
  EXPECT_EQ(card_edit_refusal("save_factory_card", {&stored, std::nullopt}, edited, std::string("out of scope")),
            "out of scope");
}

}  // namespace
}  // namespace wendro::factory
