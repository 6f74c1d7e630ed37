// Recordings decoded by ffmpeg: a real Ogg/Opus file made from espeak-ng speech, garbage, a
// missing program, the audio bound, and stand-in programs for the exit rules.

#include "daemon/voice/ogg_decode.hpp"

#include <sys/stat.h>

#include <fstream>

#include <gtest/gtest.h>

#include "tests/util/platform/temp_dir.hpp"
#include "tests/voice/installed_voice.hpp"

namespace wendro::daemon::voice {
namespace {

namespace fs = std::filesystem;
using Kind = AudioDecodeError::Kind;

// Feeds bytes to decode_audio_with_ffmpeg and checks its result, which is either raw audio or an
// AudioDecodeError. The first test encodes real speech with the system's ffmpeg and is skipped
// when a recording cannot be made. The second passes shell scripts as the program to run, which
// makes exit code, error text and output size exact. Both read failures through error_of, so a
// wrong outcome shows as a mismatch rather than an exception.
std::string read_all(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// Gives a static placeholder when the audio was decoded, so the reference stays valid and its text
// "(decoded)" appears in the failed comparison. Otherwise the reference points into r, so a
// temporary result must be used within the same expression.
const AudioDecodeError& error_of(const std::variant<std::string, AudioDecodeError>& r) {
  static const AudioDecodeError none{Kind::Failed, "(decoded)"};
  const auto* e = std::get_if<AudioDecodeError>(&r);
  return e ? *e : none;
}

class OggDecode : public ::testing::Test {
 protected:
  platform::testing::TempDir temp;
  // An Ogg/Opus recording of speech, and the 16 kHz audio it was made from.
  std::pair<std::string, std::string> recording() {
    const std::string pcm = wendro::voice::testing_voice::spoken_pcm(temp.path(), "one two three");
    // An empty pair means the recording could not be made here; the caller turns that into a skip.
    if (pcm.empty() || !fs::exists("/usr/bin/ffmpeg")) return {};
    // The stream is a temporary and closes at once, so ffmpeg finds the whole file.
    std::ofstream(temp / "speech.s16", std::ios::binary) << pcm;
    // Raw samples carry no header, so format, rate and channel count must be given before -i,
    // where they describe the input.
    platform::ProcessOptions encode{.program = "/usr/bin/ffmpeg",
                                    .args = {"-hide_banner", "-loglevel", "error", "-f", "s16le", "-ar", "16000", "-ac",
                                             "1", "-i", (temp / "speech.s16").string(), "-c:a", "libopus",
                                             (temp / "speech.ogg").string()}};
    auto made = platform::run(encode, "", std::chrono::seconds(60));
    if (!made || !made->status.success()) return {};
    return {read_all(temp / "speech.ogg"), pcm};
  }
  // Writes a program that can be run directly, which needs both the #! line and the execute bit.
  // The case names contain spaces, so the path must reach the system as one piece.
  fs::path script(const std::string& name, const std::string& body) {
    const fs::path p = temp / name;
    std::ofstream(p) << "#!/bin/sh\n" << body << "\n";
    ::chmod(p.c_str(), 0755);
    return p;
  }
};

TEST_F(OggDecode, AnOggOpusRecordingGivesAboutItsDurationOfAudio) {
  auto [ogg, pcm] = recording();
  if (ogg.empty()) GTEST_SKIP() << "espeak-ng, sox and ffmpeg are needed (scripts/install-deps.sh)";
  auto decoded = decode_audio_with_ffmpeg(ogg, 1048576);
  ASSERT_TRUE(std::holds_alternative<std::string>(decoded)) << error_of(decoded).to_string();
  const auto& audio = std::get<std::string>(decoded);
  EXPECT_EQ(audio.size() % 2, 0u);
  // Opus is lossy and works in frames, so the length is matched within 5 percent: 64000 bytes of
  // speech may come back up to 3200 bytes longer or shorter.
  EXPECT_NEAR(static_cast<double>(audio.size()), static_cast<double>(pcm.size()), pcm.size() * 0.05);

  // A bound of half the source's size is far below what the recording decodes to, so the failure
  // is sure despite the tolerance.
  EXPECT_EQ(error_of(decode_audio_with_ffmpeg(ogg, pcm.size() / 2)).kind, Kind::TooLong);
  auto garbage = decode_audio_with_ffmpeg(std::string(5000, 'x'), 1048576);
  EXPECT_EQ(error_of(garbage).kind, Kind::Unreadable);
  EXPECT_FALSE(error_of(garbage).detail.empty());
  EXPECT_FALSE(error_of(garbage).detail.starts_with("ffmpeg exited")) << "ffmpeg's own text is the detail";
}

TEST_F(OggDecode, TheProgramsExitAndOutputDecideTheOutcome) {
  struct Case {
    const char* name;
    std::string body;
    std::variant<std::size_t, AudioDecodeError> expected;  // audio bytes, or the failure
  } cases[] = {
      {"silent failure", "cat > /dev/null; exit 1", AudioDecodeError{Kind::Unreadable, "ffmpeg exited with exit code: 1"}},
      {"error text trimmed", "cat > /dev/null; echo '  bad input  ' >&2; exit 3", AudioDecodeError{Kind::Unreadable, "bad input"}},
      {"no audio", "cat > /dev/null", AudioDecodeError{Kind::Unreadable, "no audio in the recording"}},
      {"odd byte dropped", "cat > /dev/null; head -c 32001 /dev/zero", std::size_t{32000}},
      {"exactly the bound", "head -c 40000 /dev/zero", std::size_t{40000}},
      {"past the bound", "head -c 40001 /dev/zero; sleep 20", AudioDecodeError{Kind::TooLong, ""}},
      {"exits before reading", "head -c 2 /dev/zero", std::size_t{2}},
  };
  // A script that never reads its input leaves the writer with a full or broken pipe. The decoder
  // must still collect the output, as in "exits before reading", where 2 bytes are a success.
  const std::string input(1 << 20, 'o');  // more than a pipe holds
  for (const auto& c : cases) {
    const auto started = std::chrono::steady_clock::now();
    // With a bound of 40000 the case of exactly 40000 bytes succeeds and 40001 is too long. The
    // 32001 bytes lose their last one, which is half a sample.
    auto got = decode_audio_with_ffmpeg(input, 40000, script(c.name, c.body));
    if (const auto* bytes = std::get_if<std::size_t>(&c.expected)) {
      ASSERT_TRUE(std::holds_alternative<std::string>(got)) << c.name << ": " << error_of(got).to_string();
      EXPECT_EQ(std::get<std::string>(got).size(), *bytes) << c.name;
    } else {
      const auto& want = std::get<AudioDecodeError>(c.expected);
      EXPECT_EQ(error_of(got).kind, want.kind) << c.name;
      EXPECT_EQ(error_of(got).detail, want.detail) << c.name;
    }
    // The script past the bound sleeps for 20 seconds, so staying under 10 shows that the decoder
    // did not wait for it to exit.
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(10)) << c.name << " waited";
  }
  auto missing = decode_audio_with_ffmpeg("x", 10, temp / "no-ffmpeg");
  EXPECT_EQ(error_of(missing).kind, Kind::FfmpegMissing);
  EXPECT_EQ(error_of(missing).to_string(), "ffmpeg is not installed on this node");
}

}  // namespace
}  // namespace wendro::daemon::voice
