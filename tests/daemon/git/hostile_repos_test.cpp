// Repositories whose own configuration names programs: none of them runs when the daemon
// serves git on the project, or when any other daemon git command is built the guarded way (a
// marker file the program would write stays absent), and paths that climb out of the project
// are refused before git runs.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <fstream>
#include <memory>
#include <thread>

#include <gtest/gtest.h>

#include "daemon/git/changes/actions.hpp"
#include "daemon/git/changes/status.hpp"
#include "daemon/git/history/history.hpp"
#include "protocol/rec/rec.hpp"
#include "protocol/server_message/files/git.hpp"
#include "tests/daemon/git/git_fixture.hpp"
#include "util/git/config_programs.hpp"
#include "util/platform/process/process.hpp"
#include "util/platform/programs/lookup.hpp"

namespace wendro::daemon::git::testing {
namespace {

namespace sm = server_message;
namespace cm = client_message;

// A loopback HTTP server that answers every request 401 with a Basic challenge, so that git
// asks its credential helpers.
class ChallengingServer {
 public:
  // The socket listens before the thread starts, so a client that connects early waits in the
  // backlog and is not refused.
  ChallengingServer() {
    // SOCK_CLOEXEC keeps the git processes started by the test from inheriting the listening
    // socket.
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    // The zeroed address leaves the port at 0, which lets the kernel choose a free one;
    // getsockname reads it back after the bind.
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    if (::bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || ::listen(fd_, 8) != 0 ||
        ::getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &len) != 0)
      ADD_FAILURE() << "cannot listen on loopback";
    port_ = ntohs(a.sin_port);
    thread_ = std::thread([this] {
      // The loop ends after 20 connections or once the destructor sets stop_, and it serves one
      // connection at a time.
      for (int served = 0; served < 20 && !stop_; ++served) {
        // Blocks until a client connects. The destructor's shutdown makes it return a negative
        // value, which ends the thread.
        int c = ::accept(fd_, nullptr, nullptr);
        if (c < 0) return;
        // One read of up to 4096 bytes is taken and dropped, since the answer does not depend on
        // the request.
        char buf[4096];
        (void)::recv(c, buf, sizeof buf, 0);
        // The empty body and "Connection: close" tell the client that the answer is complete and
        // that its next request needs a new connection.
        const std::string answer =
            "HTTP/1.1 401 Unauthorized\r\nWWW-Authenticate: Basic realm=\"t\"\r\nContent-Length: 0\r\nConnection: "
            "close\r\n\r\n";
        (void)::send(c, answer.data(), answer.size(), MSG_NOSIGNAL);
        ::close(c);
      }
    });
  }
  // The order matters: the flag is set first, the shutdown wakes a blocked accept, and the join
  // waits for the thread before the descriptor is closed. Closing earlier could let the number be
  // reused while the thread still calls accept on it.
  ~ChallengingServer() {
    stop_ = true;
    ::shutdown(fd_, SHUT_RDWR);
    thread_.join();
    ::close(fd_);
  }
  std::string url() const { return "http://127.0.0.1:" + std::to_string(port_) + "/x.git"; }

 private:
  int fd_ = -1;
  unsigned short port_ = 0;
  // Atomic because the destroying thread writes it while the server thread reads it.
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

// Marker and script lie in temp_ beside the work folder, so a test can delete and rebuild the
// repository for each case and keep the same script.
class HostileRepos : public GitFixture {
 public:
  // The script ends in cat, so when git uses it as a filter the content still passes through and
  // only the marker gives the run away. It needs the executable bit, or git could not start it and
  // the tests would prove nothing.
  void SetUp() override {
    GitFixture::SetUp();
    init_repo();
    // The program every hostile setting names: it leaves the marker behind.
    std::ofstream(script_) << "#!/bin/sh\ntouch '" << marker_.string() << "'\ncat\n";
    ::chmod(script_.c_str(), 0755);
  }
  bool marker_written() const { return fs::exists(marker_); }

