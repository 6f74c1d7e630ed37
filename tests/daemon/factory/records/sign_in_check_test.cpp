// Which rules make a factory user's OpenRouter sign-in matter, and what the check answers for
// the shared account, other accounts and a sign-in that does not read.

#include <gtest/gtest.h>

#include "daemon/factory/rules/sign_in_check.hpp"
#include "rules_support.hpp"
#include "util/error.hpp"

namespace wendro::factory {
namespace {

// Decides from the rules and the card's stage modes whether an agent would run on OpenRouter, and
// then whether the factory user's sign-in needs reading. Rules text is loaded through rules_of,
// with kCheck in front as the command the rules start from. The sign-in reader is passed in as a
// function, so the tests can see who was asked about without touching an account.
constexpr const char* kCheck = "check = \"c\"\n";
// The text ends inside its own table, so a mode line appended to it belongs to stages.ux.
constexpr const char* kAgentStage =
    "[stages.ux]\nkind = \"agent\"\nafter = \"check\"\nprompt = \"p\"\nprovider = \"openrouter\"\n";

// A provider counts only if its stage can run: switching off review, triage or the custom stage,
// in the rules or on the card, removes its need for the sign-in.
TEST(SignInCheck, WhichAgentsRunOnOpenRouter) {
  using Modes = CardStageModes;
  const Modes none;
  struct Case {
    std::string rules;
    Modes card;
    bool uses;
  };
  const Case cases[] = {
      {"", none, false},
      {"provider = \"openrouter\"\n", none, true},
      {"review_provider = \"openrouter\"\n", none, true},
      {"review_provider = \"openrouter\"\n", {{"review", FactoryStageMode::Off}}, false},
      {"review_provider = \"openrouter\"\n[stages.review]\nmode = \"off\"\n", none, false},
      // The card's own mode wins over the rules'.
      {"review_provider = \"openrouter\"\n[stages.review]\nmode = \"off\"\n", {{"review", FactoryStageMode::On}}, true},
      {"triage_provider = \"openrouter\"\n", none, true},
      {"triage = false\ntriage_provider = \"openrouter\"\n", none, false},
      {kAgentStage, none, true},
      {kAgentStage, {{"ux", FactoryStageMode::Off}}, false},
      {std::string(kAgentStage) + "mode = \"off\"\n", none, false},
  };
  for (const Case& c : cases) {
    auto rules = rules_of(kCheck + c.rules);
    ASSERT_TRUE(rules) << c.rules << rules.error().to_string();
    EXPECT_EQ(rules_use_openrouter(*rules, c.card), c.uses) << c.rules;
  }
}

TEST(SignInCheck, OnlyANamedFactoryUsersSignInIsRead) {
  const RepoConfig openrouter = *rules_of(std::string(kCheck) + "provider = \"openrouter\"\n");
  const RepoConfig claude = *rules_of(kCheck);
  std::vector<std::string> asked;
  // Records each user before failing, so an unwanted read shows up in asked even where its error
  // would be ignored.
  const OpenRouterSignInReader failing = [&](std::string_view user) -> Result<void> {
    asked.emplace_back(user);
    return std::unexpected(Error("no such file").context(fmt::format("could not read the OpenRouter sign-in of '{}'", user)));
  };
  EXPECT_EQ(factory_user_sign_in_problem(claude, {}, "wendro-factory-ops", failing), std::nullopt);
  EXPECT_EQ(factory_user_sign_in_problem(openrouter, {}, "wendro-factory", failing), std::nullopt);
  EXPECT_EQ(factory_user_sign_in_problem(openrouter, {}, "alice", failing), std::nullopt);
  // None of the three calls reached the reader: Claude rules need no sign-in, and the shared
  // account and alice are left alone.
  EXPECT_TRUE(asked.empty());
  EXPECT_EQ(factory_user_sign_in_problem(openrouter, {}, "wendro-factory-ops", failing),
            "could not read the OpenRouter sign-in of 'wendro-factory-ops': no such file");
  // Same rules and user as above, so the answer here depends on the reader's success alone.
  EXPECT_EQ(factory_user_sign_in_problem(openrouter, {}, "wendro-factory-ops", [](std::string_view) { return Result<void>{}; }),
            std::nullopt);
}

}  // namespace
}  // namespace wendro::factory
