// Repositories whose own configuration names programs: none of them runs when the daemon
// serves git on the project (a marker file the program would write stays absent), and paths
// that climb out of the project are refused before git runs.

#include <sys/stat.h>

#include <fstream>

#include <gtest/gtest.h>

#include "daemon/git/git_actions.hpp"
#include "daemon/git/git_status.hpp"
#include "protocol/rec/rec.hpp"
#include "protocol/server_message/git.hpp"
#include "tests/daemon/git/git_fixture.hpp"

namespace wendro::daemon::git::testing {
namespace {

namespace sm = server_message;
namespace cm = client_message;

class HostileRepos : public GitFixture {
 public:
  void SetUp() override {
    GitFixture::SetUp();
    init_repo();
    // The program every hostile setting names: it leaves the marker behind.
    std::ofstream(script_) << "#!/bin/sh\ntouch '" << marker_.string() << "'\ncat\n";
    ::chmod(script_.c_str(), 0755);
  }
  bool marker_written() const { return fs::exists(marker_); }

  fs::path marker_ = temp_ / "marker";
  fs::path script_ = temp_ / "evil.sh";
};

struct HostileCase {
  const char* name;
  std::function<void(HostileRepos&)> arrange;
  enum class Request { status, stage, commit, diff, pull, push } request;
};

TEST_F(HostileRepos, NoConfiguredProgramRuns) {
  const std::string s = script_.string();
  const std::vector<HostileCase> cases = {
      {"core.fsmonitor", [&](HostileRepos& t) { t.git({"config", "core.fsmonitor", s}); }, HostileCase::Request::status},
      {"core.hooksPath",
       [&](HostileRepos& t) {
         fs::create_directories(t.temp_ / "hooks");
         fs::copy_file(t.script_, t.temp_ / "hooks" / "pre-commit", fs::copy_options::overwrite_existing);
         t.git({"config", "core.hooksPath", (t.temp_ / "hooks").string()});
       },
       HostileCase::Request::commit},
      {"hook in .git/hooks",
       [&](HostileRepos& t) {
         fs::copy_file(t.script_, t.work_ / ".git" / "hooks" / "pre-commit", fs::copy_options::overwrite_existing);
       },
       HostileCase::Request::commit},
      {"core.sshCommand",
       [&](HostileRepos& t) {
         t.git({"config", "core.sshCommand", s});
         t.git({"remote", "add", "origin", "ssh://git@127.0.0.1:1/x.git"});
       },
       HostileCase::Request::pull},
      {"ext:: transport allowed by the repository",
       [&](HostileRepos& t) {
         t.git({"config", "protocol.ext.allow", "always"});
         t.git({"remote", "add", "origin", "ext::" + s});
       },
       HostileCase::Request::push},
      {"diff.external",
       [&](HostileRepos& t) {
         t.git({"config", "diff.external", s});
         t.write("README", "changed\n");
       },
       HostileCase::Request::diff},
      {"clean filter",
       [&](HostileRepos& t) {
         t.write(".gitattributes", "*.txt filter=evil\n");
         t.git({"config", "filter.evil.clean", s});
         t.git({"config", "filter.evil.required", "true"});
         t.write("a.txt", "a\n");
       },
       HostileCase::Request::stage},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(work_);
    fs::remove(marker_);
    fs::create_directories(work_);
    init_repo();
    c.arrange(*this);
    // The requests are made outside the coroutine: GCC 12 cannot keep a braced list in one.
    cm::GitStatus status;
    status.project_id = project_;
    cm::GitStage stage;
    stage.project_id = project_;
    stage.paths.push_back("a.txt");
    cm::GitDiff diff;
    diff.project_id = project_;
    diff.path = "README";
    cm::GitPull pull;
    pull.project_id = project_;
    cm::GitPush push;
    push.project_id = project_;
    cm::GitCommit commit;
    commit.project_id = project_;
    commit.message = "second";
    if (c.request == HostileCase::Request::commit) {
      write("b.txt", "b\n");
      git({"add", "b.txt"});
      fs::remove(marker_);  // the test's own git ran the hook; the daemon's must not
    }
    auto reply = serve([&]() -> boost::asio::awaitable<ServerMessage> {
      switch (c.request) {
        case HostileCase::Request::status: co_return co_await serve_git_status(services_, status);
        case HostileCase::Request::stage: co_return co_await serve_git_stage(services_, stage);
        case HostileCase::Request::diff: co_return co_await serve_git_diff(services_, diff);
        case HostileCase::Request::pull: co_return co_await serve_git_pull(services_, pull);
        case HostileCase::Request::push: co_return co_await serve_git_push(services_, push);
        case HostileCase::Request::commit: break;
      }
      co_return co_await serve_git_commit(services_, commit);
    });
    EXPECT_FALSE(marker_written()) << to_json(reply);
  }
}

TEST_F(HostileRepos, PathsThatClimbOutAreRefusedBeforeGitRuns) {
  fs::create_directories(temp_ / "outside");
  fs::create_directory_symlink(temp_ / "outside", work_ / "link");
  for (const std::string repo : {"../outside", "link", "/etc"}) {
    cm::GitStatus status;
    status.project_id = project_;
    status.repo = repo;
    auto reply = serve([&]() { return serve_git_status(services_, status); });
    const auto* e = reply.get<sm::GitError>();
    ASSERT_TRUE(e) << repo;
    EXPECT_EQ(e->message, "repository folder " + repo + " is outside the project");
  }
  cm::GitStage stage;
  stage.project_id = project_;
  stage.paths = {"ok.txt", "../x"};
  auto staged = serve([&]() { return serve_git_stage(services_, stage); });
  ASSERT_TRUE(staged.get<sm::GitActionError>());
  EXPECT_EQ(staged.get<sm::GitActionError>()->message, "path escapes project root");
  cm::GitDiff request;
  request.project_id = project_;
  request.path = "../../etc/passwd";
  auto diff = serve([&]() { return serve_git_diff(services_, request); });
  ASSERT_TRUE(diff.get<sm::GitError>());
  EXPECT_EQ(diff.get<sm::GitError>()->message, "path escapes project root");
}

}  // namespace
}  // namespace wendro::daemon::git::testing
