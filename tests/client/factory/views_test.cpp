// The factory's printed views, word for word against tests/client/factory/golden/, and the
// project labels and goal document they are made of. After a deliberate change,
// WENDRO_UPDATE_GOLDEN=1 rewrites the files for review in the diff.

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include <gtest/gtest.h>

#include "client/factory/board_view.hpp"
#include "client/factory/goal_view.hpp"
#include "client/factory/references.hpp"
#include "tests/client/factory/board_fixture.hpp"
#include "util/json/writer.hpp"

namespace wendro::client::factory {
namespace {

using namespace testing;
namespace fs = std::filesystem;

// Checks the factory's printed texts, long ones against stored files and short ones against
// literals in the tests. The board and goal tests build their whole output first and hand it to
// expect_golden. With the environment variable set, even to an empty value, that helper writes the
// file and returns before comparing, so such a run says nothing about whether the text is right.
// Otherwise it reads the file and compares it byte by byte; a missing file ends only the helper,
// since ASSERT returns from the function it stands in, and the calling test goes on.
void expect_golden(const std::string& name, const std::string& text) {
  const fs::path file = fs::path(WENDRO_TEST_SOURCE_DIR) / "client" / "factory" / "golden" / name;
  if (std::getenv("WENDRO_UPDATE_GOLDEN")) {
    // Binary mode here and in the read below keeps line breaks untranslated, so the comparison is
    // exact on each platform.
    std::ofstream(file, std::ios::binary) << text;
    return;
  }
  std::ifstream in(file, std::ios::binary);
  ASSERT_TRUE(in) << file << " is missing; WENDRO_UPDATE_GOLDEN=1 writes it";
  // The empty braces make a default istreambuf_iterator, which marks the end of the stream.
  EXPECT_EQ(text, std::string(std::istreambuf_iterator<char>(in), {}));
}

TEST(FactoryViews, BoardBlocksOfAProjectMainBoardFirst) {
  const auto b = board_fixture();
  std::string out;
  // The blocks are joined in the order project_boards returns, so the stored file pins that order
  // as well as each block's text.
  for (const auto* board : project_boards(b, b.projects[0])) out += factory_board_text(*board, b.cards, b.nodes);
  expect_golden("board.txt", out);
}

TEST(FactoryViews, GoalTextAndDocument) {
  auto b = board_fixture();
  std::vector<FactoryCardEntry> entries;
  auto entry = [&](FactoryEntryKind kind, std::string text, std::string_view when) {
    FactoryCardEntry e;
    e.card_id = kGoal;
    e.kind = kind;
    e.text = std::move(text);
    e.at = at(when);
    return e;
  };
  // This failure and the later pass share one check id, so the two differ in result, text and
  // time, not in what was checked.
  auto failed = entry(FactoryEntryKind::Verified, "red", "2026-01-05T00:00:00Z");
  failed.check_id = id("c1000000-0000-4000-8000-000000000000");
  failed.passed = false;
  // The double blank and the quarter second go into the entry unchanged; any folding or rounding
  // is the view's work.
  auto passed = entry(FactoryEntryKind::Verified, "green  now", "2026-01-06T00:00:00.250Z");
  passed.check_id = failed.check_id;
  passed.passed = true;
  // The list is not in time order: the pass of 6 January, the failure of 5 January, then the
  // findings of 4 January running forward.
  entries = {passed, failed};
  // The two-digit seconds keep the time well formed: i = 7 gives 00:00:07Z. The twelve findings
  // lie one second apart.
  for (int i = 0; i < 12; ++i) entries.push_back(entry(FactoryEntryKind::Finding, fmt::format("finding {}", i),
                                                       fmt::format("2026-01-04T00:00:{:02d}Z", i)));
  b.cards[0].column = FactoryColumn::Blocked;
  // The line break in the note is passed to the view as it is.
  b.cards[0].note = "needs\nthe key";
  const auto& goal = b.cards[0];
  json::Value doc = factory_goal_document(goal, b.cards, entries);
  // Must come before the printing, as the stored file holds the normalised form.
  json::normalise(doc);
  expect_golden("goal.txt", factory_goal_text(goal, b.cards, entries) + "\n" + json::to_pretty(doc) + "\n");
}

TEST(FactoryViews, OwnerStepText) {
  const auto b = board_fixture();
  auto step = owner_step_text(b.cards[2], &b.projects[0]);
  ASSERT_TRUE(step) << step.error().to_string();
  EXPECT_EQ(*step,
            "a3000000-0000-4000-8000-000000000000\nGrant the deploy key\n\n\n\nOps user: deploy\n"
            "Script (sha256 0123456789abcdef0123):\necho hi\n");
  // A copy of another card, given only the label and a blank note, is accepted as an owner step.
  // It has no script, and the null project leaves no ops user to show.
  auto plain = b.cards[1];
  plain.labels = {"owner-step"};
  plain.note = "   ";
  EXPECT_EQ(*owner_step_text(plain, nullptr),
            "a2000000-0000-4000-8000-000000000000\nLexer\n\n\n\n"
            "Ops user: none (set one with wendro factory project edit <project> --ops-user <user>)\n"
            "The agent wrote no script for this step: do it by hand and mark it done.\n");
  EXPECT_EQ(owner_step_text(b.cards[0], nullptr).error().to_string(),
            "card a1000000-0000-4000-8000-000000000000 is not an owner step");
}

TEST(FactoryViews, ProjectLabels) {
  auto b = board_fixture();
  const auto& demo = b.projects[0];
  auto& site = b.projects[1];
  EXPECT_EQ(project_source_label(demo.source), "/srv/demo (app)");
  EXPECT_EQ(project_source_label(site.source), "acme/site");
  EXPECT_EQ(project_mode_text(demo), "manual");
  EXPECT_EQ(project_mode_text(site), "paused");
  // The project was paused a moment ago and nothing else changed, so lite takes precedence over
  // paused in the text.
  site.lite = true;
  EXPECT_EQ(project_mode_text(site), "lite");
  // A forge project runs as a factory user only; a folder one as its session user by default.
  EXPECT_EQ(project_runs_as_label(demo), "(session user)");
  EXPECT_EQ(project_runs_as_label(site), "wendro-factory");
  site.runner.run_as_user = "wendro-factory-tavik";
  EXPECT_EQ(project_runs_as_label(site), "wendro-factory-tavik");
  EXPECT_EQ(pipeline_text(project_pipeline(b, demo.id)->stages), "plan, Check, Lint");
  // A project without a pipeline yields null, so callers have to test the pointer before using it.
  EXPECT_EQ(project_pipeline(b, site.id), nullptr);
}

TEST(FactoryViews, StageRunLines) {
  struct Case {
    std::optional<FactoryStageSource> decided_by;
    std::optional<std::string> reason;
    // The wording follows this value alone, not the status: true prints "run", false prints
    // "skip", and an empty one prints nothing.
    std::optional<bool> recommended;
    FactoryStageStatus status;
    std::string want;
  };
  // The brackets hold who decided, the reason and the recommendation. A blank reason counts as
  // none, and with nothing left the brackets go too. A reason of 70 characters is cut to 57 plus
  // three dots, 60 in all.
  const Case cases[] = {
      {{}, {}, {}, FactoryStageStatus::Passed, "plan passed"},
      {FactoryStageSource::Rules, "docs-only change", {}, FactoryStageStatus::Skipped, "plan skipped (rules: docs-only change)"},
      {FactoryStageSource::Triage, {}, true, FactoryStageStatus::Failed, "plan failed (triage; against recommendation: run)"},
      {FactoryStageSource::Card, "  ", false, FactoryStageStatus::Skipped, "plan skipped (card; against recommendation: skip)"},
      {{}, "  ", {}, FactoryStageStatus::Running, "plan running"},
      {{}, std::string(70, 'r'), {}, FactoryStageStatus::Failed, "plan failed (" + std::string(57, 'r') + "...)"},
  };
  for (const auto& c : cases) {
    // The name "Plan it" appears in none of the expected lines; they start with the id.
    FactoryStageRun run{.id = "plan", .name = "Plan it", .status = c.status, .decided_by = c.decided_by,
                        .reason = c.reason, .recommended = c.recommended};
    EXPECT_EQ(stage_run_line(run), c.want);
  }
  FactoryEvidence shot{.path = "shots/home.png", .name = "home.png", .caption = "", .kind = FactoryEvidenceKind::Image};
  EXPECT_EQ(evidence_line(shot), "screenshot: shots/home.png");
}

TEST(FactoryViews, FoldAndCut) {
  EXPECT_EQ(fold_and_cut("  a \n\t b  ", 300), "a b");
  EXPECT_EQ(fold_and_cut(std::string(400, 'x'), 300), std::string(300, 'x') + "...");
  // Blanks at the end are dropped before the length is measured, so three letters fit a limit of 3
  // without dots.
  EXPECT_EQ(fold_and_cut("abc   ", 3), "abc");
  // The cut falls after the blank, which stays in front of the dots. The dots come on top of the
  // limit.
  EXPECT_EQ(fold_and_cut("ab cd", 3), "ab ...");
  // The limit counts characters, not bytes: each é takes two bytes in UTF-8, so a cut at two bytes
  // would leave only one.
  EXPECT_EQ(fold_and_cut("\u00e9\u00e9\u00e9\u00e9", 2), "\u00e9\u00e9...");
}

}  // namespace
}  // namespace wendro::client::factory
