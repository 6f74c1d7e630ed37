// The node's voice settings files, the defaults picked from installed assets, and the status
// built from them, over a temporary voice folder and a small test catalogue.

#include "daemon/voice/settings.hpp"

#include <sys/stat.h>

#include <fstream>

#include <gtest/gtest.h>

#include "daemon/voice/status.hpp"
#include "tests/daemon/voice/voice_fixture.hpp"

namespace wendro::daemon::voice {
namespace {

using testing_voice::VoiceFixture;

TEST_F(VoiceFixture, MissingFilesGiveDefaultsAndBrokenOnesTheirErrors) {
  // Nothing has been written to the folder yet, so a missing config.json and a missing
  // endpoint.key must load as the default config, not as an error.
  auto fresh = load_voice_config(service);
  ASSERT_TRUE(fresh);
  EXPECT_EQ(*fresh, VoiceNodeConfig{});
  struct FileCase {
    std::string config;
    std::string key;
    std::string error;  // "" when it loads
    bool has_key;
  };
  // Unknown keys are ignored, and the stored has_api_key is not believed: the second case says
  // true, but its key file holds only whitespace, so the flag loads as false. An empty config.json
  // is an error, unlike a missing one, and so is text after the closing brace.
  const std::vector<FileCase> cases = {
      {"{}", "", "", false},
      {R"({"threads":3,"unknown":1,"has_api_key":true})", " \n\r\n", "", false},
      {R"({"stt_provider":"openai_compatible"})", "  sk-1\n", "", true},
      {"", "", "the node's voice config is unreadable: ", false},
      {"{} x", "", "the node's voice config is unreadable: ", false},
  };
  for (const auto& c : cases) {
    write("config.json", c.config);
    write("endpoint.key", c.key);
    auto config = load_voice_config(service);
    if (c.error.empty()) {
      ASSERT_TRUE(config) << c.config << ": " << config.error().to_string();
      EXPECT_EQ(config->has_api_key, c.has_key) << c.config;
    } else {
      ASSERT_FALSE(config) << c.config;
      // rfind with position 0 can only match at the start, so this is a prefix test. The detail
      // after the colon is left open and printed on failure.
      EXPECT_EQ(config.error().to_string().rfind(c.error, 0), 0u) << config.error().to_string();
    }
  }
  // The last case left "{} x" in config.json, so this read also shows that the key loads on its
  // own while the config is unreadable. The blanks and the newline around it are trimmed.
  write("endpoint.key", "  sk-1\n");
  EXPECT_EQ(load_endpoint_key(service)->value_or(""), "sk-1");
}

TEST_F(VoiceFixture, SavingNormalisesAndKeepsTheKeyOwnerOnly) {
  int stops = 0;
  // The hook counts how often saving asks for the worker to be stopped.
  service.stop_worker = [&] { ++stops; };
  VoiceNodeConfig config;
  config.endpoint.base_url = "  https://speech.example/v1//  ";
  config.threads = 64;
  config.has_api_key = true;
  // The values saved here are all untidy on purpose; the checks below read them back both through
  // the loader and as raw files.
  ASSERT_TRUE(save_voice_config(service, config, std::string("  sk-secret \n")));
  auto saved = load_voice_config(service);
  ASSERT_TRUE(saved);
  EXPECT_EQ(saved->endpoint.base_url, "https://speech.example/v1");
  // 64 is above the limit and is brought down to 16, not refused.
  EXPECT_EQ(saved->threads, 16u);
  EXPECT_TRUE(saved->has_api_key);
  EXPECT_EQ(read("endpoint.key"), "sk-secret");
  // The file records false although true was passed in and a key exists. The true seen by the
  // loader two lines up therefore comes from endpoint.key, not from this field.
  EXPECT_NE(read("config.json").find("\"has_api_key\": false"), std::string::npos);
  EXPECT_EQ(mode_of("endpoint.key"), 0600u);
  // An empty name asks mode_of for the voice folder itself, which must be closed to other users as
  // well.
  EXPECT_EQ(mode_of(""), 0700u);
  EXPECT_EQ(stops, 1);  // 0 -> 16

  // No key: kept. Same threads: the worker keeps running.
  ASSERT_TRUE(save_voice_config(service, *saved, std::nullopt));
  // A nullopt key means "leave it alone", which differs from the blank string below.
  EXPECT_EQ(read("endpoint.key"), "sk-secret");
  EXPECT_EQ(stops, 1);
  // A blank key removes the file.
  ASSERT_TRUE(save_voice_config(service, *saved, std::string("   ")));
  EXPECT_FALSE(std::filesystem::exists(dir() / "endpoint.key"));
  EXPECT_FALSE(load_voice_config(service)->has_api_key);

  // A bad address writes nothing.
  const std::string before = read("config.json");
  // "http:/" is one slash short of the required prefix, so it gets the same message as a foreign
  // scheme. The last error is matched only up to its colon.
  for (auto [url, error] : {std::pair{"ftp://h/x", "the endpoint URL must start with http:// or https://"},
                            std::pair{"http:/", "the endpoint URL must start with http:// or https://"},
                            std::pair{"not a url", "the endpoint URL is not a valid URL: "}}) {
    VoiceNodeConfig bad;
    bad.endpoint.base_url = url;
    // A usable key goes along with each bad address, so a save that wrote the key before checking
    // the URL would leave endpoint.key behind and fail the check after the loop.
    auto refused = save_voice_config(service, bad, std::string("other"));
    ASSERT_FALSE(refused) << url;
    EXPECT_EQ(refused.error().to_string().rfind(error, 0), 0u) << refused.error().to_string();
  }
  EXPECT_EQ(read("config.json"), before);
  EXPECT_FALSE(std::filesystem::exists(dir() / "endpoint.key"));
}

TEST_F(VoiceFixture, DefaultsFollowInstalledAndRecommendedAssets) {
  // With nothing installed both pickers return an error, and readiness turns the same situation
  // into a plain false.
  EXPECT_EQ(default_stt_model(service).error().to_string(), "no speech-to-text model is installed on this node");
  EXPECT_EQ(pick_tts_voice(service, std::nullopt).error().to_string(), "no voice is installed on this node");
  EXPECT_FALSE(speech_to_text_ready(service));

  install("stt-plain");
  EXPECT_EQ(*default_stt_model(service), "stt-plain");
  EXPECT_TRUE(speech_to_text_ready(service));
  // stt-best stands after stt-plain in the catalogue, so taking the first installed entry would
  // fail here; the recommended one wins.
  install("stt-best");
  EXPECT_EQ(*default_stt_model(service), "stt-best");

  install("tts-plain");  // voices plain-en (en), plain-pt (pt)
  install("tts-best");   // voice best-en (en)
  struct VoiceCase {
    std::optional<std::string> language;
    std::string result;  // a voice id, or the error
  };
  // Only the part before '-' or '_' counts, in lower case: "EN-gb" becomes "en", which both
  // plain-en and best-en speak, and the recommended asset wins. "pt-BR" becomes "pt", which only
  // the asset that is not recommended offers. An empty string is a language nobody speaks, not the
  // same as nullopt, hence the two spaces in its error.
  const std::vector<VoiceCase> cases = {
      {std::nullopt, "best-en"},
      {"EN-gb", "best-en"},
      {"pt-BR", "plain-pt"},
      {"pt_PT", "plain-pt"},
      {"cs_CZ", "no voice for language cs is installed on this node"},
      {"", "no voice for language  is installed on this node"},
  };
  for (const auto& c : cases) {
    auto voice = pick_tts_voice(service, c.language);
    EXPECT_EQ(voice ? *voice : voice.error().to_string(), c.result) << c.language.value_or("(none)");
  }
}

TEST_F(VoiceFixture, EndpointReadinessNeedsOnlyAnAddress) {
  // An address of blanks counts as no address.
  write("config.json", R"({"stt_provider":"openai_compatible","endpoint":{"base_url":"   "}})");
  EXPECT_FALSE(speech_to_text_ready(service));
  // No model is installed and no key is written, yet the address alone is enough.
  write("config.json", R"({"stt_provider":"openai_compatible","endpoint":{"base_url":"http://h"}})");
  EXPECT_TRUE(speech_to_text_ready(service));
  // An unreadable config gives false here; the load error is not passed on.
  write("config.json", "[");
  EXPECT_FALSE(speech_to_text_ready(service));
}

TEST_F(VoiceFixture, StatusShowsEveryAssetAndTheErrorThatMatters) {
  install("stt-plain");
  auto fresh = build_voice_node_status(service, std::nullopt, "n1");
  EXPECT_TRUE(fresh.supported);
  EXPECT_EQ(fresh.node_name, "n1");
  ASSERT_EQ(fresh.assets.size(), catalogue.size());
  // The status keeps the catalogue's order: index 1 is stt-plain, index 0 the runtime, which was
  // never installed.
  EXPECT_TRUE(fresh.assets[1].installed);
  EXPECT_FALSE(fresh.assets[0].installed);
  EXPECT_FALSE(fresh.error);
  EXPECT_FALSE(fresh.installing);

  // This is valid JSON with a wrong type in one field. The whole config falls back to defaults and
  // the load error is shown beside it.
  write("config.json", R"({"threads":"many"})");
  auto broken = build_voice_node_status(service, std::nullopt, "n1");
  EXPECT_EQ(broken.config, VoiceNodeConfig{});
  ASSERT_TRUE(broken.error);
  EXPECT_EQ(broken.error->rfind("the node's voice config is unreadable: ", 0), 0u) << *broken.error;
  {
    // The install state is shared under install_mutex; the block ends before the status is built,
    // so the lock is free again by then.
    std::lock_guard lock(service.install_mutex);
    service.install.last_error = "install failed";
    service.install.progress = VoiceInstallProgress{.asset_id = "stt-best", .done_bytes = 1, .total_bytes = 2};
    service.install.queue = {"tts-best"};
  }
  auto installing = build_voice_node_status(service, std::nullopt, "n1");
  // config.json is still broken at this point, so two errors compete and the install error is the
  // one shown.
  EXPECT_EQ(installing.error, "install failed");
  ASSERT_TRUE(installing.installing);
  EXPECT_EQ(installing.installing->queued, std::vector<std::string>{"tts-best"});
}

}  // namespace
}  // namespace wendro::daemon::voice