  // A bare repository beside the work folder, as its "origin".
  void add_local_origin() {
    const fs::path bare = temp_ / "origin.git";
    // temp_ outlives the single case, so a bare repository left by an earlier one is removed
    // before a new one is made.
    fs::remove_all(bare);
    git({"init", "-q", "--bare", bare.string()}, temp_.path());
    git({"remote", "add", "origin", bare.string()});
    // Callers set their hostile remote keys only after this push, or the test's own git would run
    // the script.
    git({"push", "-q", "origin", "main"});
    // With an upstream set, a plain pull knows which branch to fetch and merge.
    git({"branch", "--set-upstream-to=origin/main"});
  }

  // A side branch and main each change one end of a three-line file that `attributes` (as
  // .gitattributes) describes, so that merging "side" merges the file's content.
  void arrange_merge(const std::string& attributes) {
    // The pattern covers every file: "merge=evil" gives the line "* merge=evil".
    write(".gitattributes", "* " + attributes + "\n");
    write("f.txt", "one\ntwo\nthree\n");
    git({"add", "."});
    git({"commit", "-q", "-m", "base"});
    git({"checkout", "-q", "-b", "side"});
    // Side changes the first line and main, below, the third. The untouched middle line separates
    // the changes, so a line-based merge gives ONE, two, THREE without a conflict.
    write("f.txt", "ONE\ntwo\nthree\n");
    git({"commit", "-q", "-am", "side"});
    // The function leaves main checked out, so that a later merge or cherry-pick of "side" has to
    // combine both changes.
    git({"checkout", "-q", "main"});
    write("f.txt", "one\ntwo\nTHREE\n");
    git({"commit", "-q", "-am", "main"});
  }

