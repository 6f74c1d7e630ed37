// A real daemon installed in a folder of its own, a release service on loopback serving
// releases signed with the test key, and the client's paths to them: the HTTP route through
// curl, the chunked download over the WebSocket, and the node's self-update, with the faults
// an update meets (the server closing mid-download, a truncated build, a digest that does not
// match, a full disk, the daemon killed between stage and swap, a new build that never
// answers). After each the node runs a verified executable, says why, and updates next time.

#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <csignal>
#include <fstream>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "tests/daemon/startup/client_session/ws_client.hpp"
#include "tests/daemon/startup/daemon_process.hpp"
#include "tests/fixtures/release_server/release_signing.hpp"
#include "tests/support/eventually.hpp"
#include "tests/support/file_text.hpp"
#include "tests/support/process_group.hpp"
#include "tests/support/process_scan.hpp"
#include "tests/support/program_run.hpp"
#include "util/chunked/frames.hpp"
#include "util/chunked/reassembly.hpp"
#include "util/base64.hpp"
#include "util/crypto/hash.hpp"
#include "util/json/parser.hpp"
#include "util/version.hpp"

namespace wendro::daemon::process_test {
namespace {

using testing::WsClient;
using update::ArtifactKind;

// The token is pasted in unescaped, so it has to stay free of quotes and backslashes for this to
// remain valid JSON.
const std::string kAuth = R"({"type":"auth","token":")" + kToken + R"(","client_name":"update test"})";
const std::string kPlatform = "linux-x64";
const std::string kV(kVersion);

// Gives an empty string for a file that cannot be opened, so a missing file and an empty one look
// alike to callers. Binary mode matters because the results are compared byte for byte with
// executables.
std::string read(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}
std::string sha(std::string_view bytes) {
  return crypto::sha256_hex(crypto::ByteView(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()));
}

class UpdateLive : public DaemonProcess {
 protected:
  // The base SetUp runs first because every path here hangs off root_. An ASSERT that fails in
  // this method ends it at once, and TearDown still runs, so the fields TearDown reads have usable
  // defaults.
  void SetUp() override {
    DaemonProcess::SetUp();
    install_ = root_ / "install";
    release_ = root_ / "release";
    fs::create_directories(release_);
    fs::create_directories(install_);
    ::chmod(root_.c_str(), 0755);
    ::chmod(install_.c_str(), 0755);
    // Held in memory as the one reference copy: it is installed, published, damaged on purpose in
    // the fault cases, and compared with what is on disk afterwards.
    daemon_bytes_ = read(kDaemon);
    cli_bytes_ = read(fs::path(WENDRO_TEST_BINARY_DIR) / ".." / "client" / "wendro");
    ASSERT_FALSE(daemon_bytes_.empty());
    const fs::path port_file = root_ / "release.port";
    server_ = test_support::start_isolated({.program = fs::path(WENDRO_TEST_BINARY_DIR) / "fixtures" / "release_server",
                                            .argv = {"release_server", release_.string(), port_file.string()},
                                            .env = test_support::environment_with({}),
                                            .stderr_file = root_ / "release.stderr"});
    // The server reports the port it listens on through this file, so the manifest URL cannot be
    // built until the file exists.
    ASSERT_TRUE(test_support::eventually([&] { return fs::exists(port_file); }, std::chrono::seconds(20)));
    manifest_url_ = fmt::format("http://127.0.0.1:{}/manifest.json", std::stoi(read(port_file)));
  }
  void TearDown() override {
    // An update ends with a daemon this fixture did not start, so its pid is not in children_.
    // Searching for the config path finds those as well.
    for (pid_t pid : test_support::processes_naming(config_.string())) ::kill(pid, SIGKILL);
    if (server_ > 0) test_support::end_group(server_);
    DaemonProcess::TearDown();
    // MNT_DETACH takes the mount out of the tree even while something still holds a file on it,
    // where a plain unmount would fail as busy.
    if (tmpfs_) ::umount2(install_.c_str(), MNT_DETACH);
  }

  // Tests run a copy in install_ because an update replaces the executable it was started from;
  // kDaemon itself is left alone.
  void install_daemon() {
    testing::write_file(install_ / "wendrod", daemon_bytes_);
    ::chmod((install_ / "wendrod").c_str(), 0755);
  }
  // Needs install_daemon() first. `n` picks the stderr file, and wait_for_log(n) reads the same
  // one, so a second start in a test takes a new number to keep its messages apart. The 4000 ms
  // answer limit set here is the figure the rollback test expects in the log.
  pid_t start_installed(int n, std::vector<std::string> extra_env = {}) {
    std::vector<std::string> env = {"HOME=" + root_.string(), "XDG_DATA_HOME=" + (root_ / "xdg-data").string(),
                                    "XDG_CONFIG_HOME=" + (root_ / "xdg-config").string(), "NO_COLOR=1",
                                    "WENDRO_LOG=info", "WENDRO_SWAP_ANSWER_LIMIT_MS=4000"};
    env.insert(env.end(), extra_env.begin(), extra_env.end());
    pid_t pid = test_support::start_isolated({.program = install_ / "wendrod",
                                              .argv = {"wendrod", "--config", config_.string()},
                                              .env = test_support::environment_with(env),
                                              .stderr_file = stderr_of(n)});
    children_.push_back(pid);
    return pid;
  }
  // The signed release: this build's daemon (or other bytes) and client at `version`.
  void publish(std::string version, std::optional<std::string> daemon = std::nullopt) {
    // The same bytes go to the file and into the signed entry, so a fresh release is consistent.
    // The fault cases call this first and then overwrite `wendrod`, which leaves a correctly
    // signed manifest describing other bytes. The daemon's file name carries no version, so each
    // publish replaces the last one.
    std::string d = daemon.value_or(daemon_bytes_);
    testing::write_file(release_ / "wendrod", d);
    testing::write_file(release_ / ("wendro-" + version), cli_bytes_);
    testing::write_manifest(release_, version,
                            {testing::signed_artifact(ArtifactKind::daemon, kPlatform, "wendrod", d, version),
                             testing::signed_artifact(ArtifactKind::cli, kPlatform, "wendro-" + version, cli_bytes_, version)});
  }
  // Reads the auth_result off the link before returning, so the next message a caller waits for
  // belongs to its own request. A connection ends with the daemon it was made to; after a
  // replacement a test needs a new one.
  std::unique_ptr<WsClient> admin() {
    auto c = std::make_unique<WsClient>(port_);
    EXPECT_TRUE(c->connected());
    c->send_text(kAuth);
    EXPECT_TRUE(c->next_of_type("auth_result"));
    return c;
  }
  // The default is a refusal with no text, which is what update() returns when no acknowledgement
  // arrives in time.
  struct Ack {
    bool ok = false;
    std::string message;
  };
  // Blocks until the node acknowledges, which covers the download and staging; the restart comes
  // after a positive answer. A caller that has to act during the download must send the request
  // itself.
  Ack update(WsClient& c, bool refresh = false) {
    c.send_text(fmt::format(R"({{"type":"daemon_self_update_from_url","manifest_url":"{}","token":null,"refresh_artifacts":{}}})",
                            manifest_url_, refresh));
    auto text = c.next_of_type("daemon_update_ack", std::chrono::seconds(60));
    if (!text) return {};
    auto v = json::parse(*text);
    return {v->find("ok")->as_bool(), v->find("message")->as_string()};
  }
  // The daemons of this test now running.
  std::vector<pid_t> daemons() { return test_support::processes_naming(config_.string()); }
  // The node's own `update_in_progress` in its status.
  bool updating(WsClient& c) {
    c.send_text(R"({"type":"cluster_status"})");
    auto text = c.next_of_type("cluster_status");
    if (!text) return false;
    auto v = json::parse(*text);
    return v && v->find("cluster")->find("update_in_progress")->as_bool();
  }
  // Whatever the status, a response counts; only a failed exchange is a no.
  bool answers() { return request(port_, http::verb::get, "/identify").has_value(); }
  // Waits until one daemon other than `old` answers; its pid.
  pid_t wait_for_replacement(pid_t old) {
    pid_t found = -1;
    // Exactly one process must remain, so neither the old daemon lingering beside the new one nor
    // a moment with none at all is accepted. On timeout the result is -1, which also differs from
    // `old`: a caller's EXPECT_NE would pass, and it is this expectation that reports the failure.
    EXPECT_TRUE(test_support::eventually(
        [&] {
          auto now = daemons();
          if (now.size() != 1 || now[0] == old || !answers()) return false;
          found = now[0];
          return true;
        },
        std::chrono::seconds(90)))
        << slurp(stderr_of(0));
    return found;
  }

  fs::path install_, release_;
  std::string daemon_bytes_, cli_bytes_, manifest_url_;
  // Stays -1 until the server starts, so TearDown has no group to end if SetUp stopped early.
  pid_t server_ = -1;
  // True only once a mount on install_ has succeeded; TearDown unmounts on the strength of it.
  bool tmpfs_ = false;
};

TEST_F(UpdateLive, TheHttpRouteServesOnlyAVerifiedBuildAndResumes) {
  install_daemon();
  std::string build(1000, '\0');
  // Values run 0 to 252 and repeat. Byte 0 is 0 and byte 100 is 100, so a range served from the
  // wrong start would not match the expected body.
  for (std::size_t i = 0; i < build.size(); ++i) build[i] = static_cast<char>(i % 253);
  auto entry = testing::signed_artifact(ArtifactKind::cli, kPlatform, "wendro-" + kV, build, kV);
  // Signed before write_artifact_json below, since the record holds the entry as it stands at that
  // moment.
  testing::sign(entry);
  const fs::path slot = install_ / "clients" / "cli" / kPlatform;
  // The build and its `.release.json` record are put straight into the slot, in place of an
  // update, and before the daemon starts.
  testing::write_file(slot / entry.filename, build);
  testing::write_file(slot / (entry.filename + ".release.json"), update::write_artifact_json(entry, true));
  start_installed(0);
  ASSERT_TRUE(wait_for_log(0, "listening")) << slurp(stderr_of(0));
  const std::string base = fmt::format("http://127.0.0.1:{}", port_);
  // `-D -` sends the headers to standard output and `-o` sends the body to a file, so the returned
  // text is the headers and each call overwrites the previous body. Without `-f` curl exits 0 on a
  // 4xx as well; the status check here covers only the exchange itself.
  auto curl = [&](std::vector<std::string> extra, std::string path) {
    std::vector<std::string> argv = {"curl", "-sS", "-D", "-", "-o", (root_ / "body").string()};
    argv.insert(argv.end(), extra.begin(), extra.end());
    argv.push_back(base + path);
    auto run = test_support::run_program(argv);
    EXPECT_EQ(run.status, 0) << run.output;
    // Header names in one case, whichever the server wrote.
    std::string out = run.output;
    // The cast to unsigned char is required: tolower is undefined for negative values other than
    // EOF. The status line is lowered too, hence `http/1.1` in the expectations.
    for (auto& ch : out) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
    return out;
  };
  const std::string auth = "authorization: Bearer " + kToken;
  // An open-ended range from 100 over 1000 bytes ends at index 999, which makes 900 bytes.
  auto head = curl({"-H", auth, "-r", "100-"}, "/clients/cli/linux-x64");
  EXPECT_NE(head.find("http/1.1 206"), std::string::npos) << head;
  EXPECT_NE(head.find("content-range: bytes 100-999/1000"), std::string::npos) << head;
  EXPECT_NE(head.find("content-length: 900"), std::string::npos) << head;
  EXPECT_EQ(read(root_ / "body"), build.substr(100));
  head = curl({"-H", auth}, "/clients/cli/linux-x64");
  EXPECT_NE(head.find("http/1.1 200"), std::string::npos) << head;
  EXPECT_EQ(read(root_ / "body"), build);
  // Kinds are matched by case. The body is read from the file and not lowered, so the refusal
  // shows the kind as it was sent.
  head = curl({"-H", auth}, "/clients/CLI/linux-x64");
  EXPECT_NE(head.find("http/1.1 400"), std::string::npos) << head;
  EXPECT_EQ(read(root_ / "body"), "unknown kind: CLI");
  // The path is the one that has just succeeded, so the missing header alone accounts for the 401.
  head = curl({}, "/clients/cli/linux-x64");
  EXPECT_NE(head.find("http/1.1 401"), std::string::npos) << head;
  head = curl({"-H", auth}, "/clients/cli/solaris");
  EXPECT_NE(head.find("http/1.1 404"), std::string::npos) << head;

  // One byte changed: refused by both paths.
  build[500] ^= 1;
  // Byte 500 goes from 247 to 246 and the length stays 1000, so the size cannot give the change
  // away. The daemon has already served this file, so the refusal also shows that an earlier
  // success does not carry over to changed bytes.
  testing::write_file(slot / entry.filename, build);
  head = curl({"-H", auth}, "/clients/cli/linux-x64");
  EXPECT_NE(head.find("http/1.1 404"), std::string::npos) << head;
  EXPECT_EQ(read(root_ / "body"), "no verified artifact staged");
  auto c = admin();
  c->send_text(R"({"type":"list_client_artifacts"})");
  auto list = c->next_of_type("client_artifact_list");
  ASSERT_TRUE(list);
  // A build that fails verification is left out of the list altogether, not listed with a mark.
  EXPECT_NE(list->find(R"("entries":[])"), std::string::npos) << *list;
}

// A transfer cut short (curl's own time limit at a slow rate) is taken up with `-C -` from the
// bytes curl kept: the resumed response starts there and the joined file is the signed build.
TEST_F(UpdateLive, AnInterruptedHttpDownloadResumesFromWhatTheClientKept) {
  install_daemon();
  // 8 MiB against roughly 128 KiB transferred in 2 seconds at 64K per second: the time limit falls
  // far from the end of the file.
  std::string build(8u << 20, '\0');
  for (std::size_t i = 0; i < build.size(); ++i) build[i] = static_cast<char>((i * 131) % 256);
  auto entry = testing::signed_artifact(ArtifactKind::cli, kPlatform, "wendro-" + kV, build, kV);
  testing::sign(entry);
  const fs::path slot = install_ / "clients" / "cli" / kPlatform;
  testing::write_file(slot / entry.filename, build);
  testing::write_file(slot / (entry.filename + ".release.json"), update::write_artifact_json(entry, true));
  start_installed(0);
  ASSERT_TRUE(wait_for_log(0, "listening")) << slurp(stderr_of(0));
  const std::string url = fmt::format("http://127.0.0.1:{}/clients/cli/linux-x64", port_);
  const std::string auth = "authorization: Bearer " + kToken;
  const fs::path body = root_ / "resumed";
  auto cut = test_support::run_program({"curl", "-sS", "-H", auth, "--limit-rate", "64K", "-m", "2", "-o", body.string(), url});
  EXPECT_EQ(cut.status, 28) << cut.output;  // curl's time limit
  const std::uint64_t kept = fs::exists(body) ? fs::file_size(body) : 0;
  // Both bounds are needed for a real resume. With 0 bytes kept curl would make an ordinary
  // request from the start, and with the whole file there would be nothing left to ask for.
  ASSERT_GT(kept, 0u);
  ASSERT_LT(kept, build.size());
  // `-C -` takes the offset from the size of the output file and appends to it, so `-o` must name
  // the same file as the interrupted run.
  auto resumed = test_support::run_program({"curl", "-sS", "-D", "-", "-H", auth, "-C", "-", "-o", body.string(), url});
  ASSERT_EQ(resumed.status, 0) << resumed.output;
  std::string head = resumed.output;
  for (auto& ch : head) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
  EXPECT_NE(head.find("http/1.1 206"), std::string::npos) << head;
  // If curl kept 131072 bytes, the range reads 131072-8388607/8388608 and the length is 8257536.
  EXPECT_NE(head.find(fmt::format("content-range: bytes {}-{}/{}", kept, build.size() - 1, build.size())), std::string::npos)
      << head;
  EXPECT_NE(head.find(fmt::format("content-length: {}", build.size() - kept)), std::string::npos) << head;
  // A bare comparison, so a mismatch does not print two 8 MiB strings.
  EXPECT_TRUE(read(body) == build);
}

TEST_F(UpdateLive, AChunkedDownloadOverTheClientLinkReassemblesToTheSignedDigest) {
  install_daemon();
  std::string build(1u << 20, '\0');
  for (std::size_t i = 0; i < build.size(); ++i) build[i] = static_cast<char>((i * 31) % 256);
  auto entry = testing::signed_artifact(ArtifactKind::cli, kPlatform, "wendro-" + kV, build, kV);
  testing::sign(entry);
  const fs::path slot = install_ / "clients" / "cli" / kPlatform;
  testing::write_file(slot / entry.filename, build);
  testing::write_file(slot / (entry.filename + ".release.json"), update::write_artifact_json(entry, true));
  start_installed(0);
  ASSERT_TRUE(wait_for_log(0, "listening")) << slurp(stderr_of(0));
  auto c = admin();
  c->send_text(R"({"type":"list_client_artifacts"})");
  auto list = c->next_of_type("client_artifact_list");
  ASSERT_TRUE(list && list->find(entry.sha256) != std::string::npos) << list.value_or("");
  c->send_text(R"({"type":"download_client_artifact","kind":"cli","platform":"linux-x64"})");
  // There are two layers of pieces. Binary frames are joined by the assembler into one JSON
  // message, whose end the frame's `last` marks; each such message carries a base64 piece of the
  // build, and the message's own `last` ends the download.
  chunked::ChunkAssembler assembler;
  std::string joined;
  bool last = false;
  while (!last) {
    // Frames that do not decode, unfinished messages and messages of other types are passed over;
    // the loop still ends, because 30 seconds without an event fails the test.
    auto e = c->next(std::chrono::seconds(30));
    ASSERT_TRUE(e) << "the download stopped at " << joined.size();
    std::string text;
    if (e->kind == testing::WsEvent::Kind::binary) {
      auto frame = chunked::decode_chunk_frame(e->data);
      if (!frame) continue;
      auto pushed = assembler.add_chunk(frame->stream_id, frame->last, frame->piece);
      auto* whole = std::get_if<chunked::ChunkComplete>(&pushed);
      if (!whole) continue;
      text = whole->bytes;
    } else if (e->kind == testing::WsEvent::Kind::text) {
      text = e->data;
    } else {
      continue;
    }
    auto v = json::parse(text);
    if (!v || v->find("type")->as_string() != "client_artifact_chunk") continue;
    // Offsets count decoded bytes, so each must equal what has been joined so far. A gap, a repeat
    // or a swapped pair fails at the piece concerned and not only at the final digest. Each piece
    // also names the digest of the whole build.
    EXPECT_EQ(v->find("offset")->as_unsigned(), joined.size());
    EXPECT_EQ(v->find("sha256")->as_string(), entry.sha256);
    auto raw = base64::decode(v->find("data")->as_string());
    joined.append(raw->begin(), raw->end());
    last = v->find("last")->as_bool();
  }
  EXPECT_EQ(sha(joined), entry.sha256);
}

TEST_F(UpdateLive, FaultsLeaveTheNodeOnAVerifiedBuildAndTheNextUpdateWorks) {
  install_daemon();
  // This process has to outlive every fault below; the pid is compared after each one.
  const pid_t first = start_installed(0);
  ASSERT_TRUE(wait_for_log(0, "listening")) << slurp(stderr_of(0));
  auto c = admin();
  // `arrange` runs just before its update and starts from what the previous case left in the
  // release folder.
  struct Fault {
    std::string name;
    std::function<void()> arrange;
    std::string reason;
  };
  // Order matters: the second case creates `wendrod.cut` and the third removes it, so a case put
  // between them would meet a closing server as well.
  std::vector<Fault> faults = {
      {"an older release", [&] { publish("1.0.0"); }, "refusing to install daemon v1.0.0: older than the running v" + kV},
      {"the server closes mid-download", [&] { publish(kV); testing::write_file(release_ / "wendrod.cut", ""); },
       "daemon binary download failed"},
      {"a truncated executable",
       [&] {
         publish(kV);
         fs::remove(release_ / "wendrod.cut");
         // The manifest still promises the full build, so a body half as long counts as a failed
         // download.
         testing::write_file(release_ / "wendrod", daemon_bytes_.substr(0, daemon_bytes_.size() / 2));
       },
       "daemon binary download failed"},
      {"a digest mismatch",
       [&] {
         publish(kV);
         std::string changed = daemon_bytes_;
         // One bit flipped with the length unchanged lets the download run to its end, so the
         // refusal comes from the digest and not from the transfer.
         changed[changed.size() / 2] ^= 0x40;
         testing::write_file(release_ / "wendrod", changed);
       },
       "sha256"},
  };
  for (const auto& f : faults) {
    f.arrange();
    auto ack = update(*c);
    EXPECT_FALSE(ack.ok) << f.name << ": " << ack.message;
    EXPECT_NE(ack.message.find(f.reason), std::string::npos) << f.name << ": " << ack.message;
    EXPECT_TRUE(wait_for_log(0, "remote self-update failed; the running daemon stays")) << f.name;
    EXPECT_EQ(read(install_ / "wendrod"), daemon_bytes_) << f.name;
    EXPECT_FALSE(fs::exists(install_ / "wendrod.new")) << f.name;
    EXPECT_EQ(daemons(), std::vector<pid_t>{first}) << f.name;
    EXPECT_TRUE(answers()) << f.name;
    EXPECT_FALSE(updating(*c)) << f.name;
  }

  publish(kV);
  // The other builds of the release: one is staged into its slot, one the server does not have.
  {
    auto m = update::read_manifest_json(read(release_ / "manifest.json"));
    ASSERT_TRUE(m);
    const std::string deb = "a desktop package";
    testing::write_file(release_ / "wendro.deb", deb);
    m->artifacts.push_back(testing::signed_artifact(ArtifactKind::app_installer, "linux-x64-deb", "wendro.deb", deb, kV));
    // Listed in the manifest, but no such file is written to the release folder. Its download
    // fails, and the update below has to report that as a warning and still succeed.
    m->artifacts.push_back(testing::signed_artifact(ArtifactKind::android_apk, "android-arm64", "wendro.apk", "gone", kV));
    testing::write_manifest(release_, kV, m->artifacts);
  }
  // The cluster update of a node that runs alone, already at the release: nothing to do.
  c->send_text(R"({"type":"cluster_self_update_from_url","manifest_url":")" + manifest_url_ +
               R"(","token":null,"refresh_artifacts":false,"node_ids":null})");
  // The cluster request is acknowledged with the same message type as the single-node one.
  auto cluster = c->next_of_type("daemon_update_ack");
  ASSERT_TRUE(cluster);
  EXPECT_NE(cluster->find("All nodes already run the signed release for their platform (newest v" + kV + ")."),
            std::string::npos)
      << *cluster;
  // The release has the version already running. Unlike the cluster request above, the direct one
  // installs it again; only an older version is refused. The refresh flag brings in the two extra
  // builds.
  auto ack = update(*c, true);
  EXPECT_TRUE(ack.ok) << ack.message;
  // Start and end are checked apart because the text between them is the download error for
  // wendro.apk.
  EXPECT_TRUE(ack.message.starts_with("Daemon and CLI v" + kV + " staged from " + manifest_url_ + " (warnings: wendro.apk: "))
      << ack.message;
  EXPECT_TRUE(ack.message.ends_with(") - restarting shortly.")) << ack.message;
  EXPECT_EQ(read(install_ / "clients" / "app" / "linux-x64-deb" / "wendro.deb"), "a desktop package");
  // Old and new executables are the same bytes, so the changed pid is the evidence that a swap
  // took place.
  const pid_t second = wait_for_replacement(first);
  EXPECT_NE(second, first);
  EXPECT_EQ(sha(read(install_ / "wendrod")), sha(daemon_bytes_));
  EXPECT_FALSE(fs::exists(install_ / "wendrod.old"));
  // The co-located client came from the verified staged build.
  EXPECT_TRUE(test_support::eventually([&] { return read(install_ / "wendro") == cli_bytes_; }, std::chrono::seconds(30)));
}

