// The daemon's voice worker client against the real worker mode of wendrod with the stand-in
// toolkit: speaking and listening through it, one worker for concurrent first requests, a
// worker that dies mid-request, a late reply, and stopping.

#include "daemon/voice/worker_client.hpp"

#include <signal.h>

#include <cstdlib>
#include <future>

#include <gtest/gtest.h>

#include "daemon/voice/listen_speak.hpp"
#include "daemon/voice/service.hpp"
#include "tests/util/platform/temp_dir.hpp"
#include "tests/voice/installed_voice.hpp"
#include "voice/worker/protocol.hpp"

namespace wendro::daemon::voice {
namespace {

namespace fs = std::filesystem;
namespace cm = client_message;
using namespace wendro::voice::testing_voice;

const fs::path kDaemon = fs::path(WENDRO_TEST_BINARY_DIR) / ".." / "daemon" / "wendrod";

// The built-in catalogue with every file carrying the stand-in digest, as the worker sees it
// with WENDRO_TEST_VOICE_PINNED set.
const std::vector<wendro::voice::VoiceAsset>& pinned_catalogue() {
  // Built once, on a copy, so the built-in catalogue in this process keeps its own digests.
  static const auto pinned = [] {
    std::vector<wendro::voice::VoiceAsset> c(wendro::voice::voice_catalogue().begin(), wendro::voice::voice_catalogue().end());
    for (auto& a : c)
      for (auto& f : a.files) {
        f.sha256 = kStandInDigest;
        // A size of 0 becomes 1; other sizes are kept.
        f.size = f.size ? f.size : 1;
      }
    return c;
  }();
  return pinned;
}

class VoiceWorkerClient : public ::testing::Test {
 protected:
  platform::testing::TempDir temp;
  std::unique_ptr<VoiceService> service;

