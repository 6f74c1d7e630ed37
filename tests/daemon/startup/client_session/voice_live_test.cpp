// The voice requests through a live daemon: the node's status from its data folder, settings
// saved with the key kept owner-only and never echoed, an install this build cannot check
// refused with its reason, and speaking and listening through the voice worker with the
// stand-in toolkit.

#include <sys/stat.h>

#include <gtest/gtest.h>

#include "tests/daemon/startup/daemon_process.hpp"
#include "tests/voice/installed_voice.hpp"
#include "util/base64.hpp"
#include "ws_client.hpp"

namespace wendro::daemon::process_test {
namespace {

using testing::WsClient;

class LiveVoice : public DaemonProcess {
 protected:
  std::unique_ptr<WsClient> authenticated() {
    start(0);
    EXPECT_TRUE(wait_for_log(0, "listening"));
    auto c = std::make_unique<WsClient>(port_);
    c->send_text(R"({"type":"auth","token":")" + kToken + R"(","client_name":"voice test"})");
    auto result = c->next_text();
    EXPECT_TRUE(result && result->starts_with(R"({"type":"auth_result")")) << result.value_or("nothing");
    for (int i = 0; i < 3; ++i) c->next();  // the probe and the initial pushes
    return c;
  }
  // The next reply of `type`, skipping pushes.
  static std::string reply(WsClient& c, std::string_view type) {
    const std::string prefix = std::string(R"({"type":")") + std::string(type) + "\"";
    std::string seen;
    for (int i = 0; i < 20; ++i) {
      auto text = c.next_text(30s);
      if (!text) break;
      if (text->starts_with(prefix)) return *text;
      seen += "\n  " + text->substr(0, 300);
    }
    return "(no " + std::string(type) + ")" + seen;
  }
};

TEST_F(LiveVoice, StatusSettingsAndARefusedInstall) {
  auto c = authenticated();
  c->send_text(R"({"type":"get_voice_status"})");
  const std::string status = reply(*c, "voice_status");
  EXPECT_NE(status.find(R"("supported":true)"), std::string::npos) << status;
  EXPECT_NE(status.find(R"("id":"parakeet-v3")"), std::string::npos) << status;
  EXPECT_NE(status.find(R"("error":null)"), std::string::npos) << status;

  c->send_text(R"({"type":"set_voice_config","config":{"threads":4},"api_key":" sk-live-secret "})");
  const std::string saved = reply(*c, "voice_status");
  EXPECT_NE(saved.find(R"("threads":4,"has_api_key":true)"), std::string::npos) << saved;
  EXPECT_EQ(saved.find("sk-live-secret"), std::string::npos);
  const fs::path key = data_dir() / "voice" / "endpoint.key";
  EXPECT_EQ(slurp(key), "sk-live-secret");
  struct stat st{};
  ASSERT_EQ(::stat(key.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);

  c->send_text(R"({"type":"install_voice_assets","asset_ids":["piper-en-amy"]})");
  const std::string refused = reply(*c, "voice_status");
  EXPECT_NE(refused.find(R"("error":"voice asset piper-en-amy cannot be installed: this build has no checksum)"),
            std::string::npos)
      << refused;

  c->send_text(R"({"type":"voice_speak","request_id":"s1","text":"hello","speed":1})");
  const std::string spoken = reply(*c, "voice_spoken");
  EXPECT_NE(spoken.find(R"("error":"no voice is installed on this node")"), std::string::npos) << spoken;
}

TEST_F(LiveVoice, SpeakingAndListeningGoThroughTheVoiceWorker) {
  ::setenv("WENDRO_TEST_VOICE_PINNED", "1", 1);  // the daemon and its worker take the stand-in digests
  wendro::voice::testing_voice::install_test_voice(data_dir() / "voice");
  auto c = authenticated();
  ::unsetenv("WENDRO_TEST_VOICE_PINNED");  // the daemon has it; later daemons of this program must not
  c->send_text(R"({"type":"voice_speak","request_id":"s1","text":"hello","voice_id":"piper-en-amy","speed":1})");
  const std::string spoken = reply(*c, "voice_spoken");
  EXPECT_NE(spoken.find(R"("sample_rate":16000)"), std::string::npos) << spoken;
  EXPECT_NE(spoken.find(R"("error":null)"), std::string::npos) << spoken;
  EXPECT_NE(spoken.find(R"("request_id":"s1")"), std::string::npos) << spoken;

  const std::string listen_id = "6f1c1a52-8f7e-4c1e-9d2a-3b4c5d6e7f80";
  const std::string pcm = wendro::base64::encode(std::string(32000, '\0'));
  c->send_text(R"({"type":"voice_listen","request_id":"l1","listen_id":")" + listen_id + R"(","pcm":")" + pcm +
               R"(","vad":false,"min_silence_ms":0,"min_phrase_ms":0,"end":true})");
  const std::string heard = reply(*c, "voice_heard");
  // One second of audio reaches the default recogniser with 0.3 s of silence either side.
  EXPECT_NE(heard.find(R"("texts":["25600 samples"])"), std::string::npos) << heard;

  c->send_text(R"({"type":"get_voice_status"})");
  const std::string status = reply(*c, "voice_status");
  EXPECT_NE(status.find(R"("engine_running":true)"), std::string::npos) << status;
  EXPECT_TRUE(wait_for_log(0, "voice engine started"));
}

}  // namespace
}  // namespace wendro::daemon::process_test
