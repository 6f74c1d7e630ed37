// What a goal's finished work comes to, the acceptance checks a goal keeps, the look-ups of an
// open goal, and the verifier's turn.

#include <string>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "daemon/factory/goals/completion.hpp"
#include "daemon/factory/goals/verifier_prompt.hpp"

namespace wendro::factory {
namespace {

// Checks what happens to a goal once its work has landed: whether it is done, needs its checks run
// or waits for the owner, and then how checks are validated, goals looked up and the verifier
// briefed. The helpers below build cards and journal entries with only the fields these decisions
// read. Times are given in plain seconds, so a row controls which result is newer than which
// merge. Cards share this one random project id, and a lookup under another id must find nothing.
const Uuid kProject = Uuid::v4();

// Cards start in Review, which the lookups treat as open, and get a random id; a test that
// searches by id sets its own afterwards.
FactoryCard card(std::string title, std::optional<FactoryTier> tier = std::nullopt) {
  FactoryCard c;
  c.id = Uuid::v4();
  c.project_id = kProject;
  c.title = std::move(title);
  c.column = FactoryColumn::Review;
  c.tier = tier;
  return c;
}

FactoryCardEntry merged(std::int64_t at) {
  FactoryCardEntry e;
  e.kind = FactoryEntryKind::Merged;
  e.at = Timestamp(at, 0);
  return e;
}

// A result belongs to its check through the id alone, so the journal must be built from the same
// check objects the goal holds.
FactoryCardEntry verified(const FactoryAcceptanceCheck& check, bool passed, std::int64_t at) {
  FactoryCardEntry e;
  e.kind = FactoryEntryKind::Verified;
  e.check_id = check.id;
  e.passed = passed;
  e.at = Timestamp(at, 0);
  return e;
}

// Wraps the note in the owner's outcome, so comparing results compares the wording as well.
GoalCompletion owner(std::string note) { return {GoalCompletion::OwnerReview{std::move(note)}}; }
const GoalCompletion kDone{GoalCompletion::Done{}};
const GoalCompletion kVerify{GoalCompletion::Verify{}};

TEST(GoalCompletion, ChecksCountOnlyTheirLatestResultSinceTheLastLanding) {
  // T0 asks for no look by the owner, as the next test shows, so the outcomes here come from the
  // checks.
  FactoryCard goal = card("Search", FactoryTier::T0);
  const FactoryAcceptanceCheck a{Uuid::v4(), "a", std::nullopt}, b{Uuid::v4(), "b", std::nullopt}, c{Uuid::v4(), "c", "true"};
  goal.acceptance = {a, b, c};
  const std::vector<FactoryCard> none;
  struct Case {
    const char* what;
    std::vector<FactoryCardEntry> journal;
    GoalCompletion expected;
  };
  // A result counts only if its time is later than the newest merge: with a merge at 10, results
  // at 5 and at 10 both leave check a open and the goal goes back to Verify. Without a merge no
  // result is too old. Once each check has a result, one failure hands the goal to the owner and
  // none makes it Done. For a single check the later time wins, so a pass at 20 loses to a failure
  // at 21; on equal times the entry nearer the start of the journal wins.
  const std::vector<Case> cases = {
      {"no merge: every result counts", {verified(a, true, 1), verified(b, true, 2), verified(c, true, 3)}, kDone},
      {"two of three reported after the merge",
       {merged(10), verified(a, true, 11), verified(b, true, 12)},
       kVerify},
      {"a result older than the newest merge does not count",
       {verified(a, true, 5), merged(10), verified(b, true, 11), verified(c, true, 12)},
       kVerify},
      {"a result at the merge's instant does not count",
       {merged(10), verified(a, true, 10), verified(b, true, 11), verified(c, true, 12)},
       kVerify},
      {"one failing of three",
       {merged(10), verified(a, true, 11), verified(b, false, 12), verified(c, true, 13)},
       owner("1 of 3 acceptance checks failed: send it back with a note, or accept it")},
      {"the later result wins over an earlier pass",
       {verified(a, true, 20), verified(a, false, 21), verified(b, true, 12), verified(c, true, 13)},
       owner("1 of 3 acceptance checks failed: send it back with a note, or accept it")},
      {"equal times: the one earlier in the journal",
       {verified(a, false, 20), verified(a, true, 20), verified(b, true, 12), verified(c, true, 13)},
       owner("1 of 3 acceptance checks failed: send it back with a note, or accept it")},
  };
  for (const Case& t : cases) EXPECT_EQ(goal_completion(goal, none, t.journal), t.expected) << t.what;
}

TEST(GoalCompletion, WithoutChecksThePartsTierDecidesTheOwnersLook) {
  const FactoryCard goal = card("Goal", FactoryTier::T1);
  // Builds a part of the goal; the label set by the flag marks work that is the owner's own.
  auto part = [&](std::optional<FactoryTier> tier, bool step = false) {
    FactoryCard p = card("part", tier);
    p.parent_id = goal.id;
    if (step) p.labels = {"owner-step"};
    return p;
  };
  struct Case {
    const char* what;
    FactoryCard goal;
    std::vector<FactoryCard> parts;
    GoalCompletion expected;
  };
  // The highest tier among the goal and its parts picks the note: T3 over T1 and T0 asks for a
  // look at the design, T2 for the diffs. Owner steps are not weighed, so a goal with nothing but
  // a T3 step is Done like one without parts. A missing tier is not taken for T0: it still asks
  // the owner to skim the summary.
  const std::vector<Case> cases = {
      {"no parts", goal, {}, kDone},
      {"only owner steps", goal, {part(FactoryTier::T3, true)}, kDone},
      {"a T3 part under a T1 goal", goal, {part(FactoryTier::T0), part(FactoryTier::T3)},
       owner("all parts landed: check them against the design you approved, then accept it")},
      {"a T2 part", goal, {part(FactoryTier::T2)}, owner("all parts landed: read each part's diff and accept it")},
      {"no tier anywhere", card("Goal"), {part(std::nullopt)}, owner("all parts landed: skim the goal summary and accept it")},
      {"T0 throughout", card("Goal", FactoryTier::T0), {part(FactoryTier::T0)}, kDone},
  };
  for (const Case& t : cases) EXPECT_EQ(goal_completion(t.goal, t.parts, {}), t.expected) << t.what;
}

TEST(AcceptanceChecks, NormalisedOrRefusedWithTheFirstFault) {
  auto check = [](std::string text, std::optional<std::string> verify = std::nullopt) {
    return FactoryAcceptanceCheck{Uuid::v4(), std::move(text), std::move(verify)};
  };
  // Line feeds and runs of blanks in a text fold to one space, while a command is only shown
  // trimmed. The second check sits exactly on the limit of 300 characters and must pass.
  auto ok = validate_acceptance_checks({check(" it\n  parses ", "  make test  "), check(std::string(300, 'x'), "   ")});
  ASSERT_TRUE(ok) << ok.error().to_string();
  EXPECT_EQ((*ok)[0].text, "it parses");
  EXPECT_EQ((*ok)[0].verify, "make test");
  EXPECT_EQ((*ok)[1].verify, std::nullopt) << "a blank command is stored as absent";

  const std::string too_long = "an acceptance check or its command is longer than 300 characters or spans lines";
  // The vector is filled with copies of one check, id included, so each copy gets a new id and the
  // blank text is the one fault left to report.
  std::vector<FactoryAcceptanceCheck> blank_among_twenty(20, check("fine"));
  for (auto& c : blank_among_twenty) c.id = Uuid::v4();
  blank_among_twenty[7].text = " \n ";
  struct Case {
    const char* what;
    std::vector<FactoryAcceptanceCheck> checks;
    std::string error;
  };
  // A line feed in a text is folded, as above, but in a command it is refused, since joining two
  // shell lines would change what runs. Length and line breaks share one message.
  const std::vector<Case> cases = {
      {"a blank text among twenty", blank_among_twenty, "an acceptance check needs its text"},
      {"301 characters", {check(std::string(301, 'x'))}, too_long},
      {"a command over two lines", {check("a", "make\nmake test")}, too_long},
  };
  for (const Case& t : cases) {
    auto refused = validate_acceptance_checks(t.checks);
    ASSERT_FALSE(refused) << t.what;
    EXPECT_EQ(refused.error().to_string(), t.error) << t.what;
  }
}

TEST(OpenGoals, FoundByAnIdPrefixOrByTitle) {
  FactoryCard goal = card("Ship  Search");
  goal.id = *Uuid::parse("0123abcd-0000-4000-8000-000000000001");
  FactoryCard twin = card("Other");
  // Shares its first seven digits with the goal's id and differs in the eighth, so only a prefix
  // of eight or more tells them apart.
  twin.id = *Uuid::parse("0123abce-0000-4000-8000-000000000002");
  // Has the goal's title apart from case and spacing and stands first in the list, so a lookup
  // that forgot to skip finished cards would return it.
  FactoryCard done = card("ship search");
  done.column = FactoryColumn::Done;
  const std::vector<FactoryCard> cards = {done, goal, twin};

  // Trimmed, lowered and without hyphens this is 0123abcd, which fits one goal only.
  EXPECT_EQ(find_open_goal(cards, kProject, " 0123-ABCD- ")->id, goal.id) << "case and hyphens do not matter";
  // Three digits fit both open goals, yet the answer is "no open goal" and not "more than one": so
  // short a prefix is not used for the search.
  EXPECT_EQ(find_open_goal(cards, kProject, "012").error().to_string(), "no open goal '012' on this project");
  EXPECT_EQ(find_open_goal(cards, kProject, "0123ab").error().to_string(),
            "'0123ab' names more than one goal: use more of its id");
  EXPECT_EQ(find_open_card_by_title(cards, kProject, "SHIP search")->id, goal.id) << "a done card is not open";
  // The title matches, but the project does not.
  EXPECT_FALSE(find_open_card_by_title(cards, Uuid::v4(), "Ship Search"));
}

TEST(VerifierPrompt, NamesEachCheckWithItsCommandAndTheAnswerBlock) {
  FactoryCard goal = card("Fast\n search");
  const FactoryAcceptanceCheck judged{Uuid::v4(), "reads well", std::nullopt};
  const FactoryAcceptanceCheck run{Uuid::v4(), "tests pass", "make test"};
  goal.acceptance = {judged, run};
  const std::string prompt = verifier_prompt(goal, std::string("## Context"), "main", "/clone");
  // Compares everything before the instructions. The ids are random and must be formatted in; the
  // title is folded onto one line, and a check without a command tells the verifier to judge from
  // the code.
  EXPECT_EQ(prompt.substr(0, prompt.find("\nCheck every one.")),
            fmt::format("You are the factory's verifier. The work of the goal \"Fast search\" has landed on `main`, and "
                        "`/clone` is a fresh clone of it.\n\n## Context\n\nAcceptance checks:\n"
                        "- id `{}`: reads well (no command: judge it from the code)\n- id `{}`: tests pass\n  Command: `make test`\n",
                        judged.id.to_string(), run.id.to_string()));
  EXPECT_NE(prompt.find("in the foreground in `/clone` and wait"), std::string::npos);
  EXPECT_TRUE(prompt.ends_with(R"("evidence": "<the exit status and the last line of output, or what you saw>"}]}, one entry per check.)"));
  // Without a context the whole section is left out.
  EXPECT_EQ(verifier_prompt(goal, std::nullopt, "main", "/c").find("\n\n## Context"), std::string::npos);
}

}  // namespace
}  // namespace wendro::factory
