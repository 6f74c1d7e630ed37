// The voice asset installer against a loopback HTTPS release host: a whole install, and each
// way a download or its check fails, with what the status then shows and what stays on disk.

#include "daemon/voice/installer.hpp"

#include <unistd.h>

#include <fstream>
#include <map>
#include <mutex>
#include <sstream>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "tests/util/platform/temp_dir.hpp"
#include "tests/util/tls/loopback_tls_server.hpp"
#include "util/crypto/hash.hpp"

namespace wendro::daemon::voice {
namespace {

namespace fs = std::filesystem;
using platform::testing::TempDir;
using wendro::voice::AssetEngine;
using wendro::voice::VoiceAsset;

// Runs queue_voice_install against a local HTTPS host and checks the files and the install state
// it leaves. The fixture packs one real archive, serves it as both runtime and model, and builds a
// catalogue whose addresses, digests and sizes match the served bytes; a test then swaps a reply
// to make a download fail. Queueing starts an installer thread, so a test calls settle before it
// looks at the results. The state in service->install is shared with that thread and guarded by
// install_mutex.
std::string slurp(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// Serves both the catalogue entries and the expected checksum message, so the two agree on the
// form of the digest.
std::string digest(const std::string& bytes) { return crypto::sha256_hex(crypto::as_bytes(bytes)); }

// The release host: a path's reply, set by the test (a body for 200, or the whole raw reply).
class ReleaseHost {
 public:
  // The certificate is issued for the address that url() puts into links; a client that checks the
  // host name would refuse any other.
  ReleaseHost() : cert_(tls::testing::self_signed_for("IP:127.0.0.1")), server_(cert_, [this](const std::string& head) {
    return answer(head);
  }) {}
  std::string url(const std::string& path) const { return fmt::format("https://127.0.0.1:{}{}", server_.port(), path); }
  const std::string& certificate() const { return cert_.certificate; }
  // Wraps the bytes in a 200 reply whose length is counted from them, so the declared and the sent
  // size agree. Replies with a wrong or missing length go through raw.
  void body(const std::string& path, const std::string& bytes) {
    raw(path, fmt::format("HTTP/1.1 200 OK\r\nContent-Length: {}\r\nConnection: close\r\n\r\n{}", bytes.size(), bytes));
  }
  // Replaces an earlier reply for the same path, which lets a test change what the host serves
  // between two installs.
  void raw(const std::string& path, std::string reply) {
    std::lock_guard lock(mutex_);
    replies_[path] = std::move(reply);
  }

 private:
  // Takes the path from between the first two spaces of the request: in "GET /rel/a HTTP/1.1"
  // start is 4 and the next space is at 10, which gives the six characters "/rel/a".
  std::string answer(const std::string& head) {
    const auto start = head.find(' ') + 1;
    const std::string path = head.substr(start, head.find(' ', start) - start);
    std::lock_guard lock(mutex_);
    auto it = replies_.find(path);
    // SLOW is a marker, not a reply to send. The wait happens with the mutex held, so other
    // requests and calls to raw wait as well.
    if (it != replies_.end() && it->second == "SLOW") {
      ::sleep(5);
      return "HTTP/1.1 500 Internal Server Error\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";
    }
    if (it != replies_.end()) return it->second;
    return "HTTP/1.1 404 Not Found\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";
  }
  tls::testing::PemPair cert_;
  std::mutex mutex_;
  std::map<std::string, std::string> replies_;
  // Declared last so that it is built after the certificate, mutex and map its handler needs, and
  // destroyed before them.
  tls::testing::LoopbackTlsServer server_;
};

class VoiceInstall : public ::testing::Test {
 protected:
  // The order matters: the archive must exist before it can be served, and its digest and size
  // must be known before the catalogue is built.
  VoiceInstall() {
    std::ofstream(temp / "ca.pem") << host.certificate();
    // A bzip2 tar of top/lib/libfake.so, made by the system's tar.
    fs::create_directories(temp / "src/top/lib");
    // The unnamed stream closes at the end of this statement, so the file is complete when tar
    // reads it.
    std::ofstream(temp / "src/top/lib/libfake.so") << "fake library";
    const std::string cmd = fmt::format("cd '{}' && tar -cjf '{}' top", (temp / "src").string(), (temp / "rt.tar.bz2").string());
    // A fatal ASSERT cannot be used in a constructor, so a failed tar is recorded and the setup
    // goes on.
    EXPECT_EQ(std::system(cmd.c_str()), 0);
    archive_bytes = slurp(temp / "rt.tar.bz2");
    host.body("/rel/rt.tar.bz2", archive_bytes);
    host.body("/rel/silero_vad.onnx", "vad model");
    host.body("/rel/model.tar.bz2", archive_bytes);
    // The last value of a file entry tells whether it is an archive to unpack. The 9 is the length
    // of "vad model".
    catalogue = {
        asset("runtime", "Speech engine", VoiceAssetKind::Runtime,
              {{host.url("/rel/rt.tar.bz2"), digest(archive_bytes), archive_bytes.size(), true},
               {host.url("/rel/silero_vad.onnx"), digest("vad model"), 9, false}}),
        asset("stt-model", "Test model", VoiceAssetKind::Stt,
              {{host.url("/rel/model.tar.bz2"), digest(archive_bytes), archive_bytes.size(), true}}),
    };
    service = std::make_unique<VoiceService>(temp / "voice", catalogue);
    service->download_client = installer_http_config();
    // The host signs its own certificate, so the client is given that certificate as its
    // authority; otherwise the TLS check would fail.
    service->download_client.ca_file = (temp / "ca.pem").string();
    service->stop_worker = [this] { ++stops; };
  }

  static VoiceAsset asset(std::string id, std::string label, VoiceAssetKind kind, std::vector<wendro::voice::AssetFile> files) {
    return {.engine = AssetEngine::Toolkit, .prefix = std::nullopt, .id = std::move(id), .label = std::move(label),
            .languages = {}, .note = "", .files = std::move(files), .voices = {}, .recommended = true, .kind = kind};
  }

  // Waits for the installer thread to end and gives the last error.
  std::optional<std::string> settle() {
    // Looks up to 1000 times with 10 ms between, about ten seconds. The lock is released before
    // each sleep so that the installer can take it and finish.
    for (int i = 0; i < 1000; ++i) {
      {
        std::lock_guard lock(service->install_mutex);
        if (!service->install.installer_running) return service->install.last_error;
      }
      ::usleep(10'000);
    }
    ADD_FAILURE() << "the installer did not finish";
    return std::nullopt;
  }
  // With the error code a missing folder gives an empty list instead of an exception, so "no
  // folder" and "empty folder" both count as nothing left behind.
  std::vector<std::string> downloads() const {
    std::vector<std::string> names;
    std::error_code ec;
    for (const auto& e : fs::directory_iterator(temp / "voice/downloads", ec)) names.push_back(e.path().filename());
    return names;
  }

  TempDir temp;
  ReleaseHost host;
  std::string archive_bytes;
  std::vector<VoiceAsset> catalogue;
  std::unique_ptr<VoiceService> service;
  int stops = 0;
};

TEST_F(VoiceInstall, TheRuntimeComesFirstAndAWholeInstallLands) {
  // Names the model alone, and twice. The runtime is added ahead of it and the repeat is dropped,
  // so two installs run and the worker is stopped twice.
  ASSERT_TRUE(queue_voice_install(*service, {"stt-model", "stt-model"}));
  EXPECT_EQ(settle(), std::nullopt);
  EXPECT_TRUE(wendro::voice::voice_asset_installed(service->dir(), catalogue[0]));
  EXPECT_TRUE(wendro::voice::voice_asset_installed(service->dir(), catalogue[1]));
  EXPECT_EQ(slurp(wendro::voice::runtime_lib_dir(service->dir()) / "libfake.so"), "fake library");
  EXPECT_EQ(slurp(wendro::voice::vad_model_path(service->dir())), "vad model");
  EXPECT_TRUE(downloads().empty());
  EXPECT_EQ(stops, 2);  // after each install
  {
    std::lock_guard lock(service->install_mutex);
    EXPECT_FALSE(service->install.progress);
    EXPECT_TRUE(service->install.queue.empty());
  }
  // Already installed: nothing queued, no installer started, the last error cleared.
  service->install.last_error = "old";
  ASSERT_TRUE(queue_voice_install(*service, {"stt-model"}));
  EXPECT_FALSE(service->install.installer_running);
  EXPECT_FALSE(service->install.last_error);
  // One unknown id fails the whole call, even beside a known one.
  EXPECT_EQ(queue_voice_install(*service, {"stt-model", "nope"}).error().to_string(), "unknown voice asset nope");
}

TEST_F(VoiceInstall, QueuedWorkWhileAnInstallerRunsIsAddedOnce) {
  {
    std::lock_guard lock(service->install_mutex);
    service->install.installer_running = true;  // as if one ran: the call only queues
    // Marks the runtime as the asset in progress, so asking for it again below must not queue it.
    service->install.progress = VoiceInstallProgress{.asset_id = "runtime"};
  }
  ASSERT_TRUE(queue_voice_install(*service, {"stt-model", "runtime", "stt-model"}));
  ASSERT_TRUE(queue_voice_install(*service, {"stt-model"}));
  std::lock_guard lock(service->install_mutex);
  EXPECT_EQ(std::vector<std::string>(service->install.queue.begin(), service->install.queue.end()),
            std::vector<std::string>{"stt-model"});
  // The progress shown to clients carries its own copy of the queue, which must follow each
  // addition.
  EXPECT_EQ(service->install.progress->queued, std::vector<std::string>{"stt-model"});
  // No thread exists that would clear the flag set by hand above.
  service->install.installer_running = false;
}

TEST_F(VoiceInstall, EachDownloadFailureEndsTheInstallerWithItsText) {
  // The archive's size depends on the tar that made it, so the expected text is built at run time.
  const std::string n = std::to_string(archive_bytes.size());
  struct FailCase {
    std::string reply;  // the raw reply for rt.tar.bz2; "" when missing (404)
    std::string error;
  };
  // The second case sends one byte more than the catalogue allows. The third gives no length, so
  // closing the connection ends the body after 10 bytes. The fourth must be refused for its
  // scheme, before port 1 is tried.
  const std::vector<FailCase> cases = {
      {"", "Speech engine: download of rt.tar.bz2 answered 404 Not Found"},
      {fmt::format("HTTP/1.1 200 OK\r\nContent-Length: {}\r\nConnection: close\r\n\r\n{}x",
                   archive_bytes.size() + 1, archive_bytes),
       "Speech engine: rt.tar.bz2 is larger than expected"},
      {fmt::format("HTTP/1.1 200 OK\r\nConnection: close\r\n\r\n{}", archive_bytes.substr(0, 10)),
       "Speech engine: rt.tar.bz2 ended early (10 of " + n + " bytes)"},
      {"HTTP/1.1 302 Found\r\nLocation: http://127.0.0.1:1/rt.tar.bz2\r\nContent-Length: 0\r\nConnection: close\r\n\r\n",
       "Speech engine: redirect to http://127.0.0.1:1/rt.tar.bz2 not followed: only https is"},
  };
  for (const auto& c : cases) {
    if (c.reply.empty()) host.raw("/rel/rt.tar.bz2", "HTTP/1.1 404 Not Found\r\nContent-Length: 0\r\nConnection: close\r\n\r\n");
    else host.raw("/rel/rt.tar.bz2", c.reply);
    // The failed runtime stays uninstalled, so every round queues it again ahead of the model and
    // meets the new reply.
    ASSERT_TRUE(queue_voice_install(*service, {"stt-model"}));
    // The fallback text turns a missing error into a readable mismatch.
    EXPECT_EQ(settle().value_or("(none)"), c.error);
    EXPECT_TRUE(downloads().empty()) << c.error;  // no partial file is left
    std::lock_guard lock(service->install_mutex);
    EXPECT_TRUE(service->install.queue.empty());  // the model behind the runtime is dropped
    EXPECT_FALSE(service->install.progress);
  }
  // The worker is stopped after a finished install, and none finished in these rounds.
  EXPECT_EQ(stops, 0);
  EXPECT_FALSE(fs::exists(wendro::voice::asset_dir(service->dir(), "stt-model")));
}

TEST_F(VoiceInstall, ADigestMismatchKeepsTheEarlierInstallAndNoDownloads) {
  ASSERT_TRUE(queue_voice_install(*service, {"stt-model"}));
  ASSERT_EQ(settle(), std::nullopt);
  // The host now serves other bytes of the same size for the runtime's archive.
  std::string other = archive_bytes;
  // Flips one bit of the last byte. The size stays right, so the checksum is what has to catch the
  // change.
  other.back() ^= 1;
  host.body("/rel/rt.tar.bz2", other);
  ASSERT_TRUE(wendro::voice::remove_voice_asset(service->dir(), "stt-model"));
  // Reinstall the runtime: remove its marker so it counts as not installed, keep its files.
  fs::remove(wendro::voice::asset_dir(service->dir(), "runtime") / ".installed");
  ASSERT_TRUE(queue_voice_install(*service, {"runtime"}));
  EXPECT_EQ(settle().value_or("(none)"),
            fmt::format("Speech engine: rt.tar.bz2 failed its checksum (expected {}, got {})", digest(archive_bytes),
                        digest(other)));
  // The earlier library survives, so the installed files must not be touched until the new
  // download has passed its check.
  EXPECT_EQ(slurp(wendro::voice::runtime_lib_dir(service->dir()) / "libfake.so"), "fake library");
  EXPECT_TRUE(downloads().empty());
}

TEST_F(VoiceInstall, ADownloadUnderWayDoesNotHoldTheServiceOpen) {
  host.raw("/rel/rt.tar.bz2", "SLOW");  // the host answers only after five seconds
  ASSERT_TRUE(queue_voice_install(*service, {"runtime"}));
  ::usleep(300'000);
  // After the 0.3 seconds slept above, the host still needs about 4.7 to answer. Waiting for it
  // would break the limit of 4, so passing means the download was given up.
  const auto before = std::chrono::steady_clock::now();
  service.reset();  // joins the installer, which abandons its download
  EXPECT_LT(std::chrono::steady_clock::now() - before, std::chrono::seconds(4));
}

}  // namespace
}  // namespace wendro::daemon::voice
