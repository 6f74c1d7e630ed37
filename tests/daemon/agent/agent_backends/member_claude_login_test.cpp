// The Claude login of an OS account, read from a home folder of the test's own, and whether a
// team member may start work under it.

#include <unistd.h>

#include <filesystem>
#include <fstream>

#include <gtest/gtest.h>

#include "daemon/agent/member_claude_login.hpp"

namespace wendro::daemon::agent {
namespace {

namespace fs = std::filesystem;

// Three outcomes are kept apart: no file gives no login, a readable file gives an account, and a
// file that cannot be used gives an error.
TEST(MemberClaudeLogin, TheHomeFolderRecordsTheLogin) {
  char pattern[] = "/tmp/wendro-claude-login-XXXXXX";
  ASSERT_TRUE(::mkdtemp(pattern));
  const fs::path home = pattern;
  // Each call replaces the whole file, and the stream is closed before the file is read back.
  auto read = [&](const std::string& json) {
    std::ofstream(home / ".claude.json") << json;
    return read_claude_login_in(home);
  };
  auto none = read_claude_login_in(home);
  ASSERT_TRUE(none);
  EXPECT_FALSE(*none) << "no file: no login";
  auto oauth = read(R"({"oauthAccount":{"emailAddress":"ann@x.org","organizationName":"Acme"},"projects":{}})");
  ASSERT_TRUE(oauth && *oauth);
  EXPECT_EQ((*oauth)->label, "ann@x.org");
  EXPECT_EQ((*oauth)->detail, "Acme");
  auto key = read(R"({"primaryApiKey":"sk-secret"})");
  ASSERT_TRUE(key && *key);
  EXPECT_EQ((*key)->label, "API key") << "the key itself is never taken";
  // Broken JSON must be an error: taken as "no login" it would let the member check further down
  // pass.
  EXPECT_FALSE(read("{not json"));
  // A link leading out of the home folder is not followed.
  fs::remove(home / ".claude.json");
  // The regular file had to be removed first, as a link cannot be created over an existing name.
  fs::create_symlink("/etc/hostname", home / ".claude.json");
  EXPECT_FALSE(read_claude_login_in(home));
  fs::remove_all(home);
}

// This and the next three functions replace the reading of a home folder, one for each outcome the
// check has to handle.
Result<std::optional<AgentAccount>> signed_in_as_ann(std::string_view) {
  return std::optional<AgentAccount>(AgentAccount{"ann@x.org", "Acme"});
}
Result<std::optional<AgentAccount>> signed_in_by_key(std::string_view) {
  return std::optional<AgentAccount>(AgentAccount{"API key", std::nullopt});
}
Result<std::optional<AgentAccount>> not_signed_in(std::string_view) { return std::optional<AgentAccount>{}; }
Result<std::optional<AgentAccount>> unreadable(std::string_view) { return fail("~/.claude.json is not valid JSON"); }

TEST(MemberClaudeLogin, WorkStartsOnlyUnderTheMembersOwnAccount) {
  config::ClusterMember bob{.display_name = "Bob", .claude_account = "bob@x.org"};
  struct Case {
    std::optional<std::string> expected;
    ClaudeLoginReader read;
    std::optional<std::string> refusal;
  } cases[] = {
      {std::nullopt, &signed_in_by_key, std::nullopt},
      {"bob@x.org", &not_signed_in, std::nullopt},
      {"  ANN@X.org ", &signed_in_as_ann, std::nullopt},
      {"acme", &signed_in_as_ann, std::nullopt},
      {"bob@x.org", &signed_in_as_ann,
       "Starting work as dev is refused: that OS user is signed in to Claude as ann@x.org, but Bob must use bob@x.org. Sign "
       "in again as dev with your own Claude account (`claude /login`), or ask the node owner to update Settings > Members."},
      {"API key", &signed_in_by_key,
       "Starting work as dev is refused: that OS user is signed in to Claude as API key, but Bob must use API key. Sign in "
       "again as dev with your own Claude account (`claude /login`), or ask the node owner to update Settings > Members."},
      {"bob@x.org", &unreadable,
       "Starting work as dev is refused: its Claude login could not be checked (~/.claude.json is not valid JSON)."},
  };
  // Work is allowed when no account is expected or nobody is signed in. Otherwise the expected
  // text, trimmed and without regard to case, must equal the email address or the organization. A
  // login by API key names no person, so even the expected text "API key" does not match it. A
  // login that cannot be read is refused.
  for (const auto& c : cases) {
    bob.claude_account = c.expected;
    EXPECT_EQ(check_member_claude_login(bob, "dev", c.read), c.refusal) << c.expected.value_or("-");
  }
  // The member still has the last case's expected account and the reader fails, so only the
  // missing OS account can explain the pass.
  EXPECT_EQ(check_member_claude_login(bob, std::nullopt, &unreadable), std::nullopt) << "no OS account named";
}

}  // namespace
}  // namespace wendro::daemon::agent
