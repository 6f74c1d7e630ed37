// Git on a project that another node of the cluster serves goes to that node, waits as long as
// git may run there, and answers the request's own error when the node gives no answer; a
// project of this node (or of none) is served here.

#include "daemon/git/handlers.hpp"
#include "daemon/server/dispatch/forward/forwarded_service.hpp"
#include "protocol/client_message/files/files.hpp"
#include "protocol/server_message/files/git.hpp"
#include "tests/daemon/git/git_fixture.hpp"

namespace wendro::daemon::git::testing {
namespace {

namespace cm = client_message;
namespace sm = server_message;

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
  std::string answer = "[]";
};

class GitForwarding : public GitFixture {
 protected:
  void SetUp() override {
    GitFixture::SetUp();
    init_repo();
    services_.node_id = here_;
    services_.peers = peer_;
    services_.find_project_folder = [this](const Uuid& id) -> std::optional<ProjectFolder> {
      if (id != project_) return std::nullopt;
      return ProjectFolder{work_.string(), std::nullopt, serving_};
    };
    add_git_handlers(table_, std::make_shared<const GitServices>(services_));
  }
  std::vector<std::string> ask(ClientMessage request) {
    const auto* handler = table_.find(request.kind);
    EXPECT_TRUE(handler);
    return serve([&] { return server::collect_handler_replies(*handler, request); });
  }

  Uuid here_ = Uuid::v4(), there_ = Uuid::v4();
  std::optional<Uuid> serving_ = there_;
  std::shared_ptr<RecordingPeer> peer_ = std::make_shared<RecordingPeer>();
  server::HandlerTable table_;
};

TEST_F(GitForwarding, AnotherNodesProjectIsServedThere) {
  cm::GitStatus status;
  status.project_id = project_;
  const std::string answered = to_json(ServerMessage::make(sm::GitError{project_, std::nullopt, "from there"}));
  peer_->answer = "[" + answered + "]";
  auto replies = ask(ClientMessage::make(status));
  ASSERT_EQ(replies.size(), 1u);
  EXPECT_NE(replies[0].find("from there"), std::string::npos) << replies[0];
  EXPECT_EQ(peer_->to, there_);
  EXPECT_EQ(peer_->waited, std::chrono::seconds(620));
  EXPECT_NE(peer_->sent.find("git_status"), std::string::npos);

  // No answer: the request's own error reply.
  peer_->answer = "[]";
  cm::GitCommit commit;
  commit.project_id = project_;
  commit.message = "m";
  replies = ask(ClientMessage::make(commit));
  ASSERT_EQ(replies.size(), 1u);
  auto reply = read_server_message(replies[0]);
  ASSERT_TRUE(reply && reply->get<sm::GitActionError>()) << replies[0];
  EXPECT_EQ(reply->get<sm::GitActionError>()->action, GitAction::Commit);
  EXPECT_EQ(reply->get<sm::GitActionError>()->message, "peer returned no message");
}

TEST_F(GitForwarding, ThisNodesProjectAndAnUnpinnedOneAreServedHere) {
  for (std::optional<Uuid> node : {std::optional(here_), std::optional<Uuid>()}) {
    serving_ = node;
    peer_->sent.clear();
    cm::ListWorktrees list{project_};
    auto replies = ask(ClientMessage::make(list));
    ASSERT_EQ(replies.size(), 1u);
    EXPECT_NE(replies[0].find("\"worktree_list\""), std::string::npos) << replies[0];
    EXPECT_TRUE(peer_->sent.empty());
  }
}

}  // namespace
}  // namespace wendro::daemon::git::testing
