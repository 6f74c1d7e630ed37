// What a failed push's output says to the owner; passing faults say nothing, so the push is
// tried again.

#include <gtest/gtest.h>

#include "daemon/factory/mirror/push_rejection.hpp"

namespace wendro::factory {
namespace {

// Feeds the output of failed pushes to the diagnosis and compares the sentence meant for the
// owner, or no value for a fault that may pass. Two helpers that read the same kind of output are
// checked after it.
TEST(PushRejection, Diagnoses) {
  struct Case {
    std::string output;
    std::optional<std::string> want;
  };
  // A rejected line alone is not enough: a server error or a ref that cannot be locked gives no
  // value. In the protected branch case the first `remote: error:` line is blank, so the next one
  // supplies the detail in brackets. The all-capitals permission line shows that this wording must
  // match in case.
  const Case cases[] = {
      {"! [remote rejected] x -> x (refusing to allow a Personal Access Token to create or update workflow "
       "`.github/workflows/ci.yml` without `workflow` scope)",
       "the factory token needs the `workflow` scope to change workflow files"},
      {" ! [remote rejected] x -> x (Internal Server Error)\r\n", std::nullopt},
      {" ! [remote rejected] x -> x (cannot lock ref 'refs/heads/x')", std::nullopt},
      {"remote: error:   \nremote: error: GH006: Protected branch update failed\n ! [remote rejected] main -> main (protected)\n",
       "the remote refused it: ! [remote rejected] main -> main (protected) (GH006: Protected branch update failed)"},
      {" ! [rejected]        x -> x (non-fast-forward)", "the remote refused it: ! [rejected]        x -> x (non-fast-forward)"},
      {"remote: Permission to acme/tool.git denied to bot.\nfatal: unable to access",
       "the factory account may not write to the repository: remote: Permission to acme/tool.git denied to bot."},
      {"remote: PERMISSION TO acme/tool.git DENIED", std::nullopt},
      {"fatal: ... The requested URL returned error: 403", "the forge refused the factory account's access (HTTP 403)"},
      {"fatal: Authentication failed for 'https://x/'", "the forge did not accept the factory account's token"},
      {"remote: Repository not found.",
       "the forge reports the repository as not found: it was removed or the factory account cannot see it"},
      {"fatal: the remote end hung up unexpectedly", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(diagnose_push_rejection(c.output), c.want) << c.output;
}

TEST(PushRejection, OutputLinesAndMissingRefs) {
  EXPECT_EQ(find_output_line("a\n  Remote REJECTED here  \nb", "rejected"), "Remote REJECTED here");
  // The line has 404 characters, 4 for `hit ` and 400 more, and is cut to 300.
  EXPECT_EQ(find_output_line("hit " + std::string(400, 'x'), "hit")->size(), 300u);
  EXPECT_TRUE(remote_ref_missing("fatal: couldn't find remote ref: remote ref does not exist"));
  // Unlike find_output_line, which found `REJECTED` for `rejected`, this test minds letter case.
  EXPECT_FALSE(remote_ref_missing("Remote ref does not exist"));
}

}  // namespace
}  // namespace wendro::factory