TEST_F(UpdateLive, ANewBuildThatNeverAnswersIsRolledBack) {
  install_daemon();
  const pid_t first = start_installed(0);
  ASSERT_TRUE(wait_for_log(0, "listening")) << slurp(stderr_of(0));
  auto c = admin();
  // The script is signed like any other build, so verification passes and the acknowledgement is
  // positive. It then sleeps well past the 4000 ms limit without opening a port.
  publish(kV, "#!/bin/sh\nexec sleep 60\n");
  auto ack = update(*c);
  EXPECT_TRUE(ack.ok) << ack.message;
  EXPECT_TRUE(wait_for_log(0, "update not installed; restarting the previous executable", std::chrono::seconds(60)))
      << slurp(stderr_of(0));
  EXPECT_TRUE(wait_for_log(0, "did not answer /identify within 4000 ms"));
  // Rolling back starts the previous executable as a new process: the pid changes while the bytes
  // on disk are the old ones.
  const pid_t second = wait_for_replacement(first);
  EXPECT_NE(second, first);
  EXPECT_EQ(read(install_ / "wendrod"), daemon_bytes_);
  EXPECT_TRUE(test_support::processes_naming("exec sleep 60").empty());
  // The restored node updates again.
  publish(kV);
  // `c` was connected to the first daemon, which is gone.
  auto again = admin();
  EXPECT_TRUE(update(*again).ok);
  EXPECT_NE(wait_for_replacement(second), second);
}

