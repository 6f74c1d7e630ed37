// How typed texts name projects, boards, cards, columns and factory users.

#include <gtest/gtest.h>

#include "client/factory/references.hpp"
#include "tests/client/factory/board_fixture.hpp"

namespace wendro::client::factory {
namespace {

using namespace testing;

// Runs tables of typed words through the resolvers for projects, boards, card id prefixes and
// columns, and compares one string per row. outcome folds both sides of a Result into that string:
// a failure becomes "error: " plus its text, a pointer becomes the id of the record it leads to,
// and a column becomes its display name. Expected ids and project names come from the shared board
// fixture, so a change there shifts these expectations. Factory user names are plain yes or no
// checks and skip outcome.
template <typename T>
std::string outcome(const Result<T>& r) {
  if (!r) return "error: " + r.error().to_string();
  // if constexpr discards the other branch for each T, so ->id need not compile for a column, nor
  // card_column_name for a pointer.
  if constexpr (std::is_pointer_v<T>) return (*r)->id.to_string();
  else return std::string(card_column_name(*r));
}

TEST(FactoryReferences, ProjectsBoardsAndCards) {
  auto b = board_fixture();
  // The copy gets its own id but keeps its name, which makes 'site' ambiguous in the last row.
  b.projects.push_back(b.projects[1]);
  b.projects.back().id = id("f0000000-0000-4000-8000-0000000000ff");
  const struct {
    std::string ref, want;
  } projects[] = {
      {" DEMO ", kDemo.to_string()},
      {kForge.to_string(), kForge.to_string()},
      {"d0000000-0000-4000-8000-0000000000aa", "error: no factory project d0000000-0000-4000-8000-0000000000aa"},
      {"nope", "error: no factory project named 'nope'; `wendro factory projects` lists them"},
      {"site", "error: several factory projects are named 'site'; use its id"},
  };
  for (const auto& c : projects) EXPECT_EQ(outcome(resolve_factory_project(b.projects, c.ref)), c.want) << c.ref;

  const struct {
    std::string ref, want;
  } boards[] = {
      {"ideas", kOtherBoard.to_string()},
      {kForge.to_string(), "error: no board f0000000-0000-4000-8000-000000000002 on Demo"},
      {"later", "error: Demo has no board named 'later'"},
  };
  for (const auto& c : boards) EXPECT_EQ(outcome(resolve_factory_board(b.boards, b.projects[0], c.ref)), c.want) << c.ref;

  // 'a10' is refused for its length although it begins the goal card's id.
  const struct {
    std::string ref, want;
  } cards[] = {
      {" A1000 ", kGoal.to_string()},
      {"a1000000-0000-4000-8000-000000000000", kGoal.to_string()},
      {"a10", "error: give at least 4 characters of the card id"},
      {"dd00", "error: 'dd00' matches several cards; give more of the id"},
      {"ffff", "error: no card id starts with 'ffff'"},
  };
  for (const auto& c : cards) EXPECT_EQ(outcome(resolve_card_prefix(b.cards, c.ref)), c.want) << c.ref;
}

TEST(FactoryReferences, ColumnWords) {
  // Case, underscores and a closing '!' make no difference, and ' to-do ' is quoted back
  // untrimmed.
  const struct {
    std::string word, want;
  } cases[] = {
      {"backlog", "Backlog"}, {"In Progress", "In progress"}, {"in_progress", "In progress"}, {"Working", "In progress"},
      {"in progress!", "In progress"}, {"DONE", "Done"}, {"blocked", "Blocked"},
      {" to-do ", "error: ' to-do ' is not a column: backlog, ready, in-progress, review, done or blocked"},
  };
  for (const auto& c : cases) EXPECT_EQ(outcome(parse_card_column(c.word)), c.want) << c.word;
}

TEST(FactoryReferences, FactoryUserNames) {
  for (std::string_view ok : {"wendro-factory", "wendro-factory-tavik", "wendro-factory-qa-team", "wendro-factory-a1"})
    EXPECT_TRUE(is_factory_user_name(ok)) << ok;
  // The suffix of 17 letters makes a name of 32 characters.
  for (std::string_view bad : {"wendro-factory-", "wendro-factory--x", "wendro-factory-x-", "wendro-factory-Tavik",
                               "wendro-factory-abcdefghijklmnopq", "alice", "wendro-factoryx"})
    EXPECT_FALSE(is_factory_user_name(bad)) << bad;
}

}  // namespace
}  // namespace wendro::client::factory
