// Holdout scenarios checked before they are stored, the result of a run of them, its pass
// rate, and the texts the agent and the owner get when they fail.

#include <gtest/gtest.h>

#include "daemon/factory/briefs/follow_ups.hpp"
#include "daemon/factory/projects/holdouts.hpp"

namespace wendro::factory {
namespace {

TEST(Holdouts, ChecksAndResults) {
  FactoryHoldout h;
  h.name = std::string(120, 'n');
  h.script = std::string(65536, 's');
  EXPECT_TRUE(check_holdout(h));
  h.script += "s";
  EXPECT_EQ(check_holdout(h).error().to_string(), "holdout scenario '" + h.name + "' is larger than 64 KiB");
  h.script = "\n\n";
  EXPECT_EQ(check_holdout(h).error().to_string(), "holdout scenario '" + h.name + "' has an empty script");
  h.name += "n";
  EXPECT_EQ(check_holdout(h).error().to_string(), "a holdout scenario name is at most 120 characters");
  h.name = " ";
  EXPECT_EQ(check_holdout(h).error().to_string(), "a holdout scenario needs a name");

  EXPECT_EQ(holdout_run_id(*Uuid::parse("0123abcd-ef01-4000-8000-000000000000")), "holdout-0123abcdef01");
  const FactoryHoldoutResult r = holdout_result({{"a", true}, {"b", false}, {"c", true}}, Timestamp(5, 0));
  EXPECT_EQ(r.failed, std::vector<std::string>{"b"});
  EXPECT_EQ(r.passed, 2u);
  EXPECT_EQ(r.total, 3u);
}

TEST(Holdouts, PassRate) {
  struct Case {
    std::uint32_t passed, total;
    double rate;
    bool pass;
  };
  // The rate as the rules file writes it: 0.66 lets 2 of 3 pass, 0.67 does not; 1 needs all.
  for (const Case c : {Case{0, 0, 1.0, true}, Case{0, 3, 0.0, true}, Case{2, 3, 0.66, true}, Case{2, 3, 0.67, false},
                       Case{3, 3, 1.0, true}, Case{2, 3, 1.0, false}, Case{1, 10, 0.1, true}, Case{7, 10, 0.7, true}}) {
    FactoryHoldoutResult r;
    r.passed = c.passed;
    r.total = c.total;
    EXPECT_EQ(holdouts_pass(r, c.rate), c.pass) << c.passed << " of " << c.total << " at " << c.rate;
  }
}

TEST(Holdouts, BranchNamesForTheContainersCommandLine) {
  for (std::string_view ok : {"factory/write-a-c-1234abcd", "a_b.c"}) EXPECT_TRUE(holdout_branch_name_ok(ok)) << ok;
  for (std::string_view bad : {"", "a b", "a;rm -rf /", "caf\u00e9", "a$(id)", "a\nb"}) EXPECT_FALSE(holdout_branch_name_ok(bad)) << bad;
}

TEST(Holdouts, FailureTexts) {
  EXPECT_EQ(holdouts_failed_message({"logs in", "a ```b``` c"}, 3),
            "2 of 3 acceptance scenarios the owner keeps outside the repository failed on your change. You cannot see them; their "
            "names say what they cover. Re-read the task, find the behavior you missed and commit a fix.\n\nFailed scenarios:\n"
            "````text\n- logs in\n- a ```b``` c\n````");
  // The owner's report keeps the clean end of each output.
  const std::string long_output = "\x1b[31m" + std::string(2500, 'x') + "END\x1b[0m\n";
  const std::string report = holdout_failure_report(2, {{"first", "  no\n"}, {"second", long_output}});
  EXPECT_EQ(report, "holdout scenarios still fail after 2 fix attempts:\n## first\nno\n\n## second\n" + std::string(1997, 'x') + "END");
}

}  // namespace
}  // namespace wendro::factory
