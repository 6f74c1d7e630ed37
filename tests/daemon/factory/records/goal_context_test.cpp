// The goal context of a run's brief, the project digest and a finished card's summary.

#include <string>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "daemon/factory/briefs/goal_context.hpp"

namespace wendro::factory {
namespace {

// Checks the background texts built from cards and journals: the goal section of a brief, the
// digest of other work on a project, and the summary of a finished card. The helpers below set the
// fields these builders sort and filter by, namely column, parent, rank and times, and the tests
// fill in tiers, labels and summaries as needed. Each builder works within limits on items or
// length, so the inputs are sized to go just past them. Where there is nothing to tell, the goal
// section and the digest are absent rather than empty.
const Uuid kProject = Uuid::v4();

FactoryCard card(std::string title, FactoryColumn column = FactoryColumn::Ready, std::int64_t created = 0) {
  FactoryCard c;
  c.id = Uuid::v4();
  c.project_id = kProject;
  c.title = std::move(title);
  c.column = column;
  c.created_at = Timestamp(created, 0);
  return c;
}

// A part is an ordinary card linked to its goal by the parent id, so the goal must exist first.
FactoryCard part_of(const FactoryCard& goal, std::string title, FactoryColumn column, std::int64_t created) {
  FactoryCard c = card(std::move(title), column, created);
  c.parent_id = goal.id;
  return c;
}

FactoryCardEntry entry(FactoryEntryKind kind, std::string text, std::int64_t at) {
  FactoryCardEntry e;
  e.kind = kind;
  e.text = std::move(text);
  e.at = Timestamp(at, 0);
  return e;
}

TEST(GoalContext, JournalFindingsAndFiles) {
  std::vector<FactoryCardEntry> journal;
  // Times fall as i grows: f0 is newest at 100 and f10 oldest at 90. Asking for ten therefore
  // drops f10, and the answer runs from f9 to f0.
  for (int i = 0; i < 11; ++i) journal.push_back(entry(FactoryEntryKind::Finding, fmt::format("f{}", i), 100 - i));
  journal.push_back(entry(FactoryEntryKind::Files, "b.cpp\r\n a.cpp \n\n", 5));
  journal.push_back(entry(FactoryEntryKind::Files, "a.cpp\nc.cpp", 1));
  const auto latest = latest_goal_findings(journal, 10);
  ASSERT_EQ(latest.size(), 10u);
  EXPECT_EQ(latest.front().text, "f9") << "the ten latest, oldest first";
  EXPECT_EQ(latest.back().text, "f0");
  // Files are gathered by time, not by place in the journal: the entry at 1 gives a.cpp and c.cpp,
  // then the one at 5 adds b.cpp, its a.cpp being known already. Carriage returns, blanks around a
  // name and empty lines are dropped.
  EXPECT_EQ(goal_files(journal), (std::vector<std::string>{"a.cpp", "c.cpp", "b.cpp"}));
}

TEST(GoalContext, BriefSection) {
  FactoryCard goal = card("Ship  search", FactoryColumn::InProgress);
  goal.body = "  Make search fast.  ";
  FactoryCard mine = part_of(goal, "Index", FactoryColumn::InProgress, 1);
  FactoryCard other = part_of(goal, "Query parser", FactoryColumn::Done, 2);
  other.summary = "Parser landed";
  FactoryCard blank = part_of(goal, "Ranking", FactoryColumn::Ready, 3);
  // A blank summary counts as none, so this part is listed by its title, while the parser part is
  // listed by its summary.
  blank.summary = "  ";
  FactoryCard step = part_of(goal, "Create the bucket", FactoryColumn::Blocked, 4);
  step.labels = {"owner-step"};
  const std::vector<FactoryCard> parts{mine, other, blank, step};

  // The card the brief is for and the owner step are left out of the other parts, which leaves two
  // of the four.
  const auto section = goal_brief_section(mine, goal, parts, {entry(FactoryEntryKind::Finding, "use  mmap", 1)});
  ASSERT_TRUE(section);
  EXPECT_EQ(*section,
            "## The goal this part belongs to: Ship search\n\n```text\nMake search fast.\n```\n\n"
            "Findings recorded on this goal so far (keep them, do not rediscover them):\n- use mmap\n\n"
            "Other parts of the goal (other runs do them; stay inside your own part):\n"
            "- [done] Parser landed\n- [ready] Ranking");

  FactoryCard lone = card("Alone");
  EXPECT_EQ(goal_brief_section(lone, lone, {}, {}), std::nullopt) << "nothing to say of the goal itself";
  lone.acceptance = {{Uuid::v4(), "Search answers in 50 ms", std::string("make bench")}, {Uuid::v4(), "No crash", {}}};
  // When the card is itself the goal, the checks appear without a goal heading. Only a check with
  // a command gets the "verified by" note.
  EXPECT_EQ(*goal_brief_section(lone, lone, {}, {}),
            "Acceptance checks of the goal (the factory's verifier checks them once the work lands; you never tick "
            "them, but make your change satisfy them):\n- Search answers in 50 ms (verified by `make bench`)\n"
            "- No crash");
}

TEST(GoalContext, ProjectDigest) {
  std::vector<FactoryCard> cards;
  FactoryCard self = card("This goal");
  cards.push_back(self);
  cards.push_back(card("Someday", FactoryColumn::Backlog));
  // The digest leaves out the goal it is written for and backlog cards, so no entry remains.
  EXPECT_EQ(project_digest(kProject, cards, self.id, {}), std::nullopt) << "backlog only";

  FactoryCard goal = card("Goal A", FactoryColumn::Review);
  goal.rank = "a";
  goal.tier = FactoryTier::T1;
  cards.push_back(goal);
  // This part's T2 outranks the goal's T1 in the digest line. Of the three parts the owner step is
  // not counted, which makes 1/2 done.
  FactoryCard done_part = part_of(goal, "p1", FactoryColumn::Done, 1);
  done_part.tier = FactoryTier::T2;
  cards.push_back(done_part);
  cards.push_back(part_of(goal, "p2", FactoryColumn::Ready, 2));
  FactoryCard step = part_of(goal, "p3", FactoryColumn::Blocked, 3);
  step.labels = {"owner-step"};
  cards.push_back(step);
  // With Goal A this makes 17 open goals, of which 15 are listed: Goal A and 00 to 13, then "2
  // more". The two-digit ranks keep their order when compared as text, and "a" sorts before them.
  for (int i = 0; i < 16; ++i) {
    FactoryCard g = card(fmt::format("Goal {:02}", i), FactoryColumn::Ready);
    g.rank = fmt::format("b{:02}", i);
    cards.push_back(g);
  }
  FactoryCard newer = card("newer", FactoryColumn::Done);
  newer.summary = "Tidied logs";
  newer.updated_at = Timestamp(200, 0);
  FactoryCard older = card("older", FactoryColumn::Done);
  // Names the file passed to the digest below, which puts this card ahead of the one updated
  // later. The finished part p1 is not listed as finished work of its own.
  older.summary = "Touched src/search.cpp";
  older.updated_at = Timestamp(100, 0);
  cards.push_back(newer);
  cards.push_back(older);

  const std::string digest = *project_digest(kProject, cards, self.id, {"src/search.cpp"});
  EXPECT_TRUE(digest.starts_with("## Project digest\n\nOther work on this project, for context only: other runs own it, "
                                 "so do not do it here.\n\nOpen goals:\n- Goal A (review, T2, 1/2 parts done)\n"
                                 "- Goal 00 (ready)\n"))
      << digest;
  EXPECT_NE(digest.find("- Goal 13 (ready)\n- ... and 2 more\n\nRecently finished:\n- Touched src/search.cpp\n"
                        "- Tidied logs"),
            std::string::npos)
      << digest;
  EXPECT_TRUE(digest.ends_with("Tidied logs"));
}

TEST(GoalContext, OutcomeSummary) {
  FactoryCard goal = card("Ship search");
  const std::vector<FactoryCard> parts{part_of(goal, "Index", FactoryColumn::Done, 1),
                                       part_of(goal, "Parser", FactoryColumn::Done, 2)};
  std::string files;
  for (int i = 0; i < 8; ++i) files += fmt::format("f{}.cpp\n", i);
  // f0.cpp occurs in both entries but counts once, so there are eight files: six are named and the
  // rest become "(+2)".
  const std::vector<FactoryCardEntry> journal{entry(FactoryEntryKind::Finding, "mmap is faster", 1),
                                              entry(FactoryEntryKind::Files, files, 2),
                                              entry(FactoryEntryKind::Files, "f0.cpp", 3)};
  EXPECT_EQ(card_outcome_summary(goal, parts, journal),
            "Ship search (2 parts: Index; Parser). Findings: mmap is faster. Files: f0.cpp, f1.cpp, f2.cpp, f3.cpp, "
            "f4.cpp, f5.cpp (+2)");
  goal.title = std::string(700, 'x');
  // The limit of 600 applies to the text before the dots, so the result is 603 characters long.
  // With no parts and no journal, their pieces are left out.
  EXPECT_EQ(card_outcome_summary(goal, {}, {}), std::string(600, 'x') + "...");
}

}  // namespace
}  // namespace wendro::factory