  void SetUp() override {
    // A fatal failure here makes the test framework skip the test body, while TearDown still runs;
    // resetting the empty service pointer is harmless.
    ASSERT_TRUE(fs::exists(fake_runtime_build() / "libsherpa-onnx-c-api.so")) << "build the fake_speech_runtime fixtures";
    const auto& catalogue = pinned_catalogue();  // this process's own catalogue stays unpinned
    ::setenv("WENDRO_TEST_VOICE_PINNED", "1", 1);  // the worker inherits it
    install_test_voice(temp / "voice");
    service = std::make_unique<VoiceService>(temp / "voice", catalogue);
    service->worker.program = kDaemon;
  }
  void TearDown() override {
    // The service goes first, while the variable is still set and the temporary folder still
    // exists.
    service.reset();
    ::unsetenv("WENDRO_TEST_VOICE_PINNED");
  }
  Result<SpokenAudio> speak(std::string text) {
    cm::VoiceSpeak r;
    r.request_id = "s";
    r.voice_id = "piper-en-amy";
    r.text = std::move(text);
    return speak_voice_text(*service, r);
  }
  pid_t worker_pid() {
    // The client pointer is shared with the service's own threads, so it is read under the worker
    // mutex. 0 stands for no worker.
    std::lock_guard lock(service->worker.mutex);
    return service->worker.client ? service->worker.client->pid() : 0;
  }
};

TEST_F(VoiceWorkerClient, SpeakingAndListeningGoThroughOneWorker) {
  // Building the service starts no process; the first request does.
  EXPECT_FALSE(service->engine_running);
  auto spoken = speak("  hello ");
  ASSERT_TRUE(spoken) << spoken.error().to_string();
  EXPECT_EQ(spoken->sample_rate, 16000u);
  // The blanks are trimmed, leaving 5 characters. Each gives 800 samples of 2 bytes, so 8000
  // bytes.
  EXPECT_EQ(spoken->pcm.size(), 5u * 800 * 2);
  EXPECT_TRUE(service->engine_running);
  const pid_t first = worker_pid();

  cm::VoiceListen chunk;
  chunk.listen_id = Uuid::v4();
  // 32000 bytes are 16000 samples of 16 bits.
  chunk.pcm.bytes.assign(32000, 0);  // one second without detection: the default recogniser
  chunk.end = true;
  auto heard = listen_voice_chunk(*service, chunk);
  ASSERT_TRUE(heard) << heard.error().to_string();
  ASSERT_EQ(heard->texts.size(), 1u);
  // 0.3 s at 16000 samples per second is 4800, so 16000 + 2 * 4800 = 25600.
  EXPECT_EQ(heard->texts[0], "25600 samples");  // 16000 and 0.3 s of silence either side
  // The same pid shows that listening reused the process speaking had started.
  EXPECT_EQ(worker_pid(), first);

  stop_voice_worker(*service);
  EXPECT_FALSE(service->engine_running);
  EXPECT_EQ(worker_pid(), 0);
}

TEST_F(VoiceWorkerClient, ConcurrentFirstRequestsStartOneWorker) {
  // launch::async forces two threads. With the default policy both calls could be deferred and run
  // one after the other inside get(), and nothing would race.
  auto a = std::async(std::launch::async, [&] { return ensure_voice_worker(*service); });
  auto b = std::async(std::launch::async, [&] { return ensure_voice_worker(*service); });
  auto first = a.get(), second = b.get();
  ASSERT_TRUE(first && second);
  // Both callers must hold the very same client object, not merely two working ones.
  EXPECT_EQ(first->get(), second->get());
}

TEST_F(VoiceWorkerClient, AWorkerThatDiesMidRequestFailsItAndTheNextRequestStartsANewOne) {
  // Starts the worker beforehand, so the crash hits a running process whose pid is known.
  ASSERT_TRUE(speak("warm up"));
  const pid_t first = worker_pid();
  auto crashed = speak("crash-now");
  ASSERT_FALSE(crashed);
  EXPECT_EQ(crashed.error().to_string(), "the voice engine exited while handling the request");
  auto again = speak("hello");
  ASSERT_TRUE(again) << again.error().to_string();
  EXPECT_EQ(again->pcm.size(), 5u * 800 * 2);
  // A different pid shows that the request was served by a new process.
  EXPECT_NE(worker_pid(), first);
}

TEST_F(VoiceWorkerClient, ALateReplyIsDroppedAndAStoppedClientRefuses) {
  auto client = ensure_voice_worker(*service);
  ASSERT_TRUE(client);
  // The limit runs out before the engine answers, but the client stays in use, so the answer to
  // this call is still on its way.
  auto slow = (*client)->voice_worker_call(WorkerOp{WorkerOp::Speak{"piper-en-amy", "slow-now", 1.0f}}, std::chrono::seconds(1));
  ASSERT_FALSE(slow);
  EXPECT_EQ(slow.error().to_string(), "the voice engine did not answer within 1s");
  // The slow reply arrives while this one waits; each caller gets its own.
  auto next = (*client)->voice_worker_call(WorkerOp{WorkerOp::Speak{"piper-en-amy", "ab", 1.0f}}, std::chrono::seconds(30));
  ASSERT_TRUE(next) << next.error().to_string();
  const auto* spoken = std::get_if<WorkerResult::Spoken>(&next->v);
  ASSERT_TRUE(spoken);
  // Two characters at 800 samples each: the length shows that this is the answer to "ab", not the
  // late one.
  EXPECT_EQ(wendro::voice::decode_samples(spoken->pcm)->size(), 2u * 800);

  stop_voice_worker(*service);
  // The test still holds the client after the service has let go of it, so the call has to fail by
  // itself with an error and not wait out its 5 seconds.
  auto refused = (*client)->voice_worker_call(WorkerOp{WorkerOp::Speak{"piper-en-amy", "ab", 1.0f}}, std::chrono::seconds(5));
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().to_string(), "the voice engine stopped");
}

TEST_F(VoiceWorkerClient, AWorkerThatExitedIsClearedByTheIdleWatcher) {
  // Shortened before the first request starts a worker, so the watcher notices the death quickly.
  service->worker.idle_tick = std::chrono::milliseconds(50);
  ASSERT_TRUE(speak("hi"));
  ASSERT_TRUE(service->engine_running);
  ::kill(worker_pid(), SIGKILL);
  // No request is made while waiting, so only the watcher can clear the dead worker. The deadline
  // keeps a failure from hanging the test.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (service->engine_running && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  EXPECT_FALSE(service->engine_running);
  EXPECT_EQ(worker_pid(), 0);
  ASSERT_TRUE(speak("hi")) << "the next request starts a new worker";
}

TEST_F(VoiceWorkerClient, NoInstalledRuntimeStartsNothing) {
  // Only the marker is removed; the runtime's other files stay, and it still counts as not
  // installed.
  fs::remove(temp / "voice" / "assets" / "runtime" / ".installed");
  auto spoken = speak("hello");
  ASSERT_FALSE(spoken);
  EXPECT_EQ(spoken.error().to_string(), "the speech engine is not installed on this node");
  EXPECT_FALSE(service->engine_running);
}

}  // namespace
}  // namespace wendro::daemon::voice
