// What the tools keep out of an agent's answers: the connection's token, credential-shaped
// runs of text and the values of secret-named members.

#include <gtest/gtest.h>

#include "client/mcp/redaction.hpp"
#include "util/json/parser.hpp"
#include "util/json/writer.hpp"

namespace wendro::client::mcp {
namespace {

TEST(RedactSecrets, TokenRuns) {
  const std::string letters(24, 'z');
  const std::string key = letters + std::string(24, '7');  // 48 letters and digits
  const std::string commit = "0123456789abcdef0123456789abcdef01234567";
  struct Case {
    std::string text, want;
  } cases[] = {
      {"commit " + commit, "commit " + commit},
      {"key " + key + ".", "key [redacted]"},  // the full stop is a token character and goes with the run
      {"path /srv/" + key, "path /srv/" + key},
      {"ghp_0123456789ab", "[redacted]"},        // 16 bytes with a known prefix
      {"ghp_0123456789a", "ghp_0123456789a"},    // 15 bytes
      {"API_KEY=" + key + " next", "[redacted] next"},
      {"ab", "ab"},
      {std::string(45, 'x'), std::string(45, 'x')},  // letters alone
      {"\"" + key + "\":", "\"[redacted]\":"},
  };
  for (const auto& c : cases) EXPECT_EQ(redact_secrets(c.text, std::nullopt), c.want) << c.text;
  EXPECT_EQ(redact_secrets("tok=s3cr3t-token! and s3cr3t-token", "s3cr3t-token"), "tok=[redacted]! and [redacted]");
  EXPECT_EQ(redact_secrets("x 1234567 y", "1234567"), "x 1234567 y");  // a secret under 8 bytes is not searched for
}

TEST(RedactValue, SecretNamesAndClipping) {
  auto v = json::parse(R"({"apiKey": "abc", "GITHUB_TOKEN": ["a"], "password": 5, "note": "abcdef", "key": "plain"})");
  ASSERT_TRUE(v);
  redact_value(*v, 3, std::nullopt);
  EXPECT_EQ(json::to_compact(*v),
            R"({"apiKey":"[redacted]","GITHUB_TOKEN":"[redacted]","password":5,"note":"abc... [clipped]","key":"pla... [clipped]"})");
  EXPECT_TRUE(is_secret_key("client_secret"));
  EXPECT_FALSE(is_secret_key("key"));
}

}  // namespace
}  // namespace wendro::client::mcp
