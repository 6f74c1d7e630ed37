// The watch token request built from the command line, the token list and the --out file.

#include <sys/stat.h>

#include <fstream>

#include <gtest/gtest.h>

#include "client/commands/access/watch_token_commands.hpp"
#include "tests/client/cli/cli_fixture.hpp"
#include "tests/util/platform/temp_dir.hpp"

namespace wendro::client {
namespace {

// Turns label, scope and lifetime text into a watch token request, reads the same values from
// parsed arguments, prints tokens as a table and writes a new token to disk. The tests share one
// fixed time, which is passed in as the current time, so expiry times and status words can be
// compared exactly. Errors are compared as full text.
const Timestamp kNow(1'735'689'600, 0);  // 2025-01-01 00:00:00 UTC

TEST(WatchTokenRequest, ScopesAndLifetime) {
  // Entries are trimmed and blank ones dropped, while order and duplicates are kept: these four
  // strings give three scopes. The lifetime is trimmed too, so 12h ends 43200 seconds after kNow.
  auto r = build_watch_token_request("w", {"read", " ", " act", "read"}, " 12h ", kNow);
  ASSERT_TRUE(r) << r.error().to_string();
  EXPECT_EQ(r->scopes, (std::vector<WatchScope>{WatchScope::Read, WatchScope::Act, WatchScope::Read}));
  EXPECT_EQ(r->expires_at, Timestamp(kNow.seconds() + 12 * 3600, 0));
  EXPECT_EQ(build_watch_token_request("w", {"read"}, "never", kNow)->expires_at, std::nullopt);
  EXPECT_TRUE(build_watch_token_request("w", {"read"}, "+1m", kNow));

  EXPECT_EQ(build_watch_token_request("w", {"Read"}, "bad", kNow).error().to_string(),
            "unknown scope Read: use read, act, message or terminal");  // scopes are checked first
  EXPECT_EQ(build_watch_token_request("w", {"", " "}, "90d", kNow).error().to_string(),
            "name at least one scope: read, act, message or terminal");
  // Units are lower case and follow a positive whole number directly. The last value has valid
  // syntax, but its length in seconds does not fit in 64 bits.
  for (std::string life : {"0d", "-5d", "d", "5", "5H", "1.5h", "5 h", "5dd", "Never", "99999999999999999d"})
    EXPECT_EQ(build_watch_token_request("w", {"read"}, life, kNow).error().to_string(),
              "invalid lifetime " + life + ": use a number with d, h or m, or never")
        << life;
}

TEST(WatchTokenCommandReader, FromTheParsedCommandLine) {
  auto parsed = cli::testing::parse({"watch-token", "create", "--label", "w", "--scopes", "read,act", "--out", "t.txt"});
  auto read = read_watch_token_command(std::get<cli::CommandLine>(parsed).command);
  ASSERT_TRUE(read) << read.error().to_string();
  const auto& create = std::get<WatchTokenCommand::Create>(read->v);
  EXPECT_EQ(create.label, "w");
  EXPECT_EQ(create.scopes, (std::vector<std::string>{"read", "act"}));
  EXPECT_EQ(create.expires, "90d");  // the default
  EXPECT_EQ(create.out, std::filesystem::path("t.txt"));
  // Filled by hand, so the parser cannot reject it first and the reader itself has to report what
  // is missing.
  cli::Matches revoke;
  revoke.path = {"watch-token", "revoke"};
  EXPECT_EQ(read_watch_token_command(revoke).error().to_string(), "the following required argument was not provided: id");
  cli::Matches none;
  none.path = {"watch-token"};
  EXPECT_EQ(read_watch_token_command(none).error().to_string(), "a subcommand is required but one was not provided");
}

TEST(WatchTokenList, StatusColumns) {
  WatchTokenInfo expired{"t1", "wrist", {WatchScope::Read, WatchScope::Act}, kNow, std::nullopt,
                         Timestamp(kNow.seconds() - 60, 0), std::nullopt};
  // The expiry is still a day ahead, so the status comes from the revocation time in the last
  // field.
  WatchTokenInfo revoked{"t2", "old", {WatchScope::Terminal}, kNow, Timestamp(kNow.seconds() + 120, 0),
                         Timestamp(kNow.seconds() + 86400, 0), kNow};
  EXPECT_EQ(watch_tokens_text({expired, revoked}, kNow),
            "t1  expired  wrist                read,act           expires 2024-12-31 23:59  last used -\n"
            "t2  revoked  old                  terminal           expires 2025-01-02 00:00  last used 2025-01-01 00:02\n");
  EXPECT_EQ(watch_tokens_text({}, kNow), "No watch tokens.\n");
}

TEST(WatchTokenFile, NewOwnerOnlyFileNeverOverwritten) {
  platform::testing::TempDir dir;
  auto path = dir.path() / "token";
  ASSERT_TRUE(write_token_file(path, "secret"));
  struct stat st{};
  ASSERT_EQ(::stat(path.c_str(), &st), 0);
  // The mask removes the file type bits and leaves the permissions: read and write for the owner,
  // nothing for others.
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  // The second write has to fail and leave the first content, which the writer ended with a
  // newline.
  auto again = write_token_file(path, "other");
  ASSERT_FALSE(again);
  EXPECT_EQ(again.error().to_string(), "failed to create " + path.string() + " (it must not exist yet)");
  std::ifstream in(path);
  std::string content((std::istreambuf_iterator<char>(in)), {});
  EXPECT_EQ(content, "secret\n");
}

}  // namespace
}  // namespace wendro::client
