// The notes sync against an S3-compatible server we did not write (npm s3rver: its paths, XML
// listings and key encodings): one node pushes, another pulls, deletions follow, and the
// uploads after edits, for keys with non-ASCII letters, spaces, "+" and "%".

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "daemon/config/daemon_config.hpp"
#include "daemon/notes_sync/pull.hpp"
#include "daemon/notes_sync/push.hpp"
#include "daemon/notes_sync/uploads.hpp"
#include "tests/daemon/notes_sync/sync_fixture.hpp"

namespace wendro::notes_sync::testing {
namespace {

// s3rver on a free loopback port, stopped by closing its input.
class S3rverPeer {
 public:
  explicit S3rverPeer(const fs::path& folder) {
    const fs::path script = fs::path(WENDRO_TEST_SOURCE_DIR) / "peers" / "s3rver_server.js";
    int in[2], out[2];
    if (::pipe(in) != 0 || ::pipe(out) != 0) return;
    pid_ = ::fork();
    if (pid_ == 0) {
      ::dup2(in[0], 0);
      ::dup2(out[1], 1);
      ::close(in[1]);
      ::close(out[0]);
      ::execlp("node", "node", script.c_str(), folder.c_str(), "b", static_cast<char*>(nullptr));
      ::_exit(127);
    }
    ::close(in[0]);
    ::close(out[1]);
    input_ = in[1];
    std::string line;
    char c;
    while (::read(out[0], &c, 1) == 1 && c != '\n') line.push_back(c);
    ::close(out[0]);
    if (line.starts_with("listening ")) port_ = std::stoi(line.substr(10));
  }
  ~S3rverPeer() {
    if (input_ >= 0) ::close(input_);
    if (pid_ <= 0) return;
    for (int i = 0; i < 100; ++i) {
      if (::waitpid(pid_, nullptr, WNOHANG) == pid_) return;
      ::usleep(20'000);
    }
    ::kill(pid_, SIGKILL);
    ::waitpid(pid_, nullptr, 0);
  }
  int port() const { return port_; }

 private:
  pid_t pid_ = -1;
  int input_ = -1;
  int port_ = 0;
};

class NotesS3rver : public SyncTest {
 protected:
  void SetUp() override {
    SyncTest::SetUp();
    const fs::path modules = fs::path(WENDRO_TEST_SOURCE_DIR) / "peers" / "node_modules" / "s3rver";
    // The outside server is the point of the test: a missing one fails it rather than passing it.
    ASSERT_EQ(std::system("command -v node > /dev/null 2>&1"), 0) << "node is not installed: run scripts/install-deps.sh";
    ASSERT_TRUE(fs::exists(modules)) << "the npm s3rver package is not installed: run scripts/install-deps.sh";
    fs::create_directories(tmp / "s3rver");
    peer_ = std::make_unique<S3rverPeer>(tmp / "s3rver");
    ASSERT_GT(peer_->port(), 0) << "s3rver did not start";
    vault.endpoint = "http://127.0.0.1:" + std::to_string(peer_->port());
    vault.access_key = "S3RVER";
    vault.secret_key = "S3RVER";
    other = vault;
    other.local_dir = (tmp / "other").string();
  }
  void TearDown() override {
    peer_.reset();
    SyncTest::TearDown();
  }
  std::string read_other(const std::string& rel) const { return slurp(tmp / "other" / fs::path(rel)); }

  config::VaultSection other;  // the same vault kept in another folder, as another node would

 private:
  std::unique_ptr<S3rverPeer> peer_;
};

TEST_F(NotesS3rver, NotesGoThroughTheBucketBothWays) {
  write_local("Práce/plan.md", "plan");
  write_local("a b+c.md", "spaces and plus");
  write_local("100%.md", "percent");
  write_local("d/x.md", "x");
  auto pushed = push_vault(vault);
  ASSERT_TRUE(pushed) << pushed.error().to_string();
  EXPECT_EQ(*pushed, 4u);
  ASSERT_EQ(push_vault(vault).value(), 0u);

  auto pulled = pull_vault(other);
  ASSERT_TRUE(pulled) << pulled.error().to_string();
  EXPECT_EQ(*pulled, 4u);
  EXPECT_EQ(read_other("Práce/plan.md"), "plan");
  EXPECT_EQ(read_other("a b+c.md"), "spaces and plus");
  EXPECT_EQ(read_other("100%.md"), "percent");

  // An edit uploaded at once, a folder's objects deleted at once, and a local deletion pushed.
  write_local("a b+c.md", "edited");
  config::DaemonConfig c;
  c.vaults.push_back(vault);
  config::SharedConfig shared(std::move(c));
  push_note(shared, "v1", vault_dir() / "a b+c.md");
  fs::remove_all(vault_dir() / "d");
  delete_note_objects(shared, "v1", vault_dir() / "d");
  fs::remove(vault_dir() / "100%.md");
  ASSERT_TRUE(push_vault(vault));
  EXPECT_EQ(logs->count("notes: S3 push failed") + logs->count("notes: S3 delete failed"), 0u) << logs->all();

  fs::path other_note = tmp / "other" / "a b+c.md";
  fs::last_write_time(other_note, fs::last_write_time(other_note) - std::chrono::hours(1));
  pulled = pull_vault(other);
  ASSERT_TRUE(pulled) << pulled.error().to_string();
  EXPECT_EQ(read_other("a b+c.md"), "edited");
  EXPECT_FALSE(fs::exists(tmp / "other" / "d"));
  EXPECT_FALSE(fs::exists(tmp / "other" / "100%.md"));
  EXPECT_TRUE(fs::exists(tmp / "other" / "Práce" / "plan.md"));
}

// s3rver 3.7.1 reads the Authorization header but does not recompute version 4 signatures
// (the awscli test checks our signer's form against botocore's): an unknown key is what it refuses.
TEST_F(NotesS3rver, AnUnknownAccessKeyIsRefusedByTheServer) {
  vault.access_key = "NOT-S3RVER";
  auto pulled = pull_vault(vault);
  ASSERT_FALSE(pulled);
  EXPECT_TRUE(pulled.error().to_string().starts_with("S3 list failed")) << pulled.error().to_string();
  EXPECT_NE(pulled.error().to_string().find("InvalidAccessKeyId"), std::string::npos) << pulled.error().to_string();
}

}  // namespace
}  // namespace wendro::notes_sync::testing
