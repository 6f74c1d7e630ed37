// A card edit's rules in their order, new cards' agent choice, check specs and the lookup of
// a goal's acceptance checks.

#include <gtest/gtest.h>

#include <fmt/format.h>

#include "client/factory/card_edit.hpp"
#include "protocol/rec/enum_name.hpp"
#include "tests/client/factory/board_fixture.hpp"

namespace wendro::client::factory {
namespace {

using namespace testing;

TEST(FactoryCardEdit, RefusalsInOrder) {
  const auto b = board_fixture();
  // The tests rely on the fixture's order: card 0 is the goal with two checks, card 1 is one of
  // its parts. The cases keep pointers into `b`, which is const and outlives them.
  const FactoryCard& goal = b.cards[0];
  const FactoryCard& part = b.cards[1];
  struct Case {
    const FactoryCard* card;
    CardEdit edit;
    std::string error;
  };
  // A field left out of the edit means "leave it alone", while an empty string is a value that was
  // given. That is why {} is told to name a change, but an edit that repeats the current title
  // gets as far as "nothing to save". Lengths are tested one past the limit: 201 characters for a
  // title, 60001 bytes for a body, 301 characters for a check. A title of two spaces fails as
  // empty, because it is trimmed before it is measured.
  const Case cases[] = {
      {&goal, {}, "give a new title, body, factory user, agent, stage mode, a label or an acceptance check to add or remove"},
      {&goal, {.stages = {{"deploy", "on"}}}, "the project's pipeline has no stage 'deploy' (it has plan, check, lint)"},
      {&goal, {.stages = {{"lint", "on"}, {"lint", "off"}}}, "stage 'lint' is given twice"},
      {&goal, {.stages = {{"lint", "sometimes"}}}, "'sometimes' is not a stage mode: use auto, on or off"},
      {&goal, {.run_as_user = "alice"}, "'alice' is not a factory user: wendro-factory or wendro-factory-<name>"},
      {&goal, {.provider = "gpt"}, "'gpt' is not a provider: use claude, codex, opencode or openrouter"},
      {&goal, {.provider = "", .model = "m"}, "a model needs a provider: give one, or leave both empty for the harness's"},
      {&goal, {.model = "m"}, "give a provider with the model (claude, codex, opencode or openrouter)"},
      {&goal, {.title = "  "}, "a card title must be 1-200 characters"},
      {&goal, {.title = std::string(201, 't')}, "a card title must be 1-200 characters"},
      {&goal, {.body = std::string(60001, 'b')}, "a card body is longer than 60000 bytes"},
      {&goal, {.remove_labels = {"nope"}}, "the card has no label 'nope'"},
      {&goal, {.add_labels = {" "}}, "a label cannot be empty"},
      {&part, {.add_checks = {{"x", std::nullopt}}}, "acceptance checks belong to the goal, not to one of its parts"},
      {&goal, {.add_checks = {{std::string(301, 'c'), std::nullopt}}}, "an acceptance check must be 1-300 characters"},
      {&goal, {.remove_checks = {"3"}}, "the goal has 2 acceptance checks; there is no check 3"},
      {&goal, {.title = "Ship the parser"}, "the card already reads like that; nothing to save"},
  };
  for (const auto& c : cases) {
    auto edited = apply_card_edit(*c.card, c.edit, b);
    // The loop must stop on an unexpected success, since there would be no error to read on the
    // next line.
    ASSERT_FALSE(edited) << c.error;
    EXPECT_EQ(edited.error().to_string(), c.error);
  }
}

TEST(FactoryCardEdit, AppliesEveryChange) {
  const auto b = board_fixture();
  // A copy, because the label and agent set here are not in the fixture.
  auto goal = b.cards[0];
  goal.labels = {"Bug"};
  goal.agent = FactoryAgentChoice{.provider = AgentProvider::Codex, .model = "o3"};
  // Labels are compared without regard to case: "bug" removes "Bug", and "UI" is dropped as a
  // repeat of "ui", whose spelling stays. One check is removed by its text and one added, so the
  // count stays at two and only the texts show the change.
  CardEdit edit{.title = " New title ", .add_labels = {"ui", "UI"}, .remove_labels = {"bug"},
                .add_checks = {parse_check_arg("builds => make")}, .remove_checks = {"docs updated"},
                .run_as_user = "wendro-factory-tavik", .provider = "codex", .stages = {{"lint", "on"}}};
  auto edited = apply_card_edit(goal, edit, b);
  ASSERT_TRUE(edited) << edited.error().to_string();
  EXPECT_EQ(edited->title, "New title");
  EXPECT_EQ(edited->labels, std::vector<std::string>{"ui"});
  ASSERT_EQ(edited->acceptance.size(), 2u);
  EXPECT_EQ(edited->acceptance[0].text, "tests pass");
  // An added check goes after the ones that were kept.
  EXPECT_EQ(edited->acceptance[1].text, "builds");
  EXPECT_EQ(edited->acceptance[1].verify, "make");
  EXPECT_EQ(edited->run_as_user, "wendro-factory-tavik");
  // The same provider keeps the card's model.
  EXPECT_EQ(edited->agent, (FactoryAgentChoice{.provider = AgentProvider::Codex, .model = "o3"}));
  // The goal's review and ci modes survive although the pipeline has neither stage: only a stage
  // named in the edit has to exist there.
  EXPECT_EQ(edited->stages, (std::map<std::string, FactoryStageMode>{
                                {"ci", FactoryStageMode::On}, {"lint", FactoryStageMode::On}, {"review", FactoryStageMode::Off}}));
  // A blank provider alone clears the agent; an empty run-as user goes back to the project's;
  // auto drops the card's own stage mode.
  auto cleared = apply_card_edit(*edited, {.run_as_user = "", .provider = "", .stages = {{"lint", "auto"}}}, b);
  ASSERT_TRUE(cleared) << cleared.error().to_string();
  EXPECT_EQ(cleared->agent, std::nullopt);
  EXPECT_EQ(cleared->run_as_user, std::nullopt);
  // This edit started from the first one's result, so equality with the goal's stages means the
  // lint entry was erased and not stored as an auto mode.
  EXPECT_EQ(cleared->stages, goal.stages);
}

TEST(FactoryCardEdit, CheckSpecsAndAgentChoice) {
  // The separator is " => " with both spaces, looked for before the argument is trimmed. "builds
  // =>" therefore stays plain text, while "builds => " splits into a text and an empty command,
  // which counts as none. With several separators the first one splits, so "a => b => c" gives the
  // command "b => c".
  const struct {
    std::string arg, text;
    std::optional<std::string> verify;
  } specs[] = {
      {"tests pass => make test", "tests pass", "make test"}, {"builds =>", "builds =>", std::nullopt},
      {"builds => ", "builds", std::nullopt}, {"a => b => c", "a", "b => c"}, {"  plain  ", "plain", std::nullopt},
  };
  for (const auto& s : specs) {
    const auto spec = parse_check_arg(s.arg);
    EXPECT_EQ(spec.text, s.text) << s.arg;
    EXPECT_EQ(spec.verify, s.verify) << s.arg;
  }
  // Asking for nothing with no current agent is a success that holds no choice, not an error.
  EXPECT_EQ(resolve_agent_choice(std::nullopt, std::nullopt, std::nullopt).value(), std::nullopt);
  EXPECT_EQ(resolve_agent_choice(std::nullopt, std::nullopt, "m").error().to_string(),
            "give a provider with the model (claude, codex, opencode or openrouter)");
  EXPECT_EQ(resolve_agent_choice(std::nullopt, "codex", " gpt-5 ").value(), (FactoryAgentChoice{.provider = AgentProvider::Codex, .model = "gpt-5"}));
  EXPECT_EQ(parse_factory_user_arg(" wendro-factory ").value(), "wendro-factory");
  // A blank user and a missing one give the same result, so a caller that must tell "clear it"
  // from "not given" has to look at the argument itself.
  EXPECT_EQ(parse_factory_user_arg(" \t").value(), std::nullopt);
  EXPECT_EQ(parse_factory_user_arg(std::nullopt).value(), std::nullopt);
  EXPECT_EQ(parse_factory_user_arg("tavik").error().to_string(), "'tavik' is not a factory user: wendro-factory or wendro-factory-<name>");
}

TEST(FactoryCardEdit, AgentChoiceAgainstTheCurrentOne) {
  using Choice = std::optional<FactoryAgentChoice>;
  const Choice none;
  const Choice codex = FactoryAgentChoice{.provider = AgentProvider::Codex, .model = "gpt-5"};
  struct Case {
    Choice current;
    std::optional<std::string> provider, model;
    std::string want;  // "provider/model", "none", or the refusal
  };
  // A blank provider clears the whole choice, but a blank model clears only the model. Changing
  // the provider drops the old model, since it belonged to the other provider; naming the same
  // provider keeps it. A model given alone goes to the current provider, and without one it is
  // refused even when blank. Provider names are matched by case, while spaces around a model are
  // trimmed.
  const Case cases[] = {
      {codex, "", std::nullopt, "none"},
      {codex, " ", "m", "a model needs a provider: give one, or leave both empty for the harness's"},
      {codex, "codex", std::nullopt, "codex/gpt-5"},  // same provider keeps its model
      {codex, "claude", std::nullopt, "claude/-"},
      {codex, "claude", " opus ", "claude/opus"},
      {codex, "codex", " ", "codex/-"},
      {codex, std::nullopt, "o3", "codex/o3"},
      {codex, std::nullopt, "", "codex/-"},
      {none, std::nullopt, "", "give a provider with the model (claude, codex, opencode or openrouter)"},
      {none, std::nullopt, std::nullopt, "none"},
      {none, "Claude", std::nullopt, "'Claude' is not a provider: use claude, codex, opencode or openrouter"},
  };
  for (const auto& c : cases) {
    auto got = resolve_agent_choice(c.current, c.provider, c.model);
    std::string text;
    // The order of these tests matters: the inner optional may be read only once the result is
    // known to be a success.
    if (!got) text = got.error().to_string();
    else if (!*got) text = "none";
    else text = fmt::format("{}/{}", rec::enum_name((*got)->provider), (*got)->model.value_or("-"));
    EXPECT_EQ(text, c.want) << c.provider.value_or("(none)") << " " << c.model.value_or("(none)");
  }
}

TEST(FactoryCardEdit, AcceptanceCheckLookup) {
  // The card is copied out of the temporary board; a reference would dangle after this line, and
  // the lookup returns a handle to a check.
  const auto goal = board_fixture().cards[0];
  // A reference can be a number counted from 1, the check's text or the start of its id in either
  // case: "C1" finds the id beginning c1000000. "c" starts both ids and is refused as ambiguous,
  // and "0" is read as a number out of range.
  const struct {
    std::string ref, want;
  } cases[] = {
      {"2", "docs updated"}, {"tests pass", "tests pass"}, {"C1", "tests pass"},
      {"0", "error: the goal has 2 acceptance checks; there is no check 0"},
      {"c", "error: 'c' names more than one acceptance check; use its number"},
      {"nothing", "error: the goal has no acceptance check 'nothing'"},
  };
  for (const auto& c : cases) {
    auto found = resolve_acceptance_check(goal, c.ref);
    // The "error: " prefix is added here to tell a refusal from a found text; it is not part of
    // the message.
    EXPECT_EQ(found ? (*found)->text : "error: " + found.error().to_string(), c.want) << c.ref;
  }
}

}  // namespace
}  // namespace wendro::client::factory
