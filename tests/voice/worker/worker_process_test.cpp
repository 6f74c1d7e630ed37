// The voice worker as the daemon runs it: `wendrod voice-worker --dir <folder>` with the
// stand-in toolkit as its runtime, fed request lines on standard input.

#include <gtest/gtest.h>

#include "protocol/rec/rec.hpp"
#include "tests/util/platform/temp_dir.hpp"
#include "tests/voice/installed_voice.hpp"
#include "util/base64.hpp"
#include "voice/worker/protocol.hpp"

namespace wendro::voice {
namespace {

using namespace testing_voice;
using platform::testing::TempDir;

// Found relative to the test binaries, so the daemon has to be built in the same build tree.
const fs::path kDaemon = fs::path(WENDRO_TEST_BINARY_DIR) / ".." / "daemon" / "wendrod";

// One finished run: how the process ended, its replies in the order written, and its whole
// standard error.
struct WorkerRun {
  platform::ExitStatus status;
  std::vector<WorkerReply> replies;
  std::string err;
};

// Runs the worker to its end with the whole input given at once, then splits standard output into
// replies. A line that is not a reply fails the test but does not stop the reading, so later
// replies are still collected.
WorkerRun run_worker(std::vector<std::string> args, const std::string& input) {
  platform::ProcessOptions options{.program = kDaemon, .args = std::move(args)};
  options.env.add("WENDRO_TEST_VOICE_PINNED", "1");
  auto ran = platform::run(options, input, std::chrono::seconds(60));
  // The streamed text is evaluated only when the check fails, so error() is not called on a good
  // result.
  EXPECT_TRUE(ran) << ran.error().to_string();
  if (!ran) return {};
  WorkerRun out{ran->status, {}, ran->err};
  std::size_t at = 0;
  while (at < ran->out.size()) {
    auto end = ran->out.find('\n', at);
    // A last line without a newline still counts. For "a\nb" the first round takes 0 to 1, the
    // second starts at 2 and ends at 3, and at becomes 4, which ends the loop.
    if (end == std::string::npos) end = ran->out.size();
    auto reply = read_reply_line(std::string_view(ran->out).substr(at, end - at));
    EXPECT_TRUE(reply) << "not a reply line: " << ran->out.substr(at, end - at);
    if (reply) out.replies.push_back(std::move(*reply));
    at = end + 1;
  }
  return out;
}

// Builds one request line. The audio is raw bytes and is encoded here, so a request with broken
// base64 has to be written by hand.
std::string listen_line(std::uint64_t id, const Uuid& session, std::string_view pcm, bool end,
                        std::optional<std::string> model = std::nullopt, bool vad = true) {
  return request_line(WorkerRequest{id, WorkerOp{WorkerOp::Listen{session, std::move(model), std::nullopt, vad, 700, 0,
                                                                  base64::encode(std::string(pcm)), end}}});
}

// Null when the reply holds another kind of result, so tests assert on it before reading through
// it.
const WorkerResult::Heard* heard(const WorkerReply& r) { return std::get_if<WorkerResult::Heard>(&r.result.v); }
std::string error_of(const WorkerReply& r) {
  const auto* e = std::get_if<WorkerResult::Error>(&r.result.v);
  return e ? e->message : "(not an error)";
}

class VoiceWorkerProcess : public ::testing::Test {
 protected:
  TempDir temp;
  fs::path dir = temp / "voice";
  void SetUp() override {
    // A fatal failure in SetUp keeps the test body from running, so missing fixtures give this one
    // message.
    ASSERT_TRUE(fs::exists(fake_runtime_build() / "libsherpa-onnx-c-api.so")) << "build the fake_speech_runtime fixtures";
    install_test_voice(dir);
  }
  std::vector<std::string> args() const { return {"voice-worker", "--dir", dir.string(), "--threads", "0"}; }
  // The speech in chunks of 0.2 s, the last one marked as the end.
  std::string listen_session(std::string_view pcm, std::optional<std::string> model, std::uint64_t first_id = 1) {
    // One id for all chunks, which makes them a single listening session; each call starts a new
    // one.
    const Uuid session = Uuid::v4();
    std::string input;
    // 0.2 s at 16000 samples a second and 2 bytes a sample: 3200 samples, 6400 bytes.
    constexpr std::size_t kChunk = 6400;
    std::uint64_t id = first_id;
    // The end mark goes on the chunk that reaches the end of the audio. With 16000 bytes the
    // chunks start at 0, 6400 and 12800, and 12800 + 6400 >= 16000 marks the third. Empty audio
    // gives no request at all.
    for (std::size_t at = 0; at < pcm.size(); at += kChunk)
      input += listen_line(id++, session, pcm.substr(at, kChunk), at + kChunk >= pcm.size(), model);
    return input;
  }
};

TEST_F(VoiceWorkerProcess, SpeechIsCutIntoOnePhraseAndTranscribedWhenAModelIsNamed) {
  const std::string pcm = spoken_pcm(temp.path(), "hello there");
  if (pcm.empty()) GTEST_SKIP() << "espeak-ng and sox are needed (scripts/install-deps.sh)";

  auto plain = run_worker(args(), listen_session(pcm, std::nullopt));
  ASSERT_TRUE(plain.status.success()) << plain.err;
  std::vector<std::string> segments;
  bool spoke = false;
  // With no model named, the phrases come back as audio and the texts stay empty; the second run
  // below expects the reverse. Any reply may carry the phrase, so they are gathered over all of
  // them.
  for (const auto& r : plain.replies) {
    ASSERT_TRUE(heard(r)) << error_of(r);
    for (const auto& s : heard(r)->segments) segments.push_back(s);
    spoke = spoke || heard(r)->speaking;
    EXPECT_TRUE(heard(r)->texts.empty());
  }
  EXPECT_TRUE(spoke);
  ASSERT_EQ(segments.size(), 1u);
  auto samples = decode_samples(segments[0]);
  ASSERT_TRUE(samples);
  // The phrase holds the speech and its lead-in, not the second of silence either side.
  EXPECT_GT(samples->size(), 8000u);
  // Half the byte count is the number of samples. Taking off 16000, one second, means at least one
  // of the two silences has to be gone.
  EXPECT_LT(samples->size(), pcm.size() / 2 - 16000u);

  // The same audio again in a new process and session, so the phrase must be cut to the same
  // length; the expected text below rests on that.
  auto transcribed = run_worker(args(), listen_session(pcm, "parakeet-v3"));
  ASSERT_TRUE(transcribed.status.success()) << transcribed.err;
  std::vector<std::string> texts;
  for (const auto& r : transcribed.replies) {
    ASSERT_TRUE(heard(r)) << error_of(r);
    EXPECT_TRUE(heard(r)->segments.empty());
    for (const auto& t : heard(r)->texts) texts.push_back(t);
  }
  // The stand-in recogniser counts what it got: the phrase with 0.3 s of silence either side.
  ASSERT_EQ(texts.size(), 1u);
  // 0.3 s is 4800 samples at 16 kHz, so both sides add 9600.
  EXPECT_EQ(texts[0], std::to_string(samples->size() + 9600) + " samples");
}

TEST_F(VoiceWorkerProcess, RepliesKeepTheirIdsAndFailuresStayInTheirRequest) {
  // Requests 9, 10 and 13 share this session, so 10 also shows that a session is usable after one
  // of its requests failed.
  const Uuid session = Uuid::v4();
  std::string input;
  input += request_line({7, WorkerOp{WorkerOp::Speak{"piper-en-amy", "hello", 1.0f}}});
  input += "\r\n   \n{\"id\":8,\"op\":\"listen\"}\n";  // blank lines skipped; unreadable: no reply
  // Written by hand because "AAE" has three characters, not a full base64 group of four. The line
  // also ends in a carriage return and newline, which must be accepted.
  input += R"({"id":9,"op":"listen","listen_id":")" + session.to_string() +
           R"(","vad":false,"min_silence_ms":0,"pcm":"AAE","end":true})" + "\r\n";
  input += listen_line(10, session, std::string(3200, '\0'), true, std::nullopt, false);
  input += request_line({11, WorkerOp{WorkerOp::Speak{"nobody", "hello", 1.0f}}});
  input += request_line({12, WorkerOp{WorkerOp::Speak{"piper-en-amy", "hello", 2.0f}}});
  // A voice that can speak but not transcribe, named as the model for listening.
  input += listen_line(13, session, "", true, "piper-en-amy");
  input += request_line({14, WorkerOp{WorkerOp::Speak{"piper-en-amy", " ... ", 1.0f}}});
  auto run = run_worker(args(), input);
  ASSERT_TRUE(run.status.success()) << run.err;
  EXPECT_NE(run.err.find("voice worker: unreadable request"), std::string::npos) << run.err;

  std::map<std::uint64_t, WorkerResult> by_id;
  for (auto& r : run.replies) by_id.emplace(r.id, std::move(r.result));
  // Ids 7 and 9 to 14. Request 8 could not be read, so it leaves only a line on standard error.
  ASSERT_EQ(by_id.size(), 7u);
  EXPECT_FALSE(by_id.contains(8));
  const auto* spoken = std::get_if<WorkerResult::Spoken>(&by_id.at(7).v);
  ASSERT_TRUE(spoken);
  EXPECT_EQ(spoken->sample_rate, 16000u);
  // "hello" gives 5 x 800 = 4000 samples at speed 1; request 12 asks for speed 2 and gets 5 x 400
  // = 2000.
  EXPECT_EQ(decode_samples(spoken->pcm)->size(), 5u * 800);  // five letters at the stand-in's rate
  EXPECT_NE(std::get<WorkerResult::Error>(by_id.at(9).v).message.find("base64"), std::string::npos);
  ASSERT_TRUE(std::holds_alternative<WorkerResult::Heard>(by_id.at(10).v));
  const auto& whole = std::get<WorkerResult::Heard>(by_id.at(10).v);
  ASSERT_EQ(whole.segments.size(), 1u);  // without detection the end gives all the audio
  // 3200 bytes of 16-bit audio are 1600 samples, silence included.
  EXPECT_EQ(decode_samples(whole.segments[0])->size(), 1600u);
  EXPECT_EQ(std::get<WorkerResult::Error>(by_id.at(11).v).message, "unknown voice nobody");
  EXPECT_EQ(decode_samples(std::get<WorkerResult::Spoken>(by_id.at(12).v).pcm)->size(), 5u * 400);
  EXPECT_EQ(std::get<WorkerResult::Error>(by_id.at(13).v).message,
            "Piper English US (Amy) is not a speech-to-text model");
  const auto& quiet = std::get<WorkerResult::Spoken>(by_id.at(14).v);  // nothing to say is not a failure
  EXPECT_EQ(quiet.pcm, "");
}

