#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "daemon/shell_commands/live_output.hpp"

namespace wendro::daemon::shell_commands {
namespace {

// Every piece the pending text gives, in order.
std::vector<std::string> drain(LiveOutput& live) {
  std::vector<std::string> pieces;
  while (auto piece = take_live_chunk(live)) pieces.push_back(*piece);
  return pieces;
}

TEST(LiveOutput, PiecesEndAtCharacterBoundaries) {
  // A two-byte character straddles the piece limit: it goes whole into the next piece.
  LiveOutput live;
  live.append(std::string(kLivePieceBytes - 1, 'x') + "\xc3\xa9" + "tail");
  auto pieces = drain(live);
  ASSERT_EQ(pieces.size(), 2u);
  EXPECT_EQ(pieces[0], std::string(kLivePieceBytes - 1, 'x'));
  EXPECT_EQ(pieces[1], "\xc3\xa9tail");
  EXPECT_EQ(live.published, kLivePieceBytes - 1 + 6);
  EXPECT_FALSE(live.paused);
  EXPECT_FALSE(take_live_chunk(live));
}

TEST(LiveOutput, TheCapPausesWithOneNotice) {
  LiveOutput live;
  live.append(std::string(3 * 1024 * 1024, 'y'));  // 3 MiB at once
  auto pieces = drain(live);
  // 32 full pieces reach 2 MiB, one byte past the cap: the 32nd carries the notice.
  ASSERT_EQ(pieces.size(), 32u);
  for (std::size_t i = 0; i + 1 < pieces.size(); ++i) EXPECT_EQ(pieces[i].size(), kLivePieceBytes) << i;
  EXPECT_EQ(pieces.back(), std::string(kLivePieceBytes, 'y') + std::string(kLivePausedNotice));
  EXPECT_TRUE(live.paused);
  EXPECT_TRUE(live.pending.empty());
  live.append("more");  // nothing more is kept once paused
  EXPECT_FALSE(take_live_chunk(live));
}

TEST(LiveOutput, ExactlyTheCapDoesNotPause) {
  LiveOutput live;
  live.append(std::string(kLiveOutputCap, 'z'));
  auto pieces = drain(live);
  EXPECT_FALSE(live.paused);
  live.append("!");
  auto last = take_live_chunk(live);
  ASSERT_TRUE(last);
  EXPECT_EQ(*last, "!" + std::string(kLivePausedNotice));
  EXPECT_TRUE(live.paused);
}

TEST(LiveOutput, SecretPrompts) {
  using Rows = std::vector<std::string>;
  struct Case {
    Rows rows;
    bool asks;
  } cases[] = {
      {{"$ sudo ls", "[sudo] password for me:", ""}, true},
      {{"Enter PIN >"}, true},
      {{"Passphrase?  "}, true},
      {{"Enter passcode:", "", "   "}, true},
      {{"Spinning:"}, false},                   // no such word
      {{"password is set"}, false},             // no ':', '>' or '?' at the end
      {{"Password:", "ok"}, false},             // not the last non-blank row
      {{"passwords:"}, false},                  // a whole word only
      {{"user@host:pin:"}, true},
      {{"", ""}, false},
      {{}, false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(looks_like_secret_prompt(c.rows), c.asks) << (c.rows.empty() ? std::string() : c.rows.front());
  }
}

TEST(LiveOutput, FinalScreenText) {
  auto plain = final_screen_text({"one", "", "two", "", ""});
  EXPECT_EQ(plain.text, "one\n\ntwo");
  EXPECT_FALSE(plain.truncated);
  EXPECT_EQ(final_screen_text({"", ""}).text, "");

  // 20000 bytes: the last 16384 remain.
  std::vector<std::string> lines(200, std::string(99, 'a'));
  auto cut = final_screen_text(lines);
  EXPECT_TRUE(cut.truncated);
  EXPECT_EQ(cut.text.size(), kFinalTextBytes);
  EXPECT_EQ(cut.text.substr(cut.text.size() - 3), "aaa");

  // A cut inside a three-byte character moves forward to the next character.
  std::string wide;
  for (int i = 0; i < 6000; ++i) wide += "\xe2\x82\xac";  // 18000 bytes
  auto moved = final_screen_text({wide});
  EXPECT_TRUE(moved.truncated);
  EXPECT_EQ(moved.text.size(), 16383u);
  EXPECT_EQ(moved.text.substr(0, 3), "\xe2\x82\xac");
}

}  // namespace
}  // namespace wendro::daemon::shell_commands
