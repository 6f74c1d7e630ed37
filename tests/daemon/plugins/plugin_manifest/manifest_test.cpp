/*
 * Pins what the plugin parsers and checks accept and the exact wording they refuse with. Manifest
 * text goes through parse_plugin_manifest, and the parsed result then feeds the hash and the JSON
 * writer; view replies, command toasts, git URLs and git refs are checked separately from plain
 * strings. Most tests walk a table of inputs with their expected messages, so a reworded message
 * fails here and the table must change with it. The tests share no mutable state and can run in
 * any order.
 */
#include "daemon/plugins/manifest_file.hpp"

#include <string>
#include <variant>
#include <vector>

#include <gtest/gtest.h>

#include "daemon/plugins/calls.hpp"
#include "daemon/plugins/source.hpp"
#include "daemon/small_operations/plugin_checks.hpp"
#include "protocol/rec/rec.hpp"

namespace wendro::daemon::plugins {
namespace {

// Holds the three required keys and ends in a newline, so a case can append either further
// top-level keys or a table. It is wrapped in std::string at each use because a string_view can't
// be joined with + to a string.
constexpr std::string_view kHead = "id = \"fixture\"\nname = \"Fixture\"\nversion = \"1.0\"\n";

// Ids run from v0 to v(n-1), so they are unique within one call. Joining two calls repeats them,
// which is how the repeated-id case gets its second v0.
std::string views(int n) {
  std::string out;
  for (int i = 0; i < n; ++i) out += "[[views]]\nid = \"v" + std::to_string(i) + "\"\ntitle = \"V\"\nrun = [\"bin/v\"]\n";
  return out;
}

// Around the limit of 32, 33 views is the smallest refused count. The larger counts show which
// rule answers first: 1,000 views come to about 50,000 bytes, under 65,536, so the count rule
// speaks, while 10,000 come to about 509,000 bytes and the size rule does.
TEST(PluginManifest, RefusesWithTheRuleTexts) {
  const struct {
    const char* name;
    std::string text;
    std::string want;  // empty: accepted
  } cases[] = {
      {"the three required keys", std::string(kHead), ""},
      {"an id starting with a hyphen", "id = \"-x\"\nname = \"N\"\nversion = \"1\"\n",
       "invalid plugin id '-x': use 1-64 of a-z, 0-9 and -"},
      {"an upper-case id", "id = \"Ab\"\nname = \"N\"\nversion = \"1\"\n", "invalid plugin id 'Ab': use 1-64 of a-z, 0-9 and -"},
      {"a letter, a hyphen and a digit", "id = \"a-1\"\nname = \"N\"\nversion = \"1\"\n", ""},
      {"a blank name", "id = \"a\"\nname = \"  \"\nversion = \"1\"\n", "name: title must be 1-80 characters"},
      {"33 views", std::string(kHead) + views(33), "a plugin declares at most 32 views, hooks, commands and time connectors each"},
      {"1,000 views", std::string(kHead) + views(1000),
       "a plugin declares at most 32 views, hooks, commands and time connectors each"},
      // Refused by its size before it is parsed.
      {"10,000 views", std::string(kHead) + views(10000), "manifest is larger than 64 KiB"},
      {"a run with a '..' part", std::string(kHead) + "[[hooks]]\nevent = \"agent.idle\"\nrun = [\"bin/../../x\"]\n",
       "hook 'agent.idle': program path must stay inside the plugin directory"},
      {"a bare program name", std::string(kHead) + "[[hooks]]\nevent = \"agent.idle\"\nrun = [\"node\", \"hook.js\"]\n", ""},
      {"an absolute program", std::string(kHead) + "[[hooks]]\nevent = \"agent.idle\"\nrun = [\"/usr/bin/env\"]\n", ""},
      {"an empty run", std::string(kHead) + "[[commands]]\nid = \"c\"\ntitle = \"C\"\ncontext = \"global\"\nrun = []\n",
       "command 'c': run must name a program"},
      {"a repeated view id", std::string(kHead) + views(1) + views(1), "view 'v0': id is invalid or repeated"},
      {"a connector's settings view with placement",
       std::string(kHead) +
           "[[views]]\nid = \"s\"\ntitle = \"S\"\nplacement = \"time\"\nrun = [\"v\"]\n"
           "[[time_connectors]]\nid = \"t\"\nname = \"T\"\nrun = [\"c\"]\nview = \"s\"\n",
       "time connector 't': settings view 's' shows in Time > Sync, so it takes no placement"},
      {"an account kind twice", std::string(kHead) + "accounts = [\"azure_devops\", \"azure_devops\"]\n",
       "account kind AzureDevops is listed twice"},
      {"not TOML", "id = ", "invalid manifest: "},
      {"a missing key", "id = \"a\"\n", "invalid manifest: "},
      {"one byte over 64 KiB", std::string(kHead) + "# " + std::string(65536, 'x'), "manifest is larger than 64 KiB"},
  };
  for (const auto& c : cases) {
    // Adds the case's name to a failure message, since the assertions below are shared by the
    // whole table.
    SCOPED_TRACE(c.name);
    auto got = parse_plugin_manifest(c.text);
    if (c.want.empty()) {
      // The streamed part is evaluated only when the expectation fails, so error() isn't read from
      // a successful result.
      EXPECT_TRUE(got) << got.error().message();
      continue;
    }
    // Fatal on purpose: the next lines read error(), which needs a failed result. It also ends the
    // test, so later cases don't run after a wrongly accepted manifest.
    ASSERT_FALSE(got);
    // A wanted text ending in a colon and a space is matched as a prefix, leaving the detail after
    // it free; the two "invalid manifest: " cases use this. Other texts must match in full, so a
    // new full message must not end that way.
    if (c.want.ends_with(": ")) EXPECT_TRUE(got.error().message().starts_with(c.want)) << got.error().message();
    else EXPECT_EQ(got.error().message(), c.want);
  }
}

// The hash is taken from the parsed manifest, so the layout of the text drops out, while the order
// of hooks is part of the content.
TEST(PluginManifest, HashIgnoresTheFilesKeyOrderButNotAListsOrder) {
  // Has the same content as b, with the top-level keys reversed and run placed before event in the
  // first hook.
  auto a = parse_plugin_manifest(
      "version = \"1\"\nname = \"N\"\nid = \"p\"\n[[hooks]]\nrun = [\"h\"]\nevent = \"agent.idle\"\n"
      "[[hooks]]\nevent = \"session.started\"\nrun = [\"h\"]\n");
  auto b = parse_plugin_manifest(
      "id = \"p\"\nname = \"N\"\nversion = \"1\"\n[[hooks]]\nevent = \"agent.idle\"\nrun = [\"h\"]\n"
      "[[hooks]]\nevent = \"session.started\"\nrun = [\"h\"]\n");
  // Has the same keys and values as b, but with the two hooks exchanged.
  auto swapped = parse_plugin_manifest(
      "id = \"p\"\nname = \"N\"\nversion = \"1\"\n[[hooks]]\nevent = \"session.started\"\nrun = [\"h\"]\n"
      "[[hooks]]\nevent = \"agent.idle\"\nrun = [\"h\"]\n");
  ASSERT_TRUE(a && b && swapped);
  const auto hash = small_operations::plugin_manifest_hash(*a);
  EXPECT_EQ(hash, small_operations::plugin_manifest_hash(*b));
  EXPECT_NE(hash, small_operations::plugin_manifest_hash(*swapped));
  EXPECT_TRUE(hash.starts_with("sha256:"));
  // The prefix "sha256:" is 7 characters and a 32-byte digest in hex is 64, so 71 in all.
  EXPECT_EQ(hash.size(), 7u + 64u);
}

TEST(PluginManifest, AMinimalManifestWritesOnlyItsThreeKeys) {
  auto m = parse_plugin_manifest(std::string(kHead));
  ASSERT_TRUE(m);
  // Compares the whole text, so an unset field written as null or as an empty list would fail, and
  // so would a change in key order.
  EXPECT_EQ(rec::to_json(*m), R"({"id":"fixture","name":"Fixture","version":"1.0"})");
}

TEST(PluginSourceChecks, GitAddressesAndReferences) {
  const struct {
    std::string url;
    std::optional<std::string> want;
  } urls[] = {
      {"https://example.com/p.git", std::nullopt},
      {"file:///srv/p", std::nullopt},
      {"git@example.com:team/p.git", std::nullopt},
      {"example.com:team/p.git", std::nullopt},
      {"ftp://example.com/p", "git URL must use https, http, ssh, git or file, or user@host:path"},
      {"ext::sh -c evil", "git URL must use https, http, ssh, git or file, or user@host:path"},
      {"a/b:c", "git URL must use https, http, ssh, git or file, or user@host:path"},
      {"-uhttps://x", "invalid git URL"},
      {"https://x\nfoo", "invalid git URL"},
  };
  for (const auto& c : urls) EXPECT_EQ(small_operations::check_git_url(c.url), c.want) << c.url;
  EXPECT_EQ(check_git_ref("v1.0/fix_x-2"), std::nullopt);
  // An empty ref is refused rather than taken as "no ref given", and the message quotes the input
  // as it came.
  EXPECT_EQ(check_git_ref(""), "invalid git ref ''");
  EXPECT_EQ(check_git_ref("-x"), "invalid git ref '-x'");
  EXPECT_EQ(check_git_ref("a b"), "invalid git ref 'a b'");
}

TEST(PluginViewReply, BadBlocksBecomeErrorBlocksAndTheReplyItsOwnRules) {
  // The surrounding spaces and the unknown key "extra" must not cause a refusal.
  auto reply = parse_view_reply(R"( {"view":{"title":"T","blocks":[
      {"type":"heading","text":"Hi"},{"type":"sparkle"},{"text":"untyped"},{"type":"error","message":"disk full"}]},
      "extra":1} )");
  ASSERT_TRUE(reply) << reply.error().to_string();
  ASSERT_TRUE(reply->view);
  const auto& blocks = reply->view->blocks;
  // Four blocks in, four out: a bad block is replaced in its own place, so the good ones keep
  // their positions.
  ASSERT_EQ(blocks.size(), 4u);
  EXPECT_EQ(std::get<PluginBlock::Heading>(blocks[0].v).text, "Hi");
  EXPECT_TRUE(std::get<PluginBlock::Error>(blocks[1].v).message.starts_with("invalid 'sparkle' block: "));
  // A block without a type is reported under '?', as there is no name to quote.
  EXPECT_TRUE(std::get<PluginBlock::Error>(blocks[2].v).message.starts_with("invalid '?' block: "));
  // An error block sent by the plugin itself gets its own prefix, which tells it apart from those
  // made for invalid blocks.
  EXPECT_EQ(std::get<PluginBlock::Error>(blocks[3].v).message, "plugin error block: disk full");

  // An explicit null counts the same as a missing key.
  auto nothing = parse_view_reply(R"({"toast":null,"view":null})");
  ASSERT_TRUE(nothing);
  EXPECT_FALSE(nothing->view || nothing->toast);
  struct Refused {
    std::string out, message;
  };
  // Unlike a bad block, a wrong shape at the root, at view or at view.blocks fails the whole
  // reply, and the message names the level.
  for (const auto& c : std::vector<Refused>{{"[1]", "view reply must be a JSON object"},
                                            {R"({"view":[]})", "view must be a JSON object"},
                                            {R"({"view":{"blocks":{}}})", "view.blocks must be an array"}}) {
    auto refused = parse_view_reply(c.out);
    ASSERT_FALSE(refused) << c.out;
    EXPECT_EQ(refused.error().to_string(), c.message);
  }
  EXPECT_TRUE(parse_view_reply("not json").error().to_string().starts_with("view did not print a JSON reply: "));
}

TEST(PluginViewReply, ACommandsToastIsReadOrNone) {
  // Plain text, a non-object, a toast without a message and an object without a toast all give no
  // toast rather than an error.
  for (std::string_view out : {"done", "[1]", R"({"toast":{"tone":"success"}})", R"({"other":1})"})
    EXPECT_FALSE(plugin_toast(out)) << out;
  auto toast = plugin_toast(R"(  {"toast":{"message":"Saved"}}  )");
  ASSERT_TRUE(toast);
  EXPECT_EQ(toast->message, "Saved");
  // The input names no tone, so this is the default.
  EXPECT_EQ(toast->tone, PluginTone::Neutral);
}

}  // namespace
}  // namespace wendro::daemon::plugins