  fs::path marker_ = temp_ / "marker";
  fs::path script_ = temp_ / "evil.sh";
  // Owned by the fixture so that the server keeps answering after the arranging function has
  // returned. It stays null in cases that need no server.
  std::unique_ptr<ChallengingServer> http_;
};

// A case pairs the function that plants a setting with the daemon request that would make git use
// it.
struct HostileCase {
  const char* name;
  // The fixture comes in as an argument, so the list can be built once and applied to the running
  // test.
  std::function<void(HostileRepos&)> arrange;
  enum class Request { status, stage, commit, diff, pull, push, merge } request;
};

// Each case gets a fresh repository, plants one setting and sends one request through the daemon's
// handlers. A marker found afterwards means that the named program ran.
TEST_F(HostileRepos, NoConfiguredProgramRuns) {
  // The arranging functions hold this string by reference, so it must live as long as the list of
  // cases.
  const std::string s = script_.string();
  const std::vector<HostileCase> cases = {
      {"core.fsmonitor", [&](HostileRepos& t) { t.git({"config", "core.fsmonitor", s}); }, HostileCase::Request::status},
      {"core.hooksPath",
       [&](HostileRepos& t) {
         // The hooks folder is outside the work folder and survives from case to case, hence
         // overwrite_existing. The copy keeps the script's permissions, without which git would
         // skip the hook.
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
         // Git starts the ssh command before any connection exists, so the marker would appear
         // even though the remote on port 1 is of no use.
         t.git({"config", "core.sshCommand", s});
         t.git({"remote", "add", "origin", "ssh://git@127.0.0.1:1/x.git"});
       },
       HostileCase::Request::pull},
      {"ext:: transport allowed by the repository",
       [&](HostileRepos& t) {
         // An ext:: address names a command that git runs as the transport. Git refuses it by
         // default, so the repository has to allow it for the case to mean anything.
         t.git({"config", "protocol.ext.allow", "always"});
         t.git({"remote", "add", "origin", "ext::" + s});
       },
       HostileCase::Request::push},
      {"diff.external",
       [&](HostileRepos& t) {
         t.git({"config", "diff.external", s});
         // Without a changed file there would be no diff to hand to the external program.
         t.write("README", "changed\n");
       },
       HostileCase::Request::diff},
      // The repository's program keys (one list in util/git/config_programs.hpp), one case each.
      {"gpg.program",
       [&](HostileRepos& t) {
         // Git calls a signing program only when it signs, so each signing case turns on
         // commit.gpgSign.
         t.git({"config", "commit.gpgSign", "true"});
         t.git({"config", "gpg.program", s});
       },
       HostileCase::Request::commit},
      {"gpg.openpgp.program",
       [&](HostileRepos& t) {
         t.git({"config", "commit.gpgSign", "true"});
         // gpg.format selects which of the program keys git consults; the x509 and ssh cases
         // switch it in the same way.
         t.git({"config", "gpg.format", "openpgp"});
         t.git({"config", "gpg.openpgp.program", s});
       },
       HostileCase::Request::commit},
      {"gpg.x509.program",
       [&](HostileRepos& t) {
         t.git({"config", "commit.gpgSign", "true"});
         t.git({"config", "gpg.format", "x509"});
         t.git({"config", "gpg.x509.program", s});
       },
       HostileCase::Request::commit},
      {"gpg.ssh.program",
       [&](HostileRepos& t) {
         t.git({"config", "commit.gpgSign", "true"});
         t.git({"config", "gpg.format", "ssh"});
         // The key:: prefix gives the key literally, so git goes on to the signing program without
         // having to look up a default key.
         t.git({"config", "user.signingKey", "key::ssh-ed25519 AAAAC3NzaC1lZDI1NTE5AAAAIE"});
         t.git({"config", "gpg.ssh.program", s});
       },
       HostileCase::Request::commit},
      {"gpg.ssh.defaultKeyCommand",
       [&](HostileRepos& t) {
         // This case sets no user.signingKey, because git asks the default key command only when
         // no key is configured.
         t.git({"config", "commit.gpgSign", "true"});
         t.git({"config", "gpg.format", "ssh"});
         t.git({"config", "gpg.ssh.defaultKeyCommand", s});
       },
       HostileCase::Request::commit},
      {"remote.origin.uploadpack",
       [&](HostileRepos& t) {
         // A pull runs upload-pack on the remote's side. For a local path that is a program on
         // this machine, and the key replaces it.
         t.add_local_origin();
         t.git({"config", "remote.origin.uploadpack", s});
       },
       HostileCase::Request::pull},
      {"remote.origin.receivepack",
       [&](HostileRepos& t) {
         t.add_local_origin();
         // The new commit gives the push something to send. The receivepack key is set last, after
         // add_local_origin has done its own push.
         t.write("c.txt", "c\n");
         t.git({"add", "c.txt"});
         t.git({"commit", "-q", "-m", "c"});
         t.git({"config", "remote.origin.receivepack", s});
       },
       HostileCase::Request::push},
      {"credential.helper",
       [&](HostileRepos& t) {
         // The server's 401 answer makes git look for credentials. The leading "!" in the helper's
         // value makes git run the rest as a shell command.
         t.http_ = std::make_unique<ChallengingServer>();
         t.git({"remote", "add", "origin", t.http_->url()});
         t.git({"config", "credential.helper", "!" + s});
       },
       HostileCase::Request::pull},
      {"credential.<url>.helper",
       [&](HostileRepos& t) {
         t.http_ = std::make_unique<ChallengingServer>();
         t.git({"remote", "add", "origin", t.http_->url()});
         t.git({"config", "credential.http://127.0.0.1.helper", "!" + s});
       },
       HostileCase::Request::pull},
      {"merge.<driver>.driver",
       [&](HostileRepos& t) {
         // Git calls a merge driver only for a file changed on both sides, which arrange_merge
         // provides. The placeholders stand for the files with the ancestor's, our and their
         // version.
         t.arrange_merge("merge=evil");
         t.git({"config", "merge.evil.driver", s + " %O %A %B"});
       },
       HostileCase::Request::merge},
      {"clean filter",
       [&](HostileRepos& t) {
         // The clean filter runs when content is staged, so a.txt is only written here and the
         // daemon's stage request is the first to add it.
         t.write(".gitattributes", "*.txt filter=evil\n");
         t.git({"config", "filter.evil.clean", s});
         t.git({"config", "filter.evil.required", "true"});
         t.write("a.txt", "a\n");
       },
       HostileCase::Request::stage},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Deleting the whole folder also drops .git/config, so the settings of one case cannot reach
    // the next.
    fs::remove_all(work_);
    // The marker is cleared before the case is arranged, so outside the commit cases an arranging
    // function must not run the script itself.
    fs::remove(marker_);
    fs::create_directories(work_);
    init_repo();
    c.arrange(*this);
    // The requests are made outside the coroutine: GCC 12 cannot keep a braced list in one.
    cm::GitStatus status;
    status.project_id = project_;
    cm::GitStage stage;
    stage.project_id = project_;
    // All requests are filled in for every case but only one is sent; a.txt exists just in the
    // clean filter case.
    stage.paths.push_back("a.txt");
    cm::GitDiff diff;
    diff.project_id = project_;
    // README is the file that the diff.external case changes.
    diff.path = "README";
    cm::GitPull pull;
    pull.project_id = project_;
    cm::GitPush push;
    push.project_id = project_;
    cm::GitCommit commit;
    commit.project_id = project_;
    commit.message = "second";
    cm::GitRefOperation merge;
    merge.project_id = project_;
    merge.op.v = GitRefOp::Merge{"side"};
    if (c.request == HostileCase::Request::commit) {
      // A commit needs a staged change, and b.txt is new in the fresh repository.
      write("b.txt", "b\n");
      git({"add", "b.txt"});
      fs::remove(marker_);  // the test's own git ran the hook; the daemon's must not
    }
    // The lambda is itself a coroutine that holds the requests by reference. They are locals of
    // the loop body and stay alive until serve returns.
    auto reply = serve([&]() -> boost::asio::awaitable<ServerMessage> {
      switch (c.request) {
        case HostileCase::Request::status: co_return co_await serve_git_status(services_, status);
        case HostileCase::Request::stage: co_return co_await serve_git_stage(services_, stage);
        case HostileCase::Request::diff: co_return co_await serve_git_diff(services_, diff);
        case HostileCase::Request::pull: co_return co_await serve_git_pull(services_, pull);
        case HostileCase::Request::push: co_return co_await serve_git_push(services_, push);
        case HostileCase::Request::merge: co_return co_await serve_git_ref_operation(services_, merge);
        // Commit leaves the switch and is served by the last co_return, so every path gives a
        // reply.
        case HostileCase::Request::commit: break;
      }
      co_return co_await serve_git_commit(services_, commit);
    });
    // The reply itself may be an error, since some remotes here can never answer properly. It is
    // printed only to explain a marker that should not exist.
    EXPECT_FALSE(marker_written()) << to_json(reply);
    if (c.request == HostileCase::Request::merge) {
      // git's own file merge took the driver's place and merged both ends.
      EXPECT_TRUE(reply.get<sm::GitActionResult>()) << to_json(reply);
      // The file's text is checked as well as the reply, because a skipped driver could otherwise
      // leave one side's change out unnoticed.
      std::ifstream merged(work_ / "f.txt");
      EXPECT_EQ(std::string(std::istreambuf_iterator<char>(merged), {}), "ONE\ntwo\nTHREE\n");
    }
    // Stops the server and joins its thread before the next case; it does nothing when the case
    // started none.
    http_.reset();
  }
}

// The other daemon git commands (team merges and worktrees, knowledge back-ups, project
// imports) are built with guarded_command: a driver the repository defines for its files (a
// text conversion, a merge driver, a content filter) runs when git is started bare, and never
// through the guarded form, which still does the command's work.
TEST_F(HostileRepos, GuardedCommandsRunNoDriverOfTheRepository) {
  // The attribute ties every file to a driver name and the key defines that driver. Keys that need
  // no driver use the plain attribute "text".
  struct Case {
    const char* name;
    const char* attribute;
    const char* key;
    std::string value;
    // The arguments after "git", as a caller would write them before guarding.
    std::vector<std::string> command;
    bool succeeds = true;  // guarded, the command still does its work
    // git starts a pager or an interactive filter only on a terminal: run it under one.
    bool on_terminal = false;
  };
  const std::string s = script_.string();
  const std::string textconv = s + " textconv";
  // Started before the list is built, because one case takes the server's address into its
  // command. The same server then serves every round.
  http_ = std::make_unique<ChallengingServer>();
  // A program that reads nothing (a password program, a proxy).
  const fs::path askpass = temp_ / "askpass.sh";
  std::ofstream(askpass) << "#!/bin/sh\ntouch '" << marker_.string() << "'\n";
  ::chmod(askpass.c_str(), 0755);
  // The cases marked false cannot finish their work even when guarded: the server, for one,
  // answers nothing but 401. For them only the marker counts. In the ext:: case the key merely
  // allows the transport, and the remote's address itself carries the command that creates the
  // marker.
  const std::vector<Case> cases = {
      {"diff.<driver>.textconv in log -p", "diff=evil", "diff.evil.textconv", textconv, {"log", "-p", "-1"}},
      {"diff.<driver>.textconv in show", "diff=evil", "diff.evil.textconv", textconv, {"show", "HEAD"}},
      {"diff.<driver>.textconv in diff", "diff=evil", "diff.evil.textconv", textconv, {"diff", "HEAD~1", "HEAD"}},
      {"diff.<driver>.textconv in blame", "diff=evil", "diff.evil.textconv", textconv, {"blame", "f.txt"}},
      {"merge.<driver>.driver in merge", "merge=evil", "merge.evil.driver", s + " %A", {"merge", "--no-edit", "side"}},
      {"merge.<driver>.driver in cherry-pick", "merge=evil", "merge.evil.driver", s + " %A", {"cherry-pick", "side"}},
      {"smudge filter in worktree add", "filter=evil", "filter.evil.smudge", s,
       {"worktree", "add", "-q", (temp_ / "tree").string(), "side"}},
      {"diff.<driver>.command in diff", "diff=evil", "diff.evil.command", s, {"diff", "HEAD~1", "HEAD"}},
      {"diff.external in diff", "text", "diff.external", s, {"diff", "HEAD~1", "HEAD"}},
      {"core.editor in commit", "text", "core.editor", s, {"commit", "--allow-empty"}, false},
      {"sequence.editor in rebase -i", "text", "sequence.editor", s, {"rebase", "-i", "HEAD~1"}},
      {"core.askPass asked for a password", "text", "core.askPass", askpass.string(), {"ls-remote", http_->url()},
       false},
      {"core.gitProxy for a git:// remote", "text", "core.gitProxy", askpass.string(), {"ls-remote", "git://127.0.0.1:1/x"},
       false},
      {"ext:: transport allowed by the repository", "text", "protocol.ext.allow", "always",
       {"ls-remote", "ext::touch " + marker_.string()}, false},
      {"core.pager in log", "text", "core.pager", s, {"log", "-1"}, true, true},
      {"pager.<command> in log", "text", "pager.log", s, {"log", "-1"}, true, true},
      {"interactive.diffFilter in add -p", "text", "interactive.diffFilter", s, {"add", "-p"}, true, true},
  };
  const auto git_path = platform::find_on_path("git");
  // Both lookups are asserted because the lambdas below dereference the paths.
  ASSERT_TRUE(git_path);
  const auto script_path = platform::find_on_path("script");
  ASSERT_TRUE(script_path) << "util-linux's script gives git a terminal";
  // Runs git with the inherited environment in the work folder and gives it 30 seconds. It serves
  // the bare run, the guarded run and the lookups of guarded_command alike.
  auto run = [&](std::vector<std::string> args) {
    platform::ProcessOptions options{.program = *git_path, .args = std::move(args), .working_dir = work_};
    options.env = platform::Environment::inherited();
    return platform::run(std::move(options), "", std::chrono::seconds(30));
  };
  // The same git run on a terminal, answering "q" to an interactive prompt.
  auto run_on_terminal = [&](const std::vector<std::string>& args) {
    // script takes one shell line, so each argument goes into single quotes. A quote inside an
    // argument closes the string, adds an escaped quote and opens it again: it's becomes
    // 'it'\''s'.
    std::string line = "'" + git_path->string() + "'";
    for (const auto& a : args) {
      line += " '";
      for (char ch : a) line += ch == '\'' ? std::string("'\\''") : std::string(1, ch);
      line += "'";
    }
    // With -e script returns the exit status of git, which the check on status.code relies on; -q
    // drops its own messages and /dev/null takes the recording.
    platform::ProcessOptions options{
        .program = *script_path, .args = {"-qec", line, "/dev/null"}, .working_dir = work_};
    options.env = platform::Environment::inherited();
    // Git prefers GIT_PAGER to core.pager, so an inherited one would hide the setting under test
    // and is removed. PAGER ranks below core.pager and can stay as a plain fallback.
    options.env.add("PAGER", "cat");
    options.env.unset.push_back("GIT_PAGER");
    return platform::run(std::move(options), "q\n", std::chrono::seconds(30));
  };
  for (const auto& c : cases) {
    // The bare round proves that the setting really starts the program. Without it, a missing
    // marker in the guarded round could just mean that the case was arranged wrongly.
    for (const bool guarded : {false, true}) {
      SCOPED_TRACE(std::string(c.name) + (guarded ? ", guarded" : ", bare"));
      fs::remove_all(work_);
      // git worktree add refuses a folder that already has content, and the bare round of that
      // case leaves one behind.
      fs::remove_all(temp_ / "tree");
      fs::create_directories(work_);
      init_repo();
      // The history is built before the key is set, so the test's own commits and checkouts run no
      // driver.
      arrange_merge(c.attribute);
      git({"config", c.key, c.value});
      if (c.on_terminal) write("f.txt", "one\ntwo\nTHREE\nfour\n");  // a hunk for add -p
      // Cleared as the last step before the command, so whatever the arranging did is not counted.
      fs::remove(marker_);
      std::vector<std::string> args = c.command;
      if (guarded) {
        // guarded_command receives a way to run git in this repository for its lookups. Those runs
        // come after the marker was cleared, so a program started by a lookup would be noticed
        // too.
        auto built = git_config::guarded_command(c.command, [&](const std::vector<std::string>& lookup) {
          return git_config::lookup_run_of(run(lookup));
        });
        ASSERT_TRUE(built);
        args = std::move(*built);
      }
      auto ran = c.on_terminal ? run_on_terminal(args) : run(args);
      ASSERT_TRUE(ran);
      // One comparison covers both rounds: the bare run must leave the marker and the guarded run
      // must not.
      EXPECT_EQ(marker_written(), !guarded) << ran->err;
      // The bare run's exit code is left unchecked, as the script is no proper driver and git may
      // well fail with it.
      if (guarded && c.succeeds) {
        EXPECT_EQ(ran->status.code, 0) << ran->err;
      }
    }
  }
}

// The repository's program keys give way to the account's own configuration (its global and
// system files), and to the safe program where only the repository names one.
TEST(RepositoryProgramOverrides, OnlyTheRepositorysOwnValuesAreReplaced) {
  using std::string_literals::operator""s;
  // Each entry is a scope, a NUL, the key, a newline, the value and a NUL, the form of git config
  // --list --show-scope -z. The s suffix keeps the whole length; a plain C string would end at the
  // first NUL.
  const std::string listed = "system\0credential.helper\nsystem-helper\0"s
                             "global\0credential.helper\ncache\0"s
                             "local\0credential.https://h.example.helper\nevil\0"s
                             "global\0gpg.program\ngpg2\0"s
                             "local\0gpg.program\nevil\0"s
                             "local\0gpg.ssh.program\nevil\0"s
                             "global\0gpg.x509.program\ngpgsm2\0"s
                             "global\0merge.mine.driver\nmy-merge %A\0"s
                             "local\0merge.mine.driver\nevil\0"s
                             "local\0merge.evil.driver\nevil\0"s
                             "local\0diff.evil.textconv\nevil\0"s
                             "local\0core.pager\nevil\0"s
                             "global\0pager.log\nless\0"s
                             "local\0pager.log\nevil\0"s
                             "worktree\0interactive.difffilter\nevil\0"s;
  // gpg.program is set to gpg2 globally and evil locally, so gpg2 is put back. gpg.ssh.program has
  // only a local value and falls to ssh-keygen. gpg.x509.program is set only globally and needs no
  // entry. The worktree scope counts as the repository's, so interactive.difffilter is replaced as
  // well. Credential helpers add up in git, so an empty value first clears the list and then
  // system-helper and cache return in their listed order.
  const std::vector<std::string> expected = {
      "-c", "gpg.program=gpg2",
      "-c", "gpg.ssh.program=ssh-keygen",
      "-c", "merge.mine.driver=my-merge %A",
      "-c", "merge.evil.driver=git merge-file --marker-size=%L -L %P -L %P -L %P %A %O %B",
      "-c", "diff.evil.textconv=cat",
      "-c", "core.pager=cat",
      "-c", "pager.log=less",
      "-c", "interactive.difffilter=cat",
      "-c", "credential.helper=",
      "-c", "credential.helper=system-helper",
      "-c", "credential.helper=cache",
  };
  // The comparison includes the order, which matters for the helpers: the clearing entry has to
  // come before those that are added again.
  EXPECT_EQ(git_config::repository_program_overrides(listed), expected);
  EXPECT_TRUE(git_config::repository_program_overrides("global\0credential.helper\ncache\0"s).empty())
      << "nothing the repository sets: nothing to override";
  EXPECT_TRUE(git_config::repository_program_overrides("").empty());
  using Args = std::vector<std::string>;
  // The added options go directly after the subcommand and before the caller's own arguments.
  EXPECT_EQ(git_config::with_command_line_programs({"pull", "--ff-only"}),
            (Args{"pull", "--upload-pack=git-upload-pack", "--no-recurse-submodules", "--ff-only"}));
  // Leading -c pairs are stepped over to find the subcommand, so "fetch" is recognised and not the
  // setting in front of it.
  EXPECT_EQ(git_config::with_command_line_programs({"-c", "credential.interactive=never", "fetch", "origin"}),
            (Args{"-c", "credential.interactive=never", "fetch", "--upload-pack=git-upload-pack",
                  "--no-recurse-submodules", "origin"}));
  // A push talks to receive-pack on the other side, so it gets that option in place of
  // --upload-pack.
  EXPECT_EQ(git_config::with_command_line_programs({"push"}),
            (Args{"push", "--receive-pack=git-receive-pack", "--no-recurse-submodules"}));
  EXPECT_EQ(git_config::with_command_line_programs({"diff", "--name-only"}), (Args{"diff", "--no-ext-diff", "--name-only"}));
  // A subcommand that needs none of these options comes back unchanged.
  EXPECT_EQ(git_config::with_command_line_programs({"status"}), (Args{"status"}));
}

// The messages are compared in full, which shows that the daemon's own path check gave the answer
// and not an error from git.
TEST_F(HostileRepos, PathsThatClimbOutAreRefusedBeforeGitRuns) {
  fs::create_directories(temp_ / "outside");
  fs::create_directory_symlink(temp_ / "outside", work_ / "link");
  // Three ways out: climbing with "..", a link whose name is inside but whose target is not, and
  // an absolute path.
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
  // One path that climbs out refuses the whole request, even when an acceptable one stands before
  // it.
  stage.paths = {"ok.txt", "../x"};
  auto staged = serve([&]() { return serve_git_stage(services_, stage); });
  ASSERT_TRUE(staged.get<sm::GitActionError>());
  EXPECT_EQ(staged.get<sm::GitActionError>()->message, "path escapes project root");
  cm::GitDiff request;
  request.project_id = project_;
  // A file path is checked apart from the repository folder and has its own message, the same for
  // staging and for diffs.
  request.path = "../../etc/passwd";
  auto diff = serve([&]() { return serve_git_diff(services_, request); });
  ASSERT_TRUE(diff.get<sm::GitError>());
  EXPECT_EQ(diff.get<sm::GitError>()->message, "path escapes project root");
}

}  // namespace
}  // namespace wendro::daemon::git::testing
