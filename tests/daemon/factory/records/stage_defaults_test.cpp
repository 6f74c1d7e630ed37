// The default decisions of the optional stages, the owner-defined check's prompt, and the
// makefile targets offered as commands.

#include <gtest/gtest.h>

#include "daemon/factory/rules/make_targets.hpp"
#include "daemon/factory/rules/stage_defaults.hpp"

namespace wendro::factory {
namespace {

// Checks the decisions taken when no one has set a stage's mode: review by size, tier and paths,
// holdouts by tier and by whether scenarios exist, evidence by labels and CI fixes. Each decision
// carries its reason as text, which is compared along with the flags. The later tests cover the
// prompt built for a custom agent check and the makefile targets offered as commands.
TEST(StageDefaults, Table) {
  struct Case {
    ChangeSummary change;
    StageDefault review;
  };
  // A T0 change skips review up to 40 lines and gets it from 41. Documentation alone skips it at
  // any size, here 500 lines, but not at T1.
  const Case cases[] = {
      {{{"src/a.rs"}, 40, FactoryTier::T0}, {"a 40-line T0 change", false, false}},
      {{{"src/a.rs"}, 41, FactoryTier::T0}, {"a T0 change of 41 lines", true, false}},
      {{{"README.md", "docs/guide/intro.md"}, 500, FactoryTier::T0}, {"documentation only", false, true}},
      {{{"README.md"}, 5, FactoryTier::T1}, {"a T1 change of 5 lines", true, false}},
      {{{"src/a.rs"}, 5, FactoryTier::T3}, {"a T3 change", true, true}},
  };
  for (const Case& c : cases) EXPECT_EQ(review_default(c.change), c.review) << c.review.reason;
  // An empty file list does not count as documentation, so a change with no known files cannot
  // skip review that way.
  EXPECT_FALSE(is_docs_only({}));
  EXPECT_TRUE(is_docs_only({"LICENSE-MIT", "pkg/CHANGELOG.md"}));

  // Missing scenarios are looked at before the tier, so even T3 has nothing to run.
  EXPECT_EQ(holdouts_default({{}, 1, FactoryTier::T3}, false), (StageDefault{"the project has no holdout scenarios", false, true}));
  EXPECT_EQ(holdouts_default({{}, 1, FactoryTier::T2}, true), (StageDefault{"a T2 change", true, false}));
  EXPECT_EQ(holdouts_default({{}, 1, FactoryTier::T0}, true), (StageDefault{"a T0 change", false, false}));

  EXPECT_EQ(evidence_default(true, {}), (StageDefault{"a red CI fix", false, false}));
  // Labels are searched past those that decide nothing: feature is passed over and chore gives the
  // reason.
  EXPECT_EQ(evidence_default(false, {"feature", "chore"}), (StageDefault{"labeled chore", false, false}));
  EXPECT_EQ(evidence_default(false, {"Docs"}).reason, "the author captures it when the change is visible");
}

TEST(StageDefaults, CheckPrompt) {
  const std::string prompt = check_prompt({"a11y", "Every control has a label.", "Add a ````` button", "main", "+x", "/w"});
  EXPECT_TRUE(prompt.starts_with("You are the factory's `a11y` check. Another agent made the change below"));
  // The fence around the task is one backtick longer than the longest run inside it, six for five,
  // so the task text cannot close its own block. The diff has no such run and keeps three.
  EXPECT_NE(prompt.find("\n\nEvery control has a label.\n\nTask:\n``````text\nAdd a ````` button\n``````\n\nDiff against "
                        "`main`:\n```text\n+x\n```\n\nRules:\n- Read the code around the change in `/w`"),
            std::string::npos)
      << prompt;
  EXPECT_TRUE(prompt.ends_with("```json\n{\"findings\": [{\"severity\": \"p1\", \"file\": \"path or null\", \"text\": "
                               "\"...\"}]}\n```"));
}

}  // namespace
}  // namespace wendro::factory

namespace wendro::factory {
namespace {

// Only plain rule names are offered. The .PHONY line, x.o, assignments, comments and indented
// lines are dropped, and the spaces before the colon of all are trimmed.
TEST(MakeTargets, ReadsRuleLines) {
  const std::string makefile =
      "build: deps\n\tcc -o app main.c\n.PHONY: build test\ntest:\n# lint: not a target\nVERSION := 1.2\n"
      "all  : build\nx.o: x.c\nCC=cc\n  indented: no\n";
  const std::vector<std::string> want{"build", "test", "all"};
  EXPECT_EQ(read_makefile_targets(makefile), want);
  std::string crlf;
  // Turns each newline into CRLF, since a makefile saved that way must give the same targets.
  for (char c : makefile) crlf += c == '\n' ? std::string("\r\n") : std::string(1, c);
  EXPECT_EQ(read_makefile_targets(crlf), want);
  EXPECT_EQ(makefile_target("a:=b"), std::nullopt);
  EXPECT_EQ(makefile_target(": x"), std::nullopt);
}

}  // namespace
}  // namespace wendro::factory
