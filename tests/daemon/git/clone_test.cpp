// Cloning into a new folder and making it a project, against real git over a loopback
// dumb-HTTP server: the failure texts, the clone taken back when its project cannot be made,
// one clone per folder at a time, and a clone for another node forwarded there unchecked.

#include <fstream>

#include "daemon/git/worktrees/clone.hpp"
#include "protocol/project/folder_paths.hpp"
#include "protocol/server_message/files/projects.hpp"
#include "tests/daemon/git/git_fixture.hpp"
#include "tests/support/loopback_http.hpp"

namespace wendro::daemon::git::testing {
namespace {

namespace cm = client_message;
namespace sm = server_message;
using wendro::testing::LoopbackHttp;

std::string slurp(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// A peer that answers every forwarded request with one prepared reply, and keeps what it got.
struct RecordingPeer : server::PeerForwarder {
  boost::asio::awaitable<Result<std::string>> forward_to_peer(const Uuid& node, std::string request,
                                                              std::chrono::seconds timeout) override {
    to = node;
    sent = std::move(request);
    waited = timeout;
    co_return answer;
  }
  Uuid to;
  std::string sent;
  std::chrono::seconds waited{0};
  std::string answer;
};

class Clone : public GitFixture {
 protected:
  void SetUp() override {
    GitFixture::SetUp();
    init_repo();
    git({"clone", "-q", "--bare", work_.string(), (temp_ / "remote.git").string()});
    git({"update-server-info"}, temp_ / "remote.git");
    server_ = std::make_unique<LoopbackHttp>([this](const wendro::testing::HttpRequest& r) {
      std::string path = r.target.substr(0, r.target.find('?'));
      const fs::path file = temp_ / "remote.git" / path.substr(std::min<std::size_t>(path.size(), 10));
      if (!path.starts_with("/demo.git/") || path.find("..") != std::string::npos || !fs::is_regular_file(file))
        return LoopbackHttp::response(404, "Not Found", "");
      return LoopbackHttp::response(200, "OK", slurp(file));
    });
    services_.create_project = [this](NewProject p) -> boost::asio::awaitable<Result<Project>> {
      asked = p;
      if (create_fails) co_return fail("boom");
      Project made;
      made.id = Uuid::v4();
      made.name = p.name;
      made.working_dir = p.working_dir;
      co_return made;
    };
  }
  std::string url() const { return "http://127.0.0.1:" + std::to_string(server_->port()) + "/demo.git"; }
  cm::CloneProject request(std::string path) {
    cm::CloneProject r;
    r.request_id = Uuid::v4();
    r.node_id = Uuid::v4();
    r.url = url();
    r.path = std::move(path);
    return r;
  }
  ServerMessage clone(cm::CloneProject r) {
    return serve([&] { return serve_clone_project(services_, r); });
  }
  static std::string error_of(const ServerMessage& m) {
    return m.get<sm::ProjectCloneError>() ? m.get<sm::ProjectCloneError>()->message : "(no error: " + to_json(m) + ")";
  }

  std::unique_ptr<LoopbackHttp> server_;
  std::optional<NewProject> asked;
  bool create_fails = false;
};

TEST_F(Clone, ClonesAndMakesTheProjectWithTrailingSeparatorsCut) {
  auto reply = clone(request((temp_ / "c").string() + "//"));
  ASSERT_TRUE(reply.get<sm::ProjectCloned>()) << to_json(reply);
  EXPECT_TRUE(fs::exists(temp_ / "c" / "README"));
  ASSERT_TRUE(asked);
  EXPECT_EQ(asked->name, "demo");
  EXPECT_EQ(asked->working_dir, (temp_ / "c").string());
  // The folder is free again once the clone is over.
  EXPECT_TRUE(claim_clone_folder(wendro::folder_key((temp_ / "c").string())));
}

TEST_F(Clone, RefusalsAndFailuresNameTheFolderAndMaskTheAddress) {
  struct Case {
    std::string url, path, starts;
  };
  const std::string missing = "http://u:s3cret@127.0.0.1:" + std::to_string(server_->port()) + "/none.git";
  const Case cases[] = {
      {url(), "relative/c", "the folder must be an absolute path"},
      {url(), (temp_ / "a" / ".." / "c").string(), "the folder must be an absolute path"},
      {url(), work_.string(), work_.string() + " already exists"},
      {url(), (temp_ / "no" / "c").string(), "the folder above " + (temp_ / "no" / "c").string() + " does not exist"},
      {"file:///etc", (temp_ / "c").string(), "'file:///etc' is not a git URL Wendro clones"},
      {"--upload-pack=touch x", (temp_ / "c").string(), "'--upload-pack=touch x' is not a git URL Wendro clones"},
      {missing, (temp_ / "c").string(), "could not clone http://***@127.0.0.1:"},
  };
  for (const auto& c : cases) {
    auto r = request(c.path);
    r.url = c.url;
    const std::string message = error_of(clone(r));
    EXPECT_TRUE(message.starts_with(c.starts)) << message;
    EXPECT_EQ(message.find("s3cret"), std::string::npos) << message;
  }
  EXPECT_FALSE(fs::exists(temp_ / "c"));
  EXPECT_FALSE(asked);
}

TEST_F(Clone, AFolderBeingClonedAndACloneWithoutItsProjectAreRefused) {
  const fs::path target = temp_ / "c";
  {
    auto held = claim_clone_folder(wendro::folder_key(target.string()));
    ASSERT_TRUE(held);
    EXPECT_EQ(error_of(clone(request(target.string()))), target.string() + " is already being cloned");
  }
  create_fails = true;
  EXPECT_EQ(error_of(clone(request(target.string()))),
            "cloned " + target.string() + " but could not create its project (boom); the clone was removed");
  EXPECT_FALSE(fs::exists(target));
}

TEST_F(Clone, CloneForAnotherNodeIsForwardedThereOrRefusedWithoutAPeer) {
  const Uuid here = Uuid::v4();
  services_.node_id = here;
  auto r = request("not checked here");
  EXPECT_EQ(error_of(clone(r)),
            "clone for node " + r.node_id.to_string() + " reached node " + here.to_string());

  auto peer = std::make_shared<RecordingPeer>();
  Project made;
  made.id = Uuid::v4();
  peer->answer = "[" + to_json(ServerMessage::make(sm::ProjectCloned{r.request_id, r.node_id, made})) + "]";
  services_.peers = peer;
  auto forwarded = clone(r);
  ASSERT_TRUE(forwarded.get<sm::ProjectCloned>()) << to_json(forwarded);
  EXPECT_EQ(peer->to, r.node_id);
  EXPECT_EQ(peer->waited, std::chrono::seconds(620));
  EXPECT_NE(peer->sent.find("not checked here"), std::string::npos);

  peer->answer = "[]";
  EXPECT_EQ(error_of(clone(r)), "peer returned no message");
  r.node_id = here;  // this node's own clone runs here
  r.path = (temp_ / "mine").string();
  EXPECT_TRUE(clone(r).get<sm::ProjectCloned>());
}

TEST(GitErrorText, TrimmedMaskedAndCutByCharacters) {
  EXPECT_EQ(git_error_text("  \n"), "git exited with an error");
  EXPECT_EQ(git_error_text(" fatal: https://u:p@h/r.git not found\n"), "fatal: https://***@h/r.git not found");
  const std::string exact(2000, 'x');
  EXPECT_EQ(git_error_text(exact), exact);
  EXPECT_EQ(git_error_text(exact + "y"), exact + "...");
  // Characters, not bytes: 2000 two-byte characters stay whole.
  std::string wide;
  for (int i = 0; i < 2000; ++i) wide += "\xc3\xa9";
  EXPECT_EQ(git_error_text(wide), wide);
  EXPECT_EQ(git_error_text(wide + "\xc3\xa9"), wide + "...");
  EXPECT_EQ(git_error_text("line one\nline two"), "line one\nline two");
}

TEST(GitCloneEnv, NeverPromptsAndLimitsTheTransports) {
  const std::vector<std::pair<std::string, std::string>> expected = {
      {"GIT_TERMINAL_PROMPT", "0"}, {"GCM_INTERACTIVE", "never"}, {"GIT_ALLOW_PROTOCOL", "http:https:ssh"}, {"LC_ALL", "C"}};
  EXPECT_EQ(git_clone_env("http:https:ssh"), expected);
}

}  // namespace
}  // namespace wendro::daemon::git::testing