TEST_F(VoiceWorkerProcess, ARuntimeThatDoesNotLoadFailsEveryRequestWithTheSameText) {
  // Removed after SetUp installed it, so the worker starts with a complete voice folder apart from
  // this library.
  fs::remove(dir / "assets" / "runtime" / "lib" / "libsherpa-onnx-c-api.so");
  std::string input = request_line({1, WorkerOp{WorkerOp::Speak{"piper-en-amy", "hi", 1.0f}}});
  input += listen_line(2, Uuid::v4(), "", true, "parakeet-v3");
  input += listen_line(3, Uuid::v4(), "", true, std::nullopt, false);  // needs no runtime
  auto run = run_worker(args(), input);
  // A runtime that cannot load is reported in the replies; the process itself still ends with
  // success.
  ASSERT_TRUE(run.status.success()) << run.err;
  ASSERT_EQ(run.replies.size(), 3u);
  const std::string expected = "voice runtime is not installed (" +
                               (dir / "assets" / "runtime" / "lib" / "libsherpa-onnx-c-api.so").string() + " missing)";
  for (const auto& r : run.replies) {
    // Listening with neither a model nor detection only hands the audio back, so it succeeds
    // without the libraries.
    if (r.id == 3) {
      EXPECT_TRUE(heard(r)) << error_of(r);
    } else {
      EXPECT_EQ(error_of(r), expected) << r.id;
    }
  }
}

