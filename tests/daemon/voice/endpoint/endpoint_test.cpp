// The speech endpoint client against a stand-in endpoint on loopback: the requests it sends,
// the replies it accepts and the failures it reports; and listening and speaking through it.

#include "daemon/voice/endpoint.hpp"

#include <gtest/gtest.h>

#include "daemon/voice/listen_speak.hpp"
#include "daemon/voice/settings.hpp"
#include "tests/fixtures/fake_speech_endpoint/fake_speech_endpoint.hpp"
#include "tests/util/platform/temp_dir.hpp"
#include "tests/voice/installed_voice.hpp"

namespace wendro::daemon::voice {
namespace {

using testing::FakeSpeechEndpoint;
using testing::LoopbackHttp;

// Checks the endpoint client, and the listening and speaking built on it, by what comes back and
// by what a fake endpoint recorded. The base fixture points its settings at a fresh fake; a test
// calls the client and then reads fake.requests(), whose last entry is the newest. A reply set
// with next_reply must be set before the call that is to receive it. The derived fixture saves the
// same settings into a VoiceService, so its tests go through listen_voice_chunk and
// speak_voice_text, and the provider choice and the stored key come from that saved configuration.
class SpeechEndpoint : public ::testing::Test {
 protected:
  FakeSpeechEndpoint fake;
  // The spaces around whisper-1 are deliberate: the form field is later expected without them. The
  // empty voice is valid too and is sent as an empty string.
  VoiceEndpointConfig endpoint{.base_url = "", .stt_model = " whisper-1 ", .tts_model = "tts-1", .tts_voice = ""};
  // The address is known once the fake exists, so it is filled in here. The leading spaces and the
  // three trailing slashes must vanish: the target is expected as /openai/audio/transcriptions,
  // with single slashes.
  void SetUp() override { endpoint.base_url = "  " + fake.base_url("/openai") + "///"; }
};

TEST_F(SpeechEndpoint, ATranscriptionPostsAWavFormAndAnswersTheTrimmedText) {
  // 3200 bytes are 1600 samples of 16 bits, a tenth of a second at 16000 Hz.
  const std::string pcm(3200, '\x02');
  auto text = transcribe_with_endpoint(endpoint, std::string("sk-1"), std::string("de"), pcm);
  ASSERT_TRUE(text) << text.error().to_string();
  // The fake's answer repeats the byte count and the language, so this one comparison shows that
  // both arrived.
  EXPECT_EQ(*text, "heard 3200 bytes in de");
  auto requests = fake.requests();
  ASSERT_EQ(requests.size(), 1u);
  const auto& r = requests[0];
  EXPECT_EQ(r.method, "POST");
  EXPECT_EQ(r.target, "/openai/audio/transcriptions");
  EXPECT_EQ(r.headers.at("authorization"), "Bearer sk-1");
  EXPECT_TRUE(r.headers.at("content-type").starts_with("multipart/form-data; boundary=wendro-"));
  EXPECT_EQ(FakeSpeechEndpoint::form_field(r.body, "model"), "whisper-1");
  EXPECT_EQ(FakeSpeechEndpoint::form_field(r.body, "response_format"), "json");
  // The language stands between the format and the file.
  EXPECT_LT(r.body.find("name=\"response_format\""), r.body.find("name=\"language\""));
  EXPECT_LT(r.body.find("name=\"language\""), r.body.find("name=\"file\"; filename=\"audio.wav\""));
  const std::string wav = FakeSpeechEndpoint::form_file(r);
  // Compares with the encoder's own output; the header layout itself is checked in the next test.
  EXPECT_EQ(wav, encode_wav(pcm, 16000));

  // No key and no language: neither header nor field.
  ASSERT_TRUE(transcribe_with_endpoint(endpoint, std::string(""), std::nullopt, ""));
  const auto plain = fake.requests().back();
  EXPECT_FALSE(plain.headers.contains("authorization"));
  EXPECT_FALSE(FakeSpeechEndpoint::form_field(plain.body, "language"));
  // Empty audio still makes a valid form file: the 44 header bytes with no samples behind them.
  EXPECT_EQ(FakeSpeechEndpoint::form_file(plain).size(), 44u);
}

TEST_F(SpeechEndpoint, TheWavHeaderFollowsTheSamples) {
  const std::string wav = encode_wav("abcd", 16000);
  // 44 header bytes and 4 sample bytes.
  ASSERT_EQ(wav.size(), 48u);
  EXPECT_EQ(wav.substr(0, 4), "RIFF");
  EXPECT_EQ(static_cast<unsigned char>(wav[4]), 40u);  // 4 + 36
  EXPECT_EQ(wav.substr(8, 8), "WAVEfmt ");
  // The rate is stored low byte first: 16000 is 0x3E80, so byte 24 holds 0x80 (128) and byte 25
  // holds 0x3E (62), and 128 + 62 * 256 = 16000.
  EXPECT_EQ(static_cast<unsigned char>(wav[24]) | static_cast<unsigned char>(wav[25]) << 8, 16000);
  EXPECT_EQ(wav.substr(36, 4), "data");
  // The data length counts bytes, not samples: 4 here, although "abcd" is two samples.
  EXPECT_EQ(static_cast<unsigned char>(wav[40]), 4u);
  EXPECT_EQ(wav.substr(44), "abcd");
}

TEST_F(SpeechEndpoint, ASynthesisPostsJsonAndPassesTheAudioThrough) {
  auto speech = synthesize_with_endpoint(endpoint, std::nullopt, "hi \"you\"", 3.0f);
  ASSERT_TRUE(speech) << speech.error().to_string();
  EXPECT_EQ(speech->sample_rate, 24000u);
  const auto r = fake.requests().back();
  EXPECT_EQ(r.target, "/openai/audio/speech");
  EXPECT_EQ(r.headers.at("content-type"), "application/json");
  // Comparing the whole body fixes the field order, the escaped quotes and the upper speed bound:
  // the 3.0 asked for is sent as 2.
  EXPECT_EQ(r.body, R"({"model":"tts-1","voice":"","input":"hi \"you\"","response_format":"pcm","speed":2})");
  // Three bytes are not a whole number of 16-bit samples, yet the audio must come back unchanged.
  fake.next_reply(LoopbackHttp::response(200, "OK", "odd"));
  ASSERT_EQ(synthesize_with_endpoint(endpoint, std::nullopt, "x", 0.1f)->pcm, "odd");
  // The lower speed bound: 0.1 is raised to 0.5.
  EXPECT_NE(fake.requests().back().body.find("\"speed\":0.5"), std::string::npos);
}

TEST_F(SpeechEndpoint, FailuresNameWhatWentWrong) {
  struct Case {
    const char* name;
    std::string reply;  // empty: none is sent
    std::string error;
  } cases[] = {
      {"error status", LoopbackHttp::response(500, "Internal Server Error", std::string(1000, 'e')),
       "the endpoint answered 500 Internal Server Error: " + std::string(300, 'e')},
      {"unauthorised", LoopbackHttp::response(401, "Unauthorized", "bad key"), "the endpoint answered 401 Unauthorized: bad key"},
      {"redirect", LoopbackHttp::response(302, "Found", "moved", "Location: http://127.0.0.1:1/\r\n"),
       "the endpoint answered 302 Found: moved"},
      {"too large", LoopbackHttp::response(200, "OK", std::string(33554433, 'x')), "the endpoint reply is too large"},
      {"not json", LoopbackHttp::response(200, "OK", "hello"), "the endpoint sent no transcript: "},
      {"no text", LoopbackHttp::response(200, "OK", "{}"), "the endpoint sent no transcript: "},
  };
  // Each reply is set just before its call. The comparison is by prefix because the transcript
  // errors end in a colon, followed by details this table leaves open.
  for (const auto& c : cases) {
    fake.next_reply(c.reply);
    auto text = transcribe_with_endpoint(endpoint, std::nullopt, std::nullopt, "ab");
    ASSERT_FALSE(text) << c.name;
    EXPECT_TRUE(text.error().to_string().starts_with(c.error)) << c.name << ": " << text.error().to_string();
  }
  // 33554432 is 32 * 1048576, one byte less than the "too large" case above. Synthesis is used
  // because it takes any bytes as audio, while a transcription would reject this body as not being
  // JSON.
  fake.next_reply(LoopbackHttp::response(200, "OK", std::string(33554432, 'x')));
  EXPECT_TRUE(synthesize_with_endpoint(endpoint, std::nullopt, "x", 1.0f)) << "exactly the cap is accepted";
}

TEST_F(SpeechEndpoint, SettingsAreCheckedBeforeAnythingIsSent) {
  // The baseline for the refusals below: the count must be the same after all three.
  const auto sent = fake.requests().size();
  // Copies keep the fixture's settings whole, so each part below spoils one thing. A model of
  // spaces counts as unset, just like an empty one.
  auto blank = endpoint;
  blank.stt_model = "  ";
  blank.tts_model = "";
  EXPECT_EQ(transcribe_with_endpoint(blank, std::nullopt, std::nullopt, "").error().to_string(),
            "set a speech-to-text model for the endpoint");
  EXPECT_EQ(synthesize_with_endpoint(blank, std::nullopt, "x", 1.0f).error().to_string(),
            "set a text-to-speech model for the endpoint");
  auto remote = endpoint;
  remote.base_url = "http://speech.example.com/v1";
  // A key bound for a remote host over plain http is refused. The loopback fake did receive its
  // key in the first test, so the rule depends on the host.
  auto keyed = transcribe_with_endpoint(remote, std::string("sk-1"), std::nullopt, "");
  ASSERT_FALSE(keyed);
  EXPECT_NE(keyed.error().to_string().find("only over https"), std::string::npos) << keyed.error().to_string();
  EXPECT_EQ(fake.requests().size(), sent);

  auto closed = endpoint;
  // Nothing is expected to listen on port 1, so the connection fails. The system's reason varies,
  // hence the prefix check below.
  closed.base_url = "http://127.0.0.1:1";
  auto unreachable = synthesize_with_endpoint(closed, std::nullopt, "x", 1.0f);
  ASSERT_FALSE(unreachable);
  EXPECT_TRUE(unreachable.error().to_string().starts_with("the text-to-speech endpoint is unreachable: "));
}

// Listening and speaking on a node whose settings name the endpoint.
class EndpointNode : public SpeechEndpoint {
 protected:
  // Declared before the service whose folder lies in it: members are destroyed in reverse order,
  // so the service goes first and the folder after it.
  platform::testing::TempDir temp;
  VoiceService service{temp / "voice"};
  void SetUp() override {
    // Must run first: it fills in endpoint.base_url, which is copied into the configuration below.
    SpeechEndpoint::SetUp();
    VoiceNodeConfig config;
    config.stt_provider = VoiceProvider::OpenaiCompatible;
    config.tts_provider = VoiceProvider::OpenaiCompatible;
    config.endpoint = endpoint;
    ASSERT_TRUE(save_voice_config(service, config, std::string("sk-node")));
  }
  // Sends one piece of a listen. Calls with the same id continue that listen, and end closes it.
  // The sample value does not matter, since the fake answers with the byte count.
  Result<VoiceHeard> chunk(const Uuid& id, std::size_t bytes, bool end, bool vad = false) {
    client_message::VoiceListen c;
    c.listen_id = id;
    c.pcm.bytes.assign(bytes, 1);
    c.end = end;
    c.vad = vad;
    c.language = "cs";
    return listen_voice_chunk(service, c);
  }
};

TEST_F(EndpointNode, BufferedListeningTranscribesTheWholeListenAtItsEnd) {
  const Uuid id = Uuid::v4();
  // The first piece is held back without a request; the closing one brings the total to 1000 + 24
  // = 1024 bytes, sent in one go.
  auto first = chunk(id, 1000, false);
  ASSERT_TRUE(first) << first.error().to_string();
  EXPECT_TRUE(first->texts.empty());
  EXPECT_TRUE(fake.requests().empty());
  auto last = chunk(id, 24, true);
  ASSERT_TRUE(last) << last.error().to_string();
  EXPECT_EQ(last->texts, std::vector<std::string>{"heard 1024 bytes in cs"});
  EXPECT_EQ(fake.requests().back().headers.at("authorization"), "Bearer sk-node");

  // Past the buffer's bound the audio is dropped without a failure.
  const Uuid long_listen = Uuid::v4();
  // Four pieces of the largest accepted size make 4194304 bytes. The buffer keeps 3840000, which
  // is 120 seconds at 32000 bytes a second, so the rest and the 10 closing bytes are lost.
  for (int i = 0; i < 4; ++i) ASSERT_TRUE(chunk(long_listen, 1048576, false));
  EXPECT_EQ(chunk(long_listen, 10, true)->texts, std::vector<std::string>{"heard 3840000 bytes in cs"});
  // One byte above the size the loop just used is refused outright rather than cut.
  EXPECT_EQ(chunk(Uuid::v4(), 1048577, true).error().to_string(), "audio chunk is too large");
}

TEST_F(EndpointNode, HandsFreeListeningHasTheWorkerFindPhrasesAndTheEndpointHearEach) {
  std::vector<wendro::voice::VoiceAsset> pinned(wendro::voice::voice_catalogue().begin(), wendro::voice::voice_catalogue().end());
  for (auto& a : pinned)
    for (auto& f : a.files) f = {f.url, wendro::voice::testing_voice::kStandInDigest, f.size ? f.size : 1, f.archive};
  ::setenv("WENDRO_TEST_VOICE_PINNED", "1", 1);  // the worker takes the stand-in digests
  // Clears the variable on every way out of the test, a failed ASSERT included, so later tests in
  // this process do not inherit it.
  struct Unpin {
    ~Unpin() { ::unsetenv("WENDRO_TEST_VOICE_PINNED"); }
  } unpin;
  // Shares the fixture's folder, so it finds the endpoint settings and the key saved in SetUp, but
  // uses the altered catalogue.
  VoiceService local{temp / "voice", pinned};
  local.worker.program = std::filesystem::path(WENDRO_TEST_BINARY_DIR) / ".." / "daemon" / "wendrod";
  // Needed before the listen: without a local engine hands-free listening is refused, as the next
  // test shows.
  wendro::voice::testing_voice::install_test_voice(local.dir());
  // A second of sound, then a second of silence that ends the phrase.
  client_message::VoiceListen c;
  c.listen_id = Uuid::v4();
  c.vad = true;
  c.language = "de";
  // Each sample is 0x4000, low byte first, half of full scale. 16000 samples fill 31.25 windows of
  // 512, so 32 windows count as sound and the endpoint should get 32 * 512 * 2 = 32768 bytes.
  for (int i = 0; i < 16000; ++i) {
    c.pcm.bytes.push_back(0x00);
    c.pcm.bytes.push_back(0x40);
  }
  c.pcm.bytes.resize(c.pcm.bytes.size() + 32000, 0);
  c.end = true;
  auto heard = listen_voice_chunk(local, c);
  ASSERT_TRUE(heard) << heard.error().to_string();
  // The phrase: the 32 windows that hold sound (the last one partly), as 16-bit samples.
  EXPECT_EQ(heard->texts, std::vector<std::string>{"heard " + std::to_string(32 * 512 * 2) + " bytes in de"});
  EXPECT_FALSE(heard->speaking);
}

TEST_F(EndpointNode, HandsFreeNeedsTheLocalEngineAndSpeakingGoesToTheEndpoint) {
  // The saved endpoint does not help here: finding phrases is local work, so the first hands-free
  // piece already fails.
  auto hands_free = chunk(Uuid::v4(), 100, false, true);
  ASSERT_FALSE(hands_free);
  EXPECT_EQ(hands_free.error().to_string(),
            "hands-free listening needs the speech engine on this node: the speech engine is not installed on this node");

  client_message::VoiceSpeak speak;
  speak.text = " hello ";
  speak.voice_id = "ignored";
  // A speed of 0 stands for no choice and is sent as 1, not raised to the lower bound of 0.5.
  speak.speed = 0;
  auto spoken = speak_voice_text(service, speak);
  ASSERT_TRUE(spoken) << spoken.error().to_string();
  EXPECT_EQ(spoken->sample_rate, 24000u);
  // The fake's audio grows with the text: 480 bytes for each of the five letters of "hello", so
  // the spaces around it were not sent.
  EXPECT_EQ(spoken->pcm.size(), 5u * 480);
  EXPECT_NE(fake.requests().back().body.find("\"speed\":1"), std::string::npos);
}

}  // namespace
}  // namespace wendro::daemon::voice
