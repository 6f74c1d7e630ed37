/*
 * Checks the byte form of holder frames: a four-byte length, low byte first, then one kind byte
 * and a body that is JSON for some kinds and raw bytes for others. `encode_frame` writes the
 * length, but `decode_frame` expects the bytes after it, so the tests cut the first four off
 * before decoding. Malformed payloads are put together by hand from `kind` and `u32`. The
 * permitted range of the length is judged separately by `check_frame_length`.
 */
#include "protocol/holder/holder_frame.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace wendro::holder {
namespace {
using ::testing::HasSubstr;
using ::testing::StartsWith;

// Writes the lowest byte first, whatever the host's byte order: u32(5) gives 05 00 00 00. The
// version after "HLDR" and the grace period of a terminate frame are read in this order.
std::string u32(std::uint32_t v) {
  std::string s;
  for (int i = 0; i < 4; ++i) s.push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
  return s;
}
std::string kind(FrameKind k) { return std::string(1, static_cast<char>(k)); }

TEST(HolderFrame, EveryKindSurvivesEncodeAndDecode) {
  // "A" appears twice in the base environment on purpose: the environment is a list of pairs, and
  // turning it into a map would drop one and change the encoded bytes.
  SpawnSpec spec{"/bin/sh", {"-c", "x"}, "/tmp", {{"A", "1"}, {"A", "2"}}, {{"B", "3"}}, 100, 30};
  HelloOkBody ok{"1.0", Uuid::v4(), 7, std::nullopt, {HeldChildState::Exited{-1}}, 80, 24, 5, 9};
  // The offset 1 << 40 does not fit in 32 bits, so a narrowed offset field would show up here.
  // `Hello{3, std::nullopt}` covers a version that carries no parsed body.
  Frame frames[] = {
      Hello{2, HelloBody{"s", "1.0", 42}}, HelloOk{2, ok}, Hello{3, std::nullopt}, Spawn{spec}, Respawn{spec},
      SpawnedBody{123}, ErrorBody{"no"}, Input{"ab\0c"}, Output{1ull << 40, "data"}, ResizeBody{120, 40},
      Repaint{}, ExitedBody{std::nullopt}, Terminate{2000},
  };
  for (const auto& f : frames) {
    auto bytes = encode_frame(f);
    // Two of the four length bytes are enough because these samples stay far below 65536 bytes.
    // The casts to an unsigned byte matter: a plain char of 0x80 or more may be negative and would
    // spoil the sum.
    auto length = static_cast<std::uint8_t>(bytes[0]) | (static_cast<std::uint8_t>(bytes[1]) << 8);
    EXPECT_EQ(static_cast<std::size_t>(length), bytes.size() - 4);
    auto back = decode_frame(std::string_view(bytes).substr(4));
    ASSERT_TRUE(back) << back.error().to_string();
    // Comparing the bytes of a second encoding finds a field lost in decoding without needing an
    // equality operator on frames.
    EXPECT_EQ(encode_frame(*back), bytes) << kind_text(static_cast<std::uint8_t>(kind_of(f)));
  }
}

TEST(HolderFrame, BodiesAreWrittenWithEveryKeyInOrder) {
  // Skips four length bytes and the kind byte. The hello_ok body below starts at 13, because
  // "HLDR" and a four-byte version come before it (4 + 1 + 4 + 4).
  EXPECT_EQ(encode_frame(ExitedBody{}).substr(5), R"({"code":null})");
  EXPECT_EQ(encode_frame(HelloOk{2, HelloOkBody{"v", Uuid{}, 1, std::nullopt, {HeldChildState::Exited{3}}, 80, 24, 0, 0}})
                .substr(13),
            R"({"holder_version":"v","session_id":"00000000-0000-0000-0000-000000000000","holder_pid":1,)"
            R"("child_pid":null,"state":{"type":"exited","code":3},"cols":80,"rows":24,"ring_start":0,"ring_end":0})");
}

// Each row is a payload without its length. A hello of version 2 must have a valid JSON body,
// while version 3 decodes even with "not json" behind it, as the body is then left unparsed. An
// output frame needs eight offset bytes: seven are refused, eight give empty data. Terminate needs
// four bytes and ignores what follows. After a JSON body, whitespace is accepted but other text is
// not. Unknown keys such as `shell` are ignored, whereas duplicate keys, absent keys and 65536 for
// a column count are refused.
TEST(HolderFrame, DecodingRefusesWhatIsMalformed) {
  struct Case {
    std::string bytes;
    std::string error;  // prefix of the error text; empty when the frame decodes
  } cases[] = {
      {"", "empty holder frame"},
      {kind(FrameKind::hello) + "HLD", "hello frame lacks the HLDR envelope"},
      {kind(FrameKind::hello_ok) + "XXXX" + u32(2), "hello_ok frame lacks the HLDR envelope"},
      {kind(FrameKind::hello) + "HLDR" + u32(2), "bad hello frame: "},
      {kind(FrameKind::hello) + "HLDR" + u32(3) + "not json", ""},
      {kind(FrameKind::output) + std::string(7, '\0'), "output frame shorter than its offset"},
      {kind(FrameKind::output) + std::string(8, '\0'), ""},
      {kind(FrameKind::terminate) + "abc", "terminate frame lacks a grace period"},
      {kind(FrameKind::terminate) + u32(5) + "xy", ""},
      {kind(FrameKind::input), ""},
      {std::string(1, '\x07'), "unknown holder frame kind 0x07"},
      {std::string(1, '\0'), "unknown holder frame kind 0x00"},
      {std::string(1, '\xfe'), "unknown holder frame kind 0xfe"},
      {kind(FrameKind::resize) + R"({"cols":1,"rows":2})" + "\r\n ", ""},
      {kind(FrameKind::resize) + R"({"cols":1,"rows":2}x)", "bad resize frame: "},
      {kind(FrameKind::resize) + R"({"cols":65536,"rows":2})", "bad resize frame: "},
      {kind(FrameKind::resize) + R"({"cols":1,"cols":1,"rows":2})", "bad resize frame: "},
      {kind(FrameKind::spawn) + R"({"program":"p","args":[],"working_dir":"/","base_env":[],"cols":1,"rows":1})", "bad spawn frame: "},
      {kind(FrameKind::spawn) + R"({"program":"p","args":[],"working_dir":"/","base_env":[],"env":[],"cols":1,"rows":1,"shell":1})", ""},
      {kind(FrameKind::spawn) + R"({"program":"p","args":[],"working_dir":"/","base_env":[["A"]],"env":[],"cols":1,"rows":1})", "bad spawn frame: "},
      {kind(FrameKind::exited) + R"(["x"])", "bad exited frame: "},
  };
  for (const auto& c : cases) {
    auto r = decode_frame(c.bytes);
    // Success needs its own branch, since any text starts with an empty prefix and the check below
    // would prove nothing.
    if (c.error.empty()) {
      EXPECT_TRUE(r) << r.error().to_string();
    } else {
      // Stops the test before `error()` is read from a result that holds a frame; the remaining
      // rows are then not run.
      ASSERT_FALSE(r) << c.error;
      EXPECT_THAT(r.error().to_string(), StartsWith(c.error));
    }
  }
}

TEST(HolderFrame, BodiesReadTheirOptionalAndArrayForms) {
  auto hello = decode_frame(kind(FrameKind::hello) + "HLDR" + u32(2) + R"({"secret":"s","daemon_version":"v"})");
  ASSERT_TRUE(hello);
  EXPECT_FALSE(std::get<Hello>(*hello).body->replay_from);
  // The state object has `code` before `type`, so the tag must be found wherever it stands.
  // `child_pid` is left out and must not cause a refusal.
  auto state = decode_frame(kind(FrameKind::hello_ok) + "HLDR" + u32(2) +
                            R"({"state":{"code":1,"type":"exited"},"holder_version":"v","session_id":")" +
                            Uuid{}.to_string() + R"(","holder_pid":1,"cols":1,"rows":1,"ring_start":0,"ring_end":0})");
  ASSERT_TRUE(state) << state.error().to_string();
  EXPECT_EQ(std::get<HelloOk>(*state).body->state, (HeldChildState{HeldChildState::Exited{1}}));
  // The key name sits somewhere inside a longer message, so a substring is matched instead of a
  // prefix.
  auto missing = decode_frame(kind(FrameKind::hello) + "HLDR" + u32(2) + R"({"secret":"s"})");
  ASSERT_FALSE(missing);
  EXPECT_THAT(missing.error().to_string(), HasSubstr("daemon_version"));
  // JSON bodies accept the array form too, with values in field order: columns first, then rows.
  auto array = decode_frame(kind(FrameKind::resize) + "[120,40]");
  ASSERT_TRUE(array);
  EXPECT_EQ(std::get<ResizeBody>(*array).cols, 120);
  auto env = decode_frame(kind(FrameKind::spawn) +
                          R"({"program":"p","args":[],"working_dir":"/","base_env":[],"env":[["A","1"],["B","2"]],"cols":1,"rows":1})");
  ASSERT_TRUE(env);
  EXPECT_EQ(std::get<Spawn>(*env).spec.env, (EnvPairs{{"A", "1"}, {"B", "2"}}));
}

// Both ends are inclusive: 4194304 is 4 * 1024 * 1024 and passes, one more is refused, and so is
// 0, since a frame has at least its kind byte.
TEST(HolderFrame, LengthsOutsideOneToFourMebibytesAreRefused) {
  EXPECT_FALSE(check_frame_length(0));
  EXPECT_EQ(check_frame_length(4194305).error().to_string(), "holder frame length 4194305 out of range");
  EXPECT_TRUE(check_frame_length(1));
  EXPECT_TRUE(check_frame_length(4194304));
}

}  // namespace
}  // namespace wendro::holder