TEST_F(VoiceWorkerProcess, BadArgumentsAndBadInputEndTheProcessWithStatusOne) {
  // Among the cases, --dir=x is not an accepted form, and a trailing --dir without a value undoes
  // the earlier one and is reported as a missing folder. Bytes that are not UTF-8 end the process,
  // unlike a readable line that is not a valid request, which is skipped.
  struct Case {
    std::vector<std::string> args;
    std::string input;
    std::string error;
  } cases[] = {
      {{"voice-worker", "--dir", dir.string(), "--threads"}, "", "Error: --threads needs a value"},
      {{"voice-worker", "--dir=x"}, "", "Error: unknown voice-worker argument --dir=x"},
      {{"voice-worker", "--threads", "2"}, "", "Error: voice-worker needs --dir"},
      {{"voice-worker", "--dir", dir.string(), "--dir"}, "", "Error: voice-worker needs --dir"},
      {args(), "\xff\xfe\n", "Error: stream did not contain valid UTF-8"},
  };
  for (const auto& c : cases) {
    auto run = run_worker(c.args, c.input);
    EXPECT_EQ(run.status.code, 1) << c.error;
    // Looks for the text anywhere in standard error, so other lines there do no harm.
    EXPECT_NE(run.err.find(c.error), std::string::npos) << run.err;
    EXPECT_TRUE(run.replies.empty());
  }
  // Input that ends at once is a normal finish, not an error.
  auto empty = run_worker(args(), "");
  EXPECT_TRUE(empty.status.success()) << empty.err;
  EXPECT_TRUE(empty.replies.empty());
}

}  // namespace
}  // namespace wendro::voice
