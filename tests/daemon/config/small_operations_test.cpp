// The small operations kept with the configuration code: a factory run's brief and git runs.

#include <fstream>

#include <gtest/gtest.h>

#include "daemon/config/factory_run_brief.hpp"
#include "daemon/config/git_output.hpp"
#include "tests/util/platform/temp_dir.hpp"

namespace wendro::config {
namespace {

TEST(FactoryRunBrief, TextSectionAndNote) {
  struct Case {
    std::optional<std::string> extra, note;
    std::string want;
  };
  // The parts are joined by one blank line: body, then the extra section, then the note under its
  // lead-in. A note of blanks only leaves out the lead-in as well, while a note with text keeps
  // its outer blanks.
  const Case cases[] = {
      {std::nullopt, std::nullopt, "Fix it"},
      {"## Files\nsrc/a.cpp", std::nullopt, "Fix it\n\n## Files\nsrc/a.cpp"},
      {std::nullopt, "  use the old parser ", "Fix it\n\nThe owner's note on the last attempt:   use the old parser "},
      {"extra", "note", "Fix it\n\nextra\n\nThe owner's note on the last attempt: note"},
      {std::nullopt, " \t\n", "Fix it"},
      {std::nullopt, "", "Fix it"},
  };
  for (const auto& c : cases) {
    FactoryCard card;
    card.title = "  Title  ";
    card.body = "Fix it";
    card.note = c.note;
    // The card's title is padded with blanks; the brief must carry it without them.
    EXPECT_EQ(factory_run_brief(card, "Title", c.extra), (FactoryRunBrief{"Title", c.want})) << c.want;
  }
}

TEST(GitOutput, CollectsOutputAndStatusInTheCLocale) {
  platform::testing::TempDir tmp;
  auto init = run_git_output(tmp.path(), std::nullopt, {"init", "-q", "repo"});
  ASSERT_TRUE(init) << init.error().to_string();
  EXPECT_TRUE(init->status.success());
  auto inside = run_git_output(tmp / "repo", std::nullopt, {"rev-parse", "--is-inside-work-tree"});
  ASSERT_TRUE(inside) << inside.error().to_string();
  // Output is kept exactly as git wrote it, final newline included, so callers that need a bare
  // value must strip it.
  EXPECT_EQ(inside->out, "true\n");

  // A failing git is an answer, not an error; its message is in English whatever the locale.
  auto outside = run_git_output(tmp.path(), std::nullopt, {"log", "-1"});
  ASSERT_TRUE(outside) << outside.error().to_string();
  // Git exits with 128 on a fatal error. The check needs a temporary folder outside any
  // repository, because git also searches the parent folders.
  EXPECT_EQ(outside->status.code, 128);
  EXPECT_NE(outside->err.find("not a git repository"), std::string::npos) << outside->err;
}

// What git prints is capped: a blob bigger than the cap ends the run with a failure.
TEST(GitOutput, ARunThatPrintsMoreThanTheCapIsEnded) {
  platform::testing::TempDir tmp;
  ASSERT_TRUE(run_git_output(tmp.path(), std::nullopt, {"init", "-q", "repo"}));
  // 17 << 20 is 17 MiB, one MiB over the cap of 16 MiB.
  std::ofstream(tmp / "repo" / "big.txt") << std::string(17u << 20, 'a');
  // This stores the file as a blob and prints its id, which gives the later cat-file a single
  // object large enough to overrun the cap.
  auto blob = run_git_output(tmp / "repo", std::nullopt, {"hash-object", "-w", "big.txt"});
  ASSERT_TRUE(blob && blob->status.success()) << (blob ? blob->err : blob.error().to_string());
  // Removes the newline after the id; it would otherwise become part of the argument and of the
  // expected message.
  blob->out.pop_back();
  auto flooded = run_git_output(tmp / "repo", std::nullopt, {"cat-file", "-p", blob->out});
  // Unlike a failing exit status, too much output is an error of the call, and no partial text is
  // handed back.
  ASSERT_FALSE(flooded) << "all " << (flooded ? flooded->out.size() : 0) << " bytes were kept";
  EXPECT_EQ(flooded.error().to_string(), "git cat-file -p " + blob->out + " wrote more than 16 MiB of output");
}

TEST(GitOutput, Errors) {
  platform::testing::TempDir tmp;
  // The missing thing here is the working folder, not git: the process cannot be started in it, so
  // there is no exit status to return.
  auto missing = run_git_output(tmp / "missing", std::nullopt, {"status", "--short"});
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().to_string(), "git status --short spawn failed: No such file or directory");
  // An unknown account fails while the command is being wrapped for that user, which has its own
  // message, distinct from a failed spawn.
  auto unknown = run_git_output(tmp.path(), "no-such-account-here", {"status"});
  ASSERT_FALSE(unknown);
  EXPECT_TRUE(unknown.error().to_string().starts_with("failed to wrap git in run-as-user: ")) << unknown.error().to_string();
}

}  // namespace
}  // namespace wendro::config