TEST_F(UpdateLive, AKillBetweenStageAndSwapLeavesTheOldBuildAndTheNextUpdateWorks) {
  install_daemon();
  const pid_t first = start_installed(0);
  ASSERT_TRUE(wait_for_log(0, "listening")) << slurp(stderr_of(0));
  auto c = admin();
  publish(kV);
  // A baseline, so that the true value awaited below can only come from the update.
  EXPECT_FALSE(updating(*c));
  // The download is held half way: the node says it is updating.
  testing::write_file(release_ / "wendrod.hold", "");
  // Sent directly because update() would sit waiting for an acknowledgement that cannot come while
  // the download is held.
  c->send_text(fmt::format(R"({{"type":"daemon_self_update_from_url","manifest_url":"{}","token":null,"refresh_artifacts":false}})",
                           manifest_url_));
  EXPECT_TRUE(test_support::eventually([&] { return updating(*c); }, std::chrono::seconds(30)));
  fs::remove(release_ / "wendrod.hold");
  // The kill has to land after staging and before the swap, and this log line marks that gap.
  // SIGKILL cannot be caught, so the daemon gets no chance to tidy up.
  ASSERT_TRUE(wait_for_log(0, "remote self-update: staged"));
  ::kill(first, SIGKILL);
  wait_exit(first);
  EXPECT_EQ(read(install_ / "wendrod"), daemon_bytes_);
  c.reset();
  // Number 1 gives this run its own log; in log 0 the first daemon's "listening" would satisfy the
  // wait at once.
  const pid_t again = start_installed(1);
  ASSERT_TRUE(wait_for_log(1, "listening")) << slurp(stderr_of(1));
  // Checked as soon as the daemon listens, so the leftover has to be removed during startup.
  EXPECT_FALSE(fs::exists(install_ / "wendrod.new"));
  EXPECT_TRUE(wait_for_log(1, "removed a staged daemon left by an interrupted update"));
  auto c2 = admin();
  auto ack = update(*c2);
  EXPECT_TRUE(ack.ok) << ack.message;
  std::vector<pid_t> now;
  // The same condition as wait_for_replacement, but a failure prints log 1, where this daemon
  // writes.
  EXPECT_TRUE(test_support::eventually(
      [&] {
        now = daemons();
        return now.size() == 1 && now[0] != again && answers();
      },
      std::chrono::seconds(90)))
      << slurp(stderr_of(1));
}

