// The voice worker's lines as the worker reads them: what reads, what is unreadable (no reply),
// what is skipped, and the audio inside a line that reads.

#include "voice/worker/protocol.hpp"

#include <gtest/gtest.h>

namespace wendro::voice {
namespace {

// Passes literal lines to the readers and compares the writers' output byte for byte, all in
// memory and without a worker process. read_request_line has three outcomes that the tests keep
// apart: an error, a success holding a request, and a success holding nothing for a blank line.
// This constant is a listen request with just its required keys; the tests add to it, double it or
// compare it with a fuller one. The audio test covers the pcm text separately, since a line can
// read while its audio does not.
constexpr const char* kListen =
    R"({"id":5,"op":"listen","listen_id":"67e55044-10b1-426f-9247-bb680e5fe0c8","vad":true,"min_silence_ms":300,)"
    R"("pcm":"","end":false})";

// readable means that the line yields a request; blank lines, which succeed without one, have
// their own test.
struct LineCase {
  std::string line;
  bool readable;
};

TEST(VoiceWorkerProtocol, RequestLinesReadOrAreRefusedWhole) {
  const std::string listen = kListen;
  // Each refused speak line differs from a readable one in a single point, so that point alone
  // must be enough. The id has to be a whole number, not negative and not quoted: -2, 2.5 and "2"
  // all fail.
  const std::vector<LineCase> cases = {
      {listen, true},
      {listen + "\r", true},  // CR LF endings
      {"  " + listen + " \t", true},
      // keys in any order, unknown keys ignored
      {R"({"text":"hi","speed":1,"voice":"v","op":"speak","id":2,"extra":[1]})", true},
      {R"({"id":2,"op":"speak","voice":"v","text":"hi","speed":0.5})", true},
      // refused: unknown or miscased tag, duplicate key, missing required key, wrong types
      {R"({"id":2,"op":"shout","voice":"v","text":"hi","speed":1})", false},
      {R"({"id":2,"op":"Speak","voice":"v","text":"hi","speed":1})", false},
      {R"({"id":2,"id":3,"op":"speak","voice":"v","text":"hi","speed":1})", false},
      {R"({"id":2,"op":"speak","voice":"v","voice":"w","text":"hi","speed":1})", false},
      {R"({"id":2,"op":"speak","voice":"v","speed":1})", false},
      {R"({"op":"speak","voice":"v","text":"hi","speed":1})", false},
      {R"({"id":-2,"op":"speak","voice":"v","text":"hi","speed":1})", false},
      {R"({"id":2.5,"op":"speak","voice":"v","text":"hi","speed":1})", false},
      {R"({"id":"2","op":"speak","voice":"v","text":"hi","speed":1})", false},
      {R"({"id":2,"op":"speak","voice":"v","text":"hi","speed":"fast"})", false},
      {R"({"id":5,"op":"listen","listen_id":"not-a-uuid","vad":true,"min_silence_ms":300,"pcm":"","end":false})", false},
      {R"({"id":5,"op":"listen","listen_id":"67e55044-10b1-426f-9247-bb680e5fe0c8","min_silence_ms":300,"pcm":"","end":false})",
       false},
      // one value per line, nothing after it
      {listen + " {}", false},
      {listen + listen, false},
      {"[1,2]", false},
      {"not json", false},
  };
  for (const auto& c : cases) {
    auto read = read_request_line(c.line);
    EXPECT_EQ(read.has_value(), c.readable) << c.line << (read ? "" : ": " + read.error().to_string());
    if (read) {
      // Success alone is not enough, because a skipped line succeeds too.
      EXPECT_TRUE(read->has_value()) << c.line;
    }
  }
}

TEST(VoiceWorkerProtocol, BlankLinesAreSkippedWithoutAReply) {
  // A lone "\r" is what remains of an empty CR LF line once the newline has been split off.
  for (std::string_view line : {"", "\r", "   ", " \t \r"}) {
    auto read = read_request_line(line);
    ASSERT_TRUE(read) << line;
    EXPECT_FALSE(read->has_value());
  }
}

TEST(VoiceWorkerProtocol, AbsentOptionalListenKeysReadAsNullAndZero) {
  auto bare = read_request_line(kListen);
  auto full = read_request_line(
      R"({"id":5,"op":"listen","listen_id":"67e55044-10b1-426f-9247-bb680e5fe0c8","model":null,"language":null,)"
      R"("vad":true,"min_silence_ms":300,"min_phrase_ms":0,"pcm":"","end":false})");
  ASSERT_TRUE(bare && *bare && full && *full);
  // Comparing the written forms covers every key the writer emits at once, so an absent key and an
  // explicit null or 0 must end up as the same request.
  EXPECT_EQ(request_line(**bare), request_line(**full));
  const auto& op = std::get<WorkerOp::Listen>((*bare)->op.v);
  EXPECT_FALSE(op.model);
  EXPECT_EQ(op.min_phrase_ms, 0u);
}

TEST(VoiceWorkerProtocol, WrittenLinesAreOneCompactObjectEach) {
  WorkerRequest speak{.id = 9, .op = {WorkerOp::Speak{.voice = "v", .text = "a\nb", .speed = 1.0f}}};
  const std::string line = request_line(speak);
  // The newline inside the text is escaped, so the only real one ends the line. Without that, one
  // request would reach a line reader as two. The speed keeps its decimal point: 1.0, not 1.
  EXPECT_EQ(line, "{\"id\":9,\"op\":\"speak\",\"voice\":\"v\",\"text\":\"a\\nb\",\"speed\":1.0}\n");
  // Hands over the line without its newline, as a reader that splits on newlines would see it.
  auto back = read_request_line(std::string_view(line).substr(0, line.size() - 1));
  ASSERT_TRUE(back && *back);
  EXPECT_EQ((*back)->id, 9u);

  // The added context goes in front of the original message, separated by a colon.
  const std::string reply = reply_line(4, error_result(Error("engine failed").context("speak")));
  EXPECT_EQ(reply, "{\"id\":4,\"result\":\"error\",\"message\":\"speak: engine failed\"}\n");
  EXPECT_EQ(reply_line(3, WorkerResult{WorkerResult::Heard{.speaking = false, .texts = {}, .segments = {}}}),
            "{\"id\":3,\"result\":\"heard\",\"speaking\":false,\"texts\":[],\"segments\":[]}\n");
  // A reply without segments reads as an empty list, and a CR at the end is accepted; a reply
  // without speaking, further down, is refused.
  auto read = read_reply_line(R"({"id":3,"result":"heard","speaking":true,"texts":["x"]})" "\r");
  ASSERT_TRUE(read);
  EXPECT_TRUE(std::get<WorkerResult::Heard>(read->result.v).segments.empty());
  EXPECT_FALSE(read_reply_line(R"({"id":3,"result":"heard","texts":["x"]})"));
}

TEST(VoiceWorkerProtocol, AudioIsCanonicalBase64AndAnOddByteIsDropped) {
  struct AudioCase {
    std::string pcm;
    std::vector<std::int16_t> samples;  // empty with `ok` false: refused
    bool ok;
  };
  // Samples are two bytes with the low byte first, so 01 00 is 1. "AQB=" holds the same two bytes
  // as "AQA=" but leaves a bit set in the unused tail; refusing it keeps one spelling for each
  // piece of audio.
  const std::vector<AudioCase> cases = {
      {"", {}, true},
      {"AQA=", {1}, true},             // 01 00
      {"//8=", {-1}, true},            // ff ff
      {"AQAC", {1}, true},             // three bytes: the last is ignored
      {"AQACAA==", {1, 2}, true},      // 01 00 02 00
      {"AQA", {}, false},              // unpadded
      {"AQB=", {}, false},             // unused bits set
      {"AQ-_", {}, false},             // URL-safe alphabet
      {"AQA=AQA=", {}, false},         // padding inside
      {"AQ A=", {}, false},
  };
  for (const auto& c : cases) {
    auto decoded = decode_samples(c.pcm);
    // The assertion stops at a wrong outcome, so an empty sample list in a refused case is never
    // compared.
    ASSERT_EQ(decoded.has_value(), c.ok) << c.pcm;
    if (decoded) {
      EXPECT_EQ(*decoded, c.samples) << c.pcm;
    }
  }
  // Covers both ends of the 16-bit range. 1 and 256 are each other with their bytes swapped, so a
  // byte order that differed between writer and reader would show.
  const std::vector<std::int16_t> round = {0, 1, -1, 32767, -32768, 256};
  EXPECT_EQ(*decode_samples(encode_samples(round)), round);
}

}  // namespace
}  // namespace wendro::voice
