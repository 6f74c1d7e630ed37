// The lessons tools' texts: only the lessons of a repository are listed (the global ones are in
// the agent's instructions), and where a proposal comes from.

#include <cstdlib>

#include <gtest/gtest.h>

#include "client/mcp/tools/lessons.hpp"

namespace wendro::client::mcp {
namespace {

TEST(LessonsTools, OnlyRepositoryLessonsAreListed) {
  auto lesson = [](std::string name, std::optional<std::string> repo) {
    KnowledgeEntry e;
    e.name = std::move(name);
    e.repo = std::move(repo);
    e.body = "body of " + e.name;
    return e;
  };
  EXPECT_EQ(repository_lessons_text({lesson("global", std::nullopt)}),
            "No lessons for this repository beyond the global ones already in your instructions.");
  EXPECT_EQ(repository_lessons_text({lesson("a", "github.com/o/r"), lesson("global", std::nullopt), lesson("b", "github.com/o/r")}),
            "- a (github.com/o/r): body of a\n- b (github.com/o/r): body of b");
}

TEST(LessonsTools, TheSourceNamesTheHostAndTheFolder) {
  ::setenv("HOSTNAME", "box-1", 1);
  EXPECT_TRUE(lesson_source_label().starts_with("box-1 - ")) << lesson_source_label();
  ::setenv("HOSTNAME", "", 1);
  ::setenv("COMPUTERNAME", "win-2", 1);
  EXPECT_TRUE(lesson_source_label().starts_with("win-2")) << lesson_source_label();
  ::unsetenv("COMPUTERNAME");
  EXPECT_TRUE(lesson_source_label().starts_with("agent")) << lesson_source_label();
}

}  // namespace
}  // namespace wendro::client::mcp
