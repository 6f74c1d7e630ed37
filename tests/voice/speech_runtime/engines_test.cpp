// The engines over the stand-in toolkit (tests/fixtures/fake_speech_runtime says what it
// answers): windows and lead-ins of the detector, recognition and the Whisper language,
// synthesis settings and voice kinds; and the worker's pure audio rules.

#include <gtest/gtest.h>

#include "tests/util/platform/temp_dir.hpp"
#include "tests/voice/installed_voice.hpp"
#include "voice/engine/recognizer.hpp"
#include "voice/engine/speech_detector.hpp"
#include "voice/engine/synthesis.hpp"
#include "voice/worker/listen_speak.hpp"
#include "voice/worker/protocol.hpp"

namespace wendro::voice {
namespace {

using namespace testing_voice;

class SpeechEngines : public ::testing::Test {
 protected:
  platform::testing::TempDir temp;
  fs::path dir = temp / "voice";
  std::shared_ptr<const SpeechRuntime> runtime;
  void SetUp() override {
    install_test_voice(dir);
    auto loaded = load_speech_runtime(runtime_lib_dir(dir));
    ASSERT_TRUE(loaded) << loaded.error().to_string();
    runtime = *loaded;
  }
};

TEST_F(SpeechEngines, TheDetectorTakesWholeWindowsAndGivesEachPhraseItsLeadIn) {
  auto detector = SpeechDetector::load_speech_detector(runtime, vad_model_path(dir), 0.2f, 1);
  ASSERT_TRUE(detector) << detector.error().to_string();
  EXPECT_TRUE(detector->feed_speech_detector(Samples(1000, 0.0f)).empty());
  // The detector works in windows of 512 samples: 1000 fill one and leave 488 waiting. The next 24
  // complete the second window, so nothing is pending.
  EXPECT_EQ(detector->pending(), 488u);
  detector->feed_speech_detector(Samples(24, 0.0f));
  EXPECT_EQ(detector->pending(), 0u);
  // Speech from sample 3072: its lead-in is the 3072 samples before it, not 4800.
  detector->feed_speech_detector(Samples(2048, 0.0f));
  // Four windows of speech report no phrase yet, because it stays open until enough silence
  // follows.
  EXPECT_TRUE(detector->feed_speech_detector(Samples(2048, 0.5f)).empty());
  EXPECT_TRUE(detector->speaking());
  auto phrases = detector->feed_speech_detector(Samples(4096, 0.0f));
  ASSERT_EQ(phrases.size(), 1u);
  // 1024 + 2048 silent samples came before the speech, fewer than the full lead-in of 4800, so all
  // 3072 are used. The next two checks pin the exact sample where silence turns into speech.
  EXPECT_EQ(phrases[0].size(), 3072u + 2048u);
  EXPECT_EQ(phrases[0][3071], 0.0f);
  EXPECT_EQ(phrases[0][3072], 0.5f);
  // Speech under way is finished by the end of input; the partial window is dropped.
  detector->feed_speech_detector(Samples(6000, 0.5f));
  // 6000 samples are eleven windows of 512, which is 5632, plus 368 that fill no window and are
  // lost at the end.
  auto last = detector->finish();
  ASSERT_EQ(last.size(), 1u);
  EXPECT_EQ(last[0].size(), 4800u + 5632u);  // the full lead-in, then eleven whole windows

  auto refused = SpeechDetector::load_speech_detector(runtime, dir / "missing.onnx", 0.2f, 1);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().to_string(), "voice model file is missing: " + (dir / "missing.onnx").string());
}

TEST_F(SpeechEngines, RecognitionTrimsTheTextAndWhisperFollowsTheLanguage) {
  auto transducer = Recognizer::load_recognizer(runtime, dir / "assets/parakeet-v3", 1);
  ASSERT_TRUE(transducer) << transducer.error().to_string();
  EXPECT_EQ(transducer->recognize(Samples(10, 0.1f), 16000).value(), "10 samples");
  // No audio gives empty text, not an error.
  EXPECT_EQ(transducer->recognize({}, 16000).value(), "");
  ASSERT_TRUE(transducer->set_recognizer_language("cs"));  // ignored

  auto whisper = Recognizer::load_whisper_recognizer(runtime, dir / "assets/whisper-turbo", "turbo", {"cs", "en"}, 1);
  ASSERT_TRUE(whisper) << whisper.error().to_string();
  struct Case {
    std::optional<std::string> tag;
    std::string text;
  } cases[] = {{"cs-CZ", "4 samples [cs]"}, {"EN_us", "4 samples [en]"}, {"xx", "4 samples"}, {std::nullopt, "4 samples"}};
  // "cs-CZ" and "EN_us" are cut at the separator and lower-cased to match the list given at load;
  // "xx" is not in that list and sets no language. One recogniser serves all cases, so the last
  // two also show that an earlier language does not stick.
  for (const auto& c : cases) {
    ASSERT_TRUE(whisper->set_recognizer_language(c.tag));
    EXPECT_EQ(whisper->recognize(Samples(4, 0.1f), 16000).value(), c.text) << c.tag.value_or("(none)");
  }

  // With two files gone, the error names the decoder, so just one missing file is reported.
  fs::remove(dir / "assets/whisper-turbo/turbo-decoder.int8.onnx");
  fs::remove(dir / "assets/whisper-turbo/turbo-tokens.txt");
  auto broken = Recognizer::load_whisper_recognizer(runtime, dir / "assets/whisper-turbo", "turbo", {}, 1);
  ASSERT_FALSE(broken);
  EXPECT_EQ(broken.error().to_string(),
            "voice model file is missing: " + (dir / "assets/whisper-turbo/turbo-decoder.int8.onnx").string());
}

TEST_F(SpeechEngines, SynthesisKeepsSpeedInRangeAndVoicesToTheirKind) {
  auto vits = load_vits_engine(runtime, dir / "assets/piper-en-amy", "en_US-amy-medium", 1);
  ASSERT_TRUE(vits) << vits.error().to_string();
  EXPECT_EQ(vits->sample_rate(), 16000);
  // Two characters make 1600 samples at speed 1, so 800 shows 3.0 held to 2.0, and 3200 shows 0.1
  // raised to 0.5.
  EXPECT_EQ(vits->synthesize_speech("ab", 3.0f, PlainVoice{})->size(), 800u);   // at 2.0
  EXPECT_EQ(vits->synthesize_speech("ab", 0.1f, PlainVoice{})->size(), 3200u);  // at 0.5
  // Text with nothing to pronounce is a success with no audio.
  EXPECT_TRUE(vits->synthesize_speech(" ... ", 1.0f, PlainVoice{})->empty());
  auto wrong = vits->synthesize_speech("ab", 1.0f, SpeakerVoice{1, "en"});
  ASSERT_FALSE(wrong);
  EXPECT_EQ(wrong.error().to_string(), "wrong kind of voice for a Vits model");
  // The explicit length 3 keeps the NUL inside the string. Passed on as a C string the text would
  // end after "a", so it is refused instead of being cut short.
  EXPECT_EQ(vits->synthesize_speech(std::string("a\0b", 3), 1.0f, PlainVoice{}).error().to_string(), "path contains a NUL byte");

  auto pocket = load_pocket_engine(runtime, dir / "assets/pocket-en", 1);
  ASSERT_TRUE(pocket) << pocket.error().to_string();
  const fs::path wav = temp / "ref.wav";
  std::ofstream(wav, std::ios::binary) << "not a wave";
  EXPECT_EQ(read_voice_reference(*runtime, wav).error().to_string(), "unreadable voice reference " + wav.string());
  // The voice below holds a pointer to this reference, so it must outlive the synthesis call.
  VoiceReference reference{{0.1f, 0.2f}, 16000};
  EXPECT_EQ(pocket->synthesize_speech("hi", 1.0f, ReferenceVoice{&reference})->size(), 1600u);
}

TEST_F(SpeechEngines, WhisperGetsPiecesOfAtMost28SecondsAndATransducerTheWholePhrase) {
  std::vector<VoiceAsset> pinned(voice_catalogue().begin(), voice_catalogue().end());
  for (auto& a : pinned)
    for (auto& f : a.files) f = {f.url, kStandInDigest, f.size ? f.size : 1, f.archive};
  ListenWorker worker(WorkerContext{.dir = dir, .threads = 1, .runtime = std::make_shared<RuntimeSlot>(runtime_lib_dir(dir)),
                                    .catalogue = pinned});
  // 500,000 samples of sound in one phrase (no detection in the session): the Whisper path cuts
  // it again with a detector, then into pieces of 448,000.
  const std::string pcm = encode_samples(std::vector<std::int16_t>(500000, 3000));
  auto whisper = worker.handle_listen({Uuid::v4(), "whisper-turbo", "cs", false, 0, 0, pcm, true});
  ASSERT_TRUE(whisper) << whisper.error().to_string();
  // 448,000 samples are 28 seconds at 16 kHz. The second detector takes 976 whole windows of 512
  // out of the 500,000 samples, which is 499,712, so 51,712 remain for the second piece.
  EXPECT_EQ(whisper->texts, (std::vector<std::string>{"448000 samples [cs]", "51712 samples [cs]"}));
  auto transducer = worker.handle_listen({Uuid::v4(), "parakeet-v3", "cs", false, 0, 0, pcm, true});
  ASSERT_TRUE(transducer) << transducer.error().to_string();
  // 500,000 plus 4800 samples of silence on both sides make 509,600.
  EXPECT_EQ(transducer->texts, std::vector<std::string>{"509600 samples"});  // whole, 0.3 s of silence either side
}

TEST(WorkerListen, ASessionIdleForTwoMinutesStartsAfreshAndAnUnknownModelTouchesNothing) {
  platform::testing::TempDir temp;
  ListenWorker worker(WorkerContext{.dir = temp / "voice", .threads = 1,
                                    .runtime = std::make_shared<RuntimeSlot>(runtime_lib_dir(temp / "voice"))});
  const Uuid session = Uuid::v4();
  // Without a model the worker hands the audio back as segments instead of texts, which is why no
  // installed model is needed here.
  auto chunk = [&](std::size_t samples, bool end, std::optional<std::string> model = std::nullopt) {
    return WorkerOp::Listen{session, std::move(model), std::nullopt, false, 0, 0,
                            encode_samples(std::vector<std::int16_t>(samples, 100)), end};
  };
  // The time is passed in with each chunk, so two minutes of idling need no waiting.
  const auto t0 = std::chrono::steady_clock::now();
  ASSERT_TRUE(worker.handle_listen(chunk(1000, false), t0));
  ASSERT_TRUE(worker.handle_listen(chunk(500, false), t0 + std::chrono::seconds(119)));
  // This chunk also asks to end the session. Since its model is refused first, the session must
  // still be there and its audio unchanged.
  auto unknown = worker.handle_listen(chunk(7, true, "nonesuch"), t0 + std::chrono::seconds(119));
  ASSERT_FALSE(unknown);
  EXPECT_EQ(unknown.error().to_string(), "unknown model nonesuch");
  EXPECT_EQ(worker.sessions(), 1u);
  // 120 s after its last chunk the session is gone: only the new chunk's audio comes back.
  auto fresh = worker.handle_listen(chunk(300, true), t0 + std::chrono::seconds(239));
  ASSERT_TRUE(fresh) << fresh.error().to_string();
  ASSERT_EQ(fresh->segments.size(), 1u);
  // A session that had lived on would return 1000 + 500 + 300 samples. The last chunk came at 119
  // s, so 239 s is exactly 120 s later, and that already counts as expired.
  EXPECT_EQ(decode_samples(fresh->segments[0])->size(), 300u);
  // The chunk that ends a session also removes it from the worker.
  EXPECT_EQ(worker.sessions(), 0u);
}

TEST(WorkerAudio, ShortPhrasesJoinTheNextAndAHeldPhraseIsKeptForTheEnd) {
  struct Case {
    const char* name;
    std::vector<std::size_t> phrases;
    bool end;
    std::vector<std::size_t> reported;
    std::size_t held;
  } cases[] = {
      {"long ones pass", {20000, 30000}, false, {20000, 30000}, 0},
      {"two short ones join", {6000, 6000}, false, {6000 + 4800 + 6000}, 0},
      {"a short one waits", {20000, 1000}, false, {20000}, 1000},
      {"the end reports it", {1000}, true, {1000}, 0},
  };
  // The minimum length is 16,000 samples. Two phrases of 6000 join with 4800 samples between them
  // to 16,800 and pass, while a lone 1000 stays in carry for the next call unless the input has
  // ended.
  for (const auto& c : cases) {
    Samples carry;
    std::vector<Samples> phrases;
    for (auto n : c.phrases) phrases.emplace_back(n, 0.5f);
    auto out = merge_short_phrases(carry, std::move(phrases), 16000, c.end);
    std::vector<std::size_t> sizes;
    for (const auto& p : out) sizes.push_back(p.size());
    EXPECT_EQ(sizes, c.reported) << c.name;
    EXPECT_EQ(carry.size(), c.held) << c.name;
  }
}

TEST(WorkerAudio, SamplesReadByDividingAndWriteByMultiplying) {
  const Samples loud{1.5f, -1.0f, 0.5f, -0.00002f};
  auto round_trip = decode_samples(encode_pcm16(loud));
  ASSERT_TRUE(round_trip);
  // Writing clamps to the range from -1 to 1, multiplies by 32767 and rounds: 1.5 gives 32767, 0.5
  // gives 16383.5 and so 16384, and -0.00002 gives about -0.66 and so -1, where truncation would
  // give 0.
  EXPECT_EQ(*round_trip, (std::vector<std::int16_t>{32767, -32767, 16384, -1}));
  // Reading divides by 32768, so the lowest sample is exactly -1.0 and no sample falls outside the
  // range. As writing uses 32767, -1.0 goes back out as -32767.
  EXPECT_EQ(decode_pcm16(encode_samples(std::vector<std::int16_t>{-32768}))->at(0), -1.0f);
  EXPECT_FALSE(decode_pcm16("AAE"));  // unpadded
}

}  // namespace
}  // namespace wendro::voice
