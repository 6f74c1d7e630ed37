// The voice requests served on this node: one reply of the request's own shape each, with the
// failure inside it; the target node's routing when the node runs alone.

#include "daemon/voice/requests.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/use_future.hpp>
#include <gtest/gtest.h>

#include "protocol/client_message/agents/ssh_agents.hpp"
#include "protocol/server_message/agents/knowledge.hpp"
#include "tests/daemon/voice/voice_fixture.hpp"

namespace wendro::daemon::voice {
namespace {

namespace cm = client_message;
namespace sm = server_message;
using testing_voice::VoiceFixture;

// Sends client messages to the voice request handler and checks that failures come back inside the
// reply type belonging to the request. Most tests call handle_voice_request directly through
// serve, on the service the fixture provides; the last goes through serve_voice_request, which
// first decides which node should answer. Status replies are rebuilt after each change, so a test
// reads the effect of an install, removal or new setting from the same reply that reports its
// error.
const Uuid kListenId = *Uuid::parse("67e55044-10b1-426f-9247-bb680e5fe0c8");

class VoiceRequests : public VoiceFixture {
 protected:
  template <class P>
  ServerMessage serve(P payload) {
    return handle_voice_request(service, ClientMessage::make(std::move(payload)), std::nullopt, "node-a");
  }
  // For requests answered with a status. A reply of another type is recorded as a failure and
  // replaced by an empty status, so the caller's checks do not follow a null pointer.
  template <class P>
  VoiceNodeStatus status_of(P payload) {
    ServerMessage reply = serve(std::move(payload));
    const auto* status = reply.get<sm::VoiceStatus>();
    EXPECT_NE(status, nullptr);
    return status ? status->status : VoiceNodeStatus{};
  }
};

TEST_F(VoiceRequests, StatusOfAFreshNode) {
  auto status = status_of(cm::GetVoiceStatus{});
  EXPECT_TRUE(status.supported);
  EXPECT_EQ(status.node_name, "node-a");
  EXPECT_EQ(status.config, VoiceNodeConfig{});
  EXPECT_FALSE(status.error);
  EXPECT_FALSE(status.engine_running);
  for (const auto& a : status.assets) EXPECT_FALSE(a.installed) << a.id;
  // Asking for the status must not create the voice folder.
  EXPECT_FALSE(std::filesystem::exists(dir()));
}

TEST_F(VoiceRequests, InstallRefusesUnknownAndUncheckableAssets) {
  // The known id comes first, yet the call fails on the unknown one.
  EXPECT_EQ(status_of(cm::InstallVoiceAssets{.node_id = {}, .asset_ids = {"stt-best", "nope"}}).error,
            "unknown voice asset nope");
  // The built-in catalogue has no published digests in this build: nothing is fetched.
  VoiceService builtin(temp.path() / "builtin");
  // Calls the handler directly because serve is bound to the fixture's service, and this case
  // needs the other one.
  auto reply = handle_voice_request(builtin, ClientMessage::make(cm::InstallVoiceAssets{.node_id = {}, .asset_ids = {"piper-en-amy"}}),
                                    std::nullopt, "n");
  // Refers into reply, which therefore has to outlive the checks below.
  const auto& error = reply.get<sm::VoiceStatus>()->status.error;
  ASSERT_TRUE(error);
  EXPECT_EQ(*error, "voice asset piper-en-amy cannot be installed: this build has no checksum and size for "
                    "vits-piper-en_US-amy-medium.tar.bz2");
  std::lock_guard lock(builtin.install_mutex);
  // The refusal comes before queueing, so no work is left for an installer to pick up.
  EXPECT_TRUE(builtin.install.queue.empty());
}

TEST_F(VoiceRequests, RemovalRulesAndTheWholeFolder) {
  int stops = 0;
  service.stop_worker = [&] { ++stops; };
  install("stt-best");
  install("tts-best");
  write("endpoint.key", "k");
  {
    std::lock_guard lock(service.install_mutex);
    // Set by hand with no thread behind it, which is enough for the removal check.
    service.install.installer_running = true;
  }
  EXPECT_EQ(status_of(cm::RemoveVoiceAssets{.node_id = {}, .asset_ids = {"stt-best"}}).error,
            "wait for the running install to finish");
  EXPECT_TRUE(std::filesystem::exists(dir() / "assets/stt-best"));
  // The refusal comes before any effect: the files stay and the worker is left running.
  EXPECT_EQ(stops, 0);
  {
    std::lock_guard lock(service.install_mutex);
    service.install.installer_running = false;
    service.install.last_error = "old failure";
  }
  // The ids are handled in order up to the first unknown one, so a failed call can still have
  // removed something: stt-best goes, tts-best stays.
  auto removed = status_of(cm::RemoveVoiceAssets{.node_id = {}, .asset_ids = {"stt-best", "bogus", "tts-best"}});
  EXPECT_EQ(removed.error, "unknown voice asset bogus");
  EXPECT_FALSE(std::filesystem::exists(dir() / "assets/stt-best"));
  EXPECT_TRUE(std::filesystem::exists(dir() / "assets/tts-best"));  // after the unknown id: kept
  auto not_installed = status_of(cm::RemoveVoiceAssets{.node_id = {}, .asset_ids = {"stt-plain"}});
  EXPECT_FALSE(not_installed.error);  // nothing to remove, and the old failure is cleared
  // An empty list means everything, including the key file written above, which is why has_api_key
  // is false afterwards.
  auto all = status_of(cm::RemoveVoiceAssets{.node_id = {}, .asset_ids = {}});
  EXPECT_FALSE(all.error);
  EXPECT_FALSE(std::filesystem::exists(dir()));
  EXPECT_FALSE(all.config.has_api_key);
  // Three calls got past the running-install check, and the refused one added nothing.
  EXPECT_EQ(stops, 3);
}

TEST_F(VoiceRequests, SetConfigAnswersTheNewSettingsOrItsError) {
  auto saved = status_of(cm::SetVoiceConfig{.node_id = {}, .config = {.threads = 2}, .api_key = "k"});
  EXPECT_FALSE(saved.error);
  EXPECT_EQ(saved.config.threads, 2u);
  // The status tells whether a key is stored through a flag in the settings.
  EXPECT_TRUE(saved.config.has_api_key);
  VoiceNodeConfig bad;
  bad.endpoint.base_url = "ftp://x";
  auto refused = status_of(cm::SetVoiceConfig{.node_id = {}, .config = bad, .api_key = {}});
  EXPECT_EQ(refused.error, "the endpoint URL must start with http:// or https://");
  // The refused settings carried the default thread count; still seeing 2 shows that none of them
  // were saved.
  EXPECT_EQ(refused.config.threads, 2u);
}

TEST_F(VoiceRequests, ListenAndSpeakFailInsideTheirOwnReplies) {
  // Sends one piece of audio and returns the error text, or "(none)". Ids and empty results are
  // checked here for every call, since a failed listen must still name the request it answers.
  auto listen = [&](std::optional<std::string> model, std::size_t bytes) {
    cm::VoiceListen r;
    r.request_id = "r1";
    r.listen_id = kListenId;
    r.model_id = std::move(model);
    r.pcm.bytes.assign(bytes, 0);
    auto reply = serve(r);
    const auto* heard = reply.get<sm::VoiceHeard>();
    EXPECT_NE(heard, nullptr);
    // The explicit std::string keeps both returns of the same type, which a lambda without a
    // declared return type requires.
    if (!heard) return std::string("(no voice_heard)");
    EXPECT_EQ(heard->request_id, "r1");
    EXPECT_EQ(heard->listen_id, kListenId);
    EXPECT_TRUE(heard->heard.texts.empty());
    EXPECT_FALSE(heard->heard.speaking);
    return heard->error.value_or("(none)");
  };
  EXPECT_EQ(listen(std::nullopt, 10), "no speech-to-text model is installed on this node");
  // 1048577 bytes, one above the limit. No engine is installed either, so this text shows that the
  // size is checked first.
  EXPECT_EQ(listen("m", (1 << 20) + 1), "audio chunk is too large");
  EXPECT_EQ(listen("m", 10), "the speech engine is not installed on this node");

  // Returns the error, or the sample rate as text on success, so one string comparison covers both
  // outcomes.
  auto speak = [&](std::string text) {
    cm::VoiceSpeak r;
    r.request_id = "s1";
    r.text = std::move(text);
    auto reply = serve(r);
    const auto* spoken = reply.get<sm::VoiceSpoken>();
    EXPECT_NE(spoken, nullptr);
    if (!spoken) return std::string("(no voice_spoken)");
    EXPECT_EQ(spoken->request_id, "s1");
    // A failed reply must carry no half-made audio: rate 0 and no samples.
    if (spoken->error) {
      EXPECT_EQ(spoken->sample_rate, 0u);
      EXPECT_TRUE(spoken->pcm.bytes.empty());
    }
    return spoken->error.value_or(std::to_string(spoken->sample_rate));
  };
  EXPECT_EQ(speak("  \n"), "24000");  // nothing to say: no provider is asked
  EXPECT_EQ(speak(std::string(2001, 'a')), "text is too long to speak in one piece");
  std::string two_thousand_scalars;
  // Each round adds one character of two bytes, 4000 bytes in all. The limit of 2000 counts
  // characters, so this text passes it and fails at the next check, the missing voice.
  for (int i = 0; i < 2000; ++i) two_thousand_scalars += "\xc3\xa9";
  EXPECT_EQ(speak(two_thousand_scalars), "no voice is installed on this node");
  // With a voice in place the same request gets one step further and stops at the missing engine.
  install("tts-best");
  EXPECT_EQ(speak("hello"), "the speech engine is not installed on this node");
}

TEST_F(VoiceRequests, ANamedNodeOfALoneNodeIsUnreachable) {
  auto services = std::make_shared<VoiceServices>();
  // The service belongs to the fixture, so the shared pointer gets a deleter that does nothing;
  // the default one would delete an object it does not own.
  services->service = std::shared_ptr<VoiceService>(&service, [](VoiceService*) {});
  services->node_name = [] { return std::string("node-a"); };
  const Uuid other = *Uuid::parse("123e4567-e89b-12d3-a456-426614174000");
  boost::asio::io_context io;
  auto run = [&](ClientMessage request) {
    // The coroutine makes progress while io.run() runs and the future receives its result, so
    // get() below returns without blocking.
    auto f = boost::asio::co_spawn(io, serve_voice_request(services, std::move(request)), boost::asio::use_future);
    io.run();
    // A finished run leaves the context stopped, and without this the next request would never
    // start.
    io.restart();
    return f.get();
  };
  auto status = run(ClientMessage::make(cm::GetVoiceStatus{.node_id = other}));
  const auto& s = status.get<sm::VoiceStatus>()->status;
  EXPECT_EQ(s.error, "node unreachable: not in a cluster");
  EXPECT_EQ(s.node_id, other);
  // This node cannot learn the other's name, so the id stands in for it and the reply still says
  // which node was meant.
  EXPECT_EQ(s.node_name, other.to_string());
  EXPECT_FALSE(s.supported);

  cm::VoiceSpeak speak;
  speak.request_id = "s2";
  speak.node_id = other;
  speak.text = "hi";
  auto spoken = run(ClientMessage::make(speak));
  // The same failure arrives in the reply type for speaking, not as a status.
  EXPECT_EQ(spoken.get<sm::VoiceSpoken>()->error, "node unreachable: not in a cluster");
  // No node named: served here.
  auto here = run(ClientMessage::make(cm::GetVoiceStatus{}));
  EXPECT_TRUE(here.get<sm::VoiceStatus>()->status.supported);
}

}  // namespace
}  // namespace wendro::daemon::voice