TEST_F(UpdateLive, AFullDiskRefusesTheStageAndRoomLetsItThrough) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to mount a small tmpfs";
  // Room for the installed daemon plus 64 KiB. A 10000000-byte daemon gets 10065536 bytes, so a
  // second copy of it cannot fit.
  const std::string size = std::to_string(daemon_bytes_.size() + 65536);
  // Must come before install_daemon(), since a mount hides whatever the directory held.
  if (::mount("tmpfs", install_.c_str(), "tmpfs", 0, ("size=" + size + ",mode=0755").c_str()) != 0)
    GTEST_SKIP() << "cannot mount a tmpfs here: " << std::strerror(errno);
  tmpfs_ = true;
  install_daemon();
  const pid_t first = start_installed(0);
  ASSERT_TRUE(wait_for_log(0, "listening")) << slurp(stderr_of(0));
  auto c = admin();
  publish(kV);
  auto ack = update(*c);
  EXPECT_FALSE(ack.ok);
  EXPECT_NE(ack.message.find("No space left on device"), std::string::npos) << ack.message;
  // The partial file has to go, or it would keep the little space that is left.
  EXPECT_FALSE(fs::exists(install_ / "wendrod.new"));
  EXPECT_EQ(daemons(), std::vector<pid_t>{first});
  const std::string bigger = std::to_string(4 * daemon_bytes_.size() + 4 * cli_bytes_.size() + (1 << 20));
  // A remount changes the size limit and keeps the contents, so the daemon goes on running from
  // the same files. The retry uses the same process, connection and release; only the space
  // differs.
  ASSERT_EQ(::mount("tmpfs", install_.c_str(), "tmpfs", MS_REMOUNT, ("size=" + bigger).c_str()), 0) << std::strerror(errno);
  ack = update(*c);
  EXPECT_TRUE(ack.ok) << ack.message;
  EXPECT_NE(wait_for_replacement(first), first);
}

}  // namespace
}  // namespace wendro::daemon::process_test
