// Git on a project as a user walks it, through `wendro` against a real daemon and real git: a
// workspace on a clone of a bare repository, status, diff, stage, commit and push; reference
// operations and log pages; a worktree made, listed and removed; a clone over HTTP whose
// password never lands on disk or in the log; and, as root, git run as the folder's owner. The
// daemon runs with GIT_DIR=/nonexistent in its environment throughout, which no request sees.

#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <regex>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "protocol/client_message/client_message.hpp"
#include "protocol/client_message/files/files.hpp"
#include "protocol/client_message/sessions.hpp"
#include "protocol/server_message/files/git.hpp"
#include "protocol/server_message/server_message.hpp"
#include "tests/daemon/startup/client_session/ws_client.hpp"
#include "tests/daemon/startup/daemon_process.hpp"
#include "tests/integration/cli_process.hpp"
#include "tests/support/loopback_http.hpp"
#include "util/base64.hpp"

namespace wendro::integration {
namespace {

using namespace std::chrono_literals;
using daemon::process_test::kToken;
using daemon::process_test::slurp;
namespace sm = server_message;
namespace cm = client_message;

std::string read_file(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

class GitRoad : public daemon::process_test::DaemonProcess {
 protected:
  void SetUp() override {
    DaemonProcess::SetUp();
    t_ = root_ / "t";
    fs::create_directories(t_);
    // Other accounts (the folder-owner case) must reach the folders below.
    ::chmod(root_.c_str(), 0755);
    ::chmod(t_.c_str(), 0755);
    git({"init", "-q", "--bare", "-b", "main", (t_ / "remote.git").string()});
    git({"clone", "-q", (t_ / "remote.git").string(), (t_ / "work").string()});
    git({"-C", work().string(), "config", "user.email", "t@example.invalid"});
    git({"-C", work().string(), "config", "user.name", "T"});
    std::ofstream(work() / "README") << "hello\n";
    git({"-C", work().string(), "add", "README"});
    git({"-C", work().string(), "commit", "-q", "-m", "first"});
    git({"-C", work().string(), "push", "-q", "-u", "origin", "main"});

    // An inherited GIT_DIR would send every git run to the wrong place.
    ::setenv("GIT_DIR", "/nonexistent", 1);
    start(1);
    ::unsetenv("GIT_DIR");
    ASSERT_TRUE(wait_for_log(1, "listening: ")) << slurp(stderr_of(1));
  }

  fs::path work() const { return t_ / "work"; }

  static std::string git(std::vector<std::string> args) {
    args.insert(args.begin(), "git");
    auto ran = integration::run(args, 30s);
    EXPECT_EQ(ran.status, 0) << ran.output;
    return ran.output;
  }

  integration::Run wendro(std::vector<std::string> args, std::chrono::milliseconds limit = 30s) const {
    args.insert(args.begin(), kWendro.string());
    return integration::run(as_client(root_ / "home", port_, std::move(args)), limit);
  }

  std::string new_project(const fs::path& dir, const std::string& name) {
    auto made = wendro({"workspace", "new", "-n", name, "-d", dir.string()});
    std::smatch id;
    EXPECT_TRUE(std::regex_search(made.output, id, std::regex("Project created: ([0-9a-f-]{36})"))) << made.output;
    return id.size() > 1 ? id[1].str() : "";
  }

  // One request over the WebSocket, answered by the first message of `kind`.
  ServerMessage ask(ClientMessage request, std::string_view kind) {
    if (!ws_) {
      ws_ = std::make_unique<wendro::testing::WsClient>(port_);
      ws_->send_text(R"({"type":"auth","token":")" + kToken + R"("})");
      EXPECT_TRUE(ws_->next_of_type("auth_result"));
    }
    ws_->send_text(to_json(request));
    auto text = ws_->next_of_type(kind, 60s);
    EXPECT_TRUE(text) << kind;
    auto reply = read_server_message(text.value_or("{}"));
    EXPECT_TRUE(reply) << text.value_or("");
    return reply ? *reply : ServerMessage{};
  }

  fs::path t_;
  std::unique_ptr<wendro::testing::WsClient> ws_;
};

TEST_F(GitRoad, StatusDiffStageCommitPushRefsWorktreesAndClone) {
  // 1. A workspace on the clone: on main, tracking origin/main, nothing to commit.
  const std::string id = new_project(work(), "demo");
  ASSERT_FALSE(id.empty());
  auto status = wendro({"git", "status", id});
  EXPECT_EQ(status.status, 0) << status.output;
  EXPECT_NE(status.output.find("On branch main (upstream: origin/main, +0 -0)"), std::string::npos) << status.output;
  EXPECT_NE(status.output.find("Nothing to commit, working tree clean."), std::string::npos) << status.output;

  // 2. A new file: its diff against /dev/null, staged, committed, pushed.
  std::ofstream(work() / "new.txt") << "new line\n";
  auto diff = wendro({"git", "diff", id, "new.txt"});
  EXPECT_NE(diff.output.find("--- /dev/null"), std::string::npos) << diff.output;
  EXPECT_NE(diff.output.find("+new line"), std::string::npos) << diff.output;
  auto staged = wendro({"git", "stage", id, "new.txt"});
  EXPECT_EQ(staged.status, 0) << staged.output;
  EXPECT_NE(staged.output.find("Staged 1 file(s)"), std::string::npos) << staged.output;
  auto climbing = wendro({"git", "stage", id, "../x"});
  EXPECT_NE(climbing.status, 0);
  EXPECT_NE(climbing.output.find("path escapes project root"), std::string::npos) << climbing.output;
  auto committed = wendro({"git", "commit", id, "-m", "add new"});
  EXPECT_EQ(committed.status, 0) << committed.output;
  EXPECT_NE(committed.output.find("add new"), std::string::npos) << committed.output;
  auto pushed = wendro({"git", "push", id}, 60s);
  EXPECT_EQ(pushed.status, 0) << pushed.output;
  EXPECT_EQ(git({"-C", (t_ / "remote.git").string(), "log", "-1", "--format=%s"}), "add new\n");

  // 3. Reference operations are checked before git runs; the log pages.
  const Uuid project = Uuid::parse(id).value();
  {
    cm::GitRefOperation r;
    r.project_id = project;
    r.op.v = GitRefOp::CreateBranch{"feature", "-x", false};
    auto reply = ask(ClientMessage::make(std::move(r)), "git_action_error");
    ASSERT_TRUE(reply.get<sm::GitActionError>());
    EXPECT_EQ(reply.get<sm::GitActionError>()->message, "start point may not start with '-'");
  }
  {
    cm::GitRefOperation r;
    r.project_id = project;
    r.op.v = GitRefOp::CreateBranch{"feature", "main", false};
    auto reply = ask(ClientMessage::make(std::move(r)), "git_action_result");
    ASSERT_TRUE(reply.get<sm::GitActionResult>());
    EXPECT_EQ(reply.get<sm::GitActionResult>()->message, "Created branch feature");
    cm::GitRefOperation c;
    c.project_id = project;
    c.op.v = GitRefOp::Checkout{"feature"};
    auto checked = ask(ClientMessage::make(std::move(c)), "git_action_result");
    ASSERT_TRUE(checked.get<sm::GitActionResult>());
    EXPECT_EQ(checked.get<sm::GitActionResult>()->message, "Checked out feature");
    EXPECT_EQ(git({"-C", work().string(), "branch", "--show-current"}), "feature\n");
  }
  {
    cm::GitLog log;
    log.request_id = "page-1";
    log.project_id = project;
    log.limit = 1;
    auto page = ask(ClientMessage::make(log), "git_log_result");
    ASSERT_TRUE(page.get<sm::GitLogResult>());
    ASSERT_EQ(page.get<sm::GitLogResult>()->commits.size(), 1u);
    EXPECT_EQ(page.get<sm::GitLogResult>()->commits[0].subject, "add new");
    EXPECT_TRUE(page.get<sm::GitLogResult>()->has_more);
    log.request_id = "page-2";
    log.skip = 1;
    auto second = ask(ClientMessage::make(log), "git_log_result");
    ASSERT_TRUE(second.get<sm::GitLogResult>());
    ASSERT_EQ(second.get<sm::GitLogResult>()->commits.size(), 1u);
    EXPECT_EQ(second.get<sm::GitLogResult>()->commits[0].subject, "first");
    EXPECT_FALSE(second.get<sm::GitLogResult>()->has_more);
  }

  // 4. A worktree on a new branch, listed with its base, removed with branch and row.
  std::string base;
  {
    cm::CreateWorktree create;
    create.project_id = project;
    create.short_desc = "fix-1";
    create.base_ref = "main";
    auto made = ask(ClientMessage::make(std::move(create)), "worktree_created");
    ASSERT_TRUE(made.get<sm::WorktreeCreated>()) << to_json(made);
    base = made.get<sm::WorktreeCreated>()->worktree.base_sha;
    EXPECT_TRUE(fs::exists(work() / "worktrees" / "fix-1" / "README"));
    EXPECT_EQ(made.get<sm::WorktreeCreated>()->worktree.branch, "wt/fix-1");
  }
  {
    auto listed = ask(ClientMessage::make(cm::ListWorktrees{project}), "worktree_list");
    ASSERT_TRUE(listed.get<sm::WorktreeList>());
    const auto& list = listed.get<sm::WorktreeList>()->worktrees;
    ASSERT_EQ(list.size(), 1u);
    EXPECT_EQ(list[0].base_sha, base);
    EXPECT_EQ(list[0].branch, "wt/fix-1");
    cm::RemoveWorktree remove;
    remove.project_id = project;
    remove.path = (work() / "worktrees" / "fix-1").string();
    auto removed = ask(ClientMessage::make(std::move(remove)), "worktree_removed");
    ASSERT_TRUE(removed.get<sm::WorktreeRemoved>()) << to_json(removed);
    EXPECT_FALSE(fs::exists(work() / "worktrees" / "fix-1"));
    EXPECT_EQ(git({"-C", work().string(), "branch", "--list", "wt/fix-1"}), "");
    auto again = ask(ClientMessage::make(cm::ListWorktrees{project}), "worktree_list");
    EXPECT_TRUE(again.get<sm::WorktreeList>()->worktrees.empty());
  }

  // 5. A clone over dumb HTTP that demands Basic u:s3cret.
  git({"-C", (t_ / "remote.git").string(), "update-server-info"});
  const std::string expected = "Basic " + base64::encode(std::string_view("u:s3cret"));
  wendro::testing::LoopbackHttp server([&](const wendro::testing::HttpRequest& r) {
    auto it = r.headers.find("authorization");
    if (it == r.headers.end() || it->second != expected)
      return wendro::testing::LoopbackHttp::response(401, "Unauthorized", "", "WWW-Authenticate: Basic realm=\"t\"\r\n");
    std::string path = r.target.substr(0, r.target.find('?'));
    if (!path.starts_with("/demo.git/") || path.find("..") != std::string::npos)
      return wendro::testing::LoopbackHttp::response(404, "Not Found", "");
    const fs::path file = t_ / "remote.git" / path.substr(10);
    if (!fs::is_regular_file(file)) return wendro::testing::LoopbackHttp::response(404, "Not Found", "");
    return wendro::testing::LoopbackHttp::response(200, "OK", read_file(file));
  });
  const std::string url = "http://u:s3cret@127.0.0.1:" + std::to_string(server.port()) + "/demo.git";
  auto cloned = wendro({"workspace", "clone", url, "--path", (t_ / "c").string()}, 120s);
  if (cloned.status != 0) {
    const std::string all = slurp(stderr_of(1));
    ADD_FAILURE() << "the clone failed; the daemon's log ends:\n" << all.substr(all.find("ERROR: AddressSanitizer") == std::string::npos ? 0 : all.find("ERROR: AddressSanitizer"));
  }
  EXPECT_NE(cloned.output.find("Project created: "), std::string::npos) << cloned.output;
  EXPECT_EQ(cloned.output.find("s3cret"), std::string::npos) << cloned.output;
  EXPECT_TRUE(fs::exists(t_ / "c" / "new.txt"));
  EXPECT_EQ(read_file(t_ / "c" / ".git" / "config").find("s3cret"), std::string::npos);
  const std::string log = slurp(stderr_of(1));
  EXPECT_NE(log.find("***"), std::string::npos);
  EXPECT_EQ(log.find("s3cret"), std::string::npos);
  auto twice = wendro({"workspace", "clone", url, "--path", (t_ / "c").string()}, 60s);
  EXPECT_NE(twice.status, 0);
  EXPECT_NE(twice.output.find("already exists"), std::string::npos) << twice.output;
}

// Folders become projects through `wendro workspace import`: listed (none known here), imported
// by path, and skipped once they are projects; a workspace is found by name for its layouts.
TEST_F(GitRoad, ImportThroughTheClient) {
  auto listed = wendro({"workspace", "import"});
  EXPECT_EQ(listed.status, 0) << listed.output;
  EXPECT_NE(listed.output.find("No Claude Code or Codex folders found."), std::string::npos) << listed.output;
  auto imported = wendro({"workspace", "import", work().string(), (t_ / "gone").string()});
  EXPECT_EQ(imported.status, 0) << imported.output;
  EXPECT_TRUE(std::regex_search(imported.output, std::regex("Imported work \\([0-9a-f-]{36}\\) " + work().string())))
      << imported.output;
  EXPECT_NE(imported.output.find("Skipped  " + (t_ / "gone").string() + " (missing)"), std::string::npos)
      << imported.output;
  auto again = wendro({"workspace", "import", work().string()});
  EXPECT_NE(again.output.find("Skipped  " + work().string() + " (already_project)"), std::string::npos) << again.output;
  auto both = wendro({"workspace", "import", "--all", work().string()});
  EXPECT_NE(both.status, 0) << both.output;

  auto layouts = wendro({"workspace", "layouts", "WORK"});
  EXPECT_NE(layouts.output.find("Workspace work has no saved layouts."), std::string::npos) << layouts.output;
  auto unknown = wendro({"workspace", "layouts", "elsewhere"});
  EXPECT_NE(unknown.status, 0);
  EXPECT_NE(unknown.output.find("no workspace named `elsewhere`"), std::string::npos) << unknown.output;
}

// As root: a project folder owned by another account, with no run-as entry, has its git run
// as that account (what git writes belongs to it).
TEST_F(GitRoad, RootDaemonRunsGitAsTheFolderOwner) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root";
  // The daemon starts git through the build's run-as relay as that account, which must be able
  // to reach the relay: not so in a checkout inside a folder only its owner may enter.
  // The same holds for the test's own folders, under a temporary folder that may be closed.
  for (const fs::path& start : {fs::path(WENDRO_TEST_BINARY_DIR), t_})
    for (fs::path dir = start; !dir.empty() && dir != dir.root_path(); dir = dir.parent_path()) {
      struct stat folder {};
      if (::stat(dir.c_str(), &folder) == 0 && !(folder.st_mode & S_IXOTH))
        GTEST_SKIP() << dir << " is closed to other accounts, so the account cannot reach the relay or the project";
    }
  const fs::path owned = t_ / "owned";
  git({"init", "-q", "-b", "main", owned.string()});
  std::ofstream(owned / "a.txt") << "a\n";
  git({"-C", t_.string(), "-c", "safe.directory=*", "config", "--file", (owned / ".git" / "config").string(),
       "user.name", "N"});
  ASSERT_EQ(integration::run({"chown", "-R", "65534:65534", owned.string()}).status, 0);
  const std::string id = new_project(owned, "owned");
  auto staged = wendro({"git", "stage", id, "a.txt"});
  EXPECT_EQ(staged.status, 0) << staged.output;
  EXPECT_NE(staged.output.find("Staged 1 file(s)"), std::string::npos) << staged.output;
  struct stat st {};
  ASSERT_EQ(::stat((owned / ".git" / "index").c_str(), &st), 0);
  EXPECT_EQ(st.st_uid, 65534u);
}

// As root: a clone for another account runs git as that account (its environment carried
// through the run-as relay once per name) and leaves a folder that account owns.
TEST_F(GitRoad, RootDaemonClonesAsTheNamedAccount) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root";
  for (const fs::path& start : {fs::path(WENDRO_TEST_BINARY_DIR), t_})
    for (fs::path dir = start; !dir.empty() && dir != dir.root_path(); dir = dir.parent_path()) {
      struct stat folder {};
      if (::stat(dir.c_str(), &folder) == 0 && !(folder.st_mode & S_IXOTH))
        GTEST_SKIP() << dir << " is closed to other accounts, so the account cannot reach the relay or the project";
    }
  auto nobody = integration::run({"id", "-nu", "65534"});
  if (nobody.status != 0) GTEST_SKIP() << "no account 65534 on this machine";
  std::string account = nobody.output.substr(0, nobody.output.find('\n'));
  git({"-C", (t_ / "remote.git").string(), "update-server-info"});
  wendro::testing::LoopbackHttp server([&](const wendro::testing::HttpRequest& r) {
    std::string path = r.target.substr(0, r.target.find('?'));
    if (!path.starts_with("/demo.git/") || path.find("..") != std::string::npos)
      return wendro::testing::LoopbackHttp::response(404, "Not Found", "");
    const fs::path file = t_ / "remote.git" / path.substr(10);
    if (!fs::is_regular_file(file)) return wendro::testing::LoopbackHttp::response(404, "Not Found", "");
    return wendro::testing::LoopbackHttp::response(200, "OK", read_file(file));
  });
  const fs::path parent = t_ / "theirs";
  fs::create_directories(parent);
  ASSERT_EQ(integration::run({"chown", "65534:65534", parent.string()}).status, 0);
  cm::CloneProject clone;
  clone.request_id = Uuid::v4();
  clone.url = "http://127.0.0.1:" + std::to_string(server.port()) + "/demo.git";
  clone.path = (parent / "c").string();
  clone.run_as_user = account;
  if (!ws_) {
    ws_ = std::make_unique<wendro::testing::WsClient>(port_);
    ws_->send_text(R"({"type":"auth","token":")" + kToken + R"("})");
    ASSERT_TRUE(ws_->next_of_type("auth_result"));
  }
  ws_->send_text(to_json(ClientMessage::make(std::move(clone))));
  std::optional<std::string> answer;
  for (int i = 0; i < 50 && !answer; ++i) {
    auto text = ws_->next_text(60s);
    if (!text) break;
    if (text->find(R"("type":"project_clone)") != std::string::npos) answer = text;
  }
  ASSERT_TRUE(answer);
  EXPECT_NE(answer->find(R"("type":"project_cloned")"), std::string::npos) << *answer;
  EXPECT_EQ(answer->find("GIT_TERMINAL_PROMPT"), std::string::npos) << *answer;
  struct stat st {};
  ASSERT_EQ(::stat((parent / "c" / ".git").c_str(), &st), 0);
  EXPECT_EQ(st.st_uid, 65534u) << "the clone belongs to the account it ran as";
}

}  // namespace
}  // namespace wendro::integration
