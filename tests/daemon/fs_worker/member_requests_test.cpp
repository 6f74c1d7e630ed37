// A team member's file requests on the daemon's side: the error reply of each kind, the choice
// of the OS user, the refusals, and the per-user workers (reuse, replacement, a worker that
// stops or stays silent) with stand-in worker programs, then the real `wendrod fs-worker`.

#include <csignal>
#include <filesystem>
#include <fstream>

#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/use_future.hpp>

#include "daemon/fs_worker/member_requests.hpp"
#include "protocol/client_message/files/files.hpp"
#include "protocol/server_message/auth.hpp"
#include "protocol/server_message/files/files.hpp"
#include "protocol/server_message/files/node_fs.hpp"
#include "tests/support/eventually.hpp"
#include "tests/util/platform/temp_dir.hpp"

namespace wendro::daemon::fs_worker {
namespace {

namespace asio = boost::asio;
namespace fs = std::filesystem;
namespace cm = client_message;
namespace sm = server_message;
using namespace std::chrono_literals;

template <class T>
T run(asio::awaitable<T> task) {
  asio::io_context io;
  auto done = asio::co_spawn(io, std::move(task), asio::use_future);
  io.run();
  return done.get();
}

ClientMessage from_json(const std::string& text) {
  auto m = read_client_message(text);
  EXPECT_TRUE(m) << text << ": " << m.error().to_string();
  return m ? *m : ClientMessage{};
}

TEST(MemberFileErrors, EachKindAnswersInItsOwnReply) {
  const std::string pid = Uuid::v4().to_string();
  struct Case {
    std::string request;
    std::string expected;  // the reply's JSON
  };
  const Case cases[] = {
      {R"({"type":"fs_list"})", R"({"type":"fs_error","node_id":"standalone","path":"","message":"m"})"},
      {R"({"type":"fs_read_text","path":"/a"})", R"({"type":"fs_error","node_id":"standalone","path":"/a","message":"m"})"},
      {R"({"type":"fs_copy","request_id":"r1","from":"/a","to":"/b"})",
       R"({"type":"fs_action_error","node_id":"standalone","request_id":"r1","message":"m"})"},
      {R"({"type":"fs_prepare_archive","request_id":"r2","paths":["/a"]})", R"({"type":"archive_error","request_id":"r2","message":"m"})"},
      {R"({"type":"list_project_files","project_id":")" + pid + R"("})",
       R"({"type":"project_file_error","project_id":")" + pid + R"(","path":"","message":"m"})"},
      {R"({"type":"delete_project_entry","project_id":")" + pid + R"(","request_id":"r3","path":"x"})",
       R"({"type":"project_fs_action_error","project_id":")" + pid + R"(","request_id":"r3","message":"m"})"},
      {R"({"type":"list_os_users"})", R"({"type":"error","message":"m"})"},
  };
  for (const auto& c : cases) {
    const auto request = from_json(c.request);
    EXPECT_EQ(to_json(file_request_error_reply(request, "standalone", "m")), c.expected) << c.request;
  }
}

TEST(MemberFileUsers, TheProjectsEntryThenTheDefaultThenTheFirst) {
  const MemberIdentity member{.account_id = "a", .display_name = "Ann", .os_users = {"ann", "build"}, .default_os_user = "build"};
  Project upper;
  upper.run_as_users = {{"node-1", "ANN"}};
  Project star;
  star.run_as_users = {{"*", "ann"}};
  Project foreign;
  foreign.run_as_users = {{"node-1", "root"}};
  struct Case {
    const char* what;
    MemberIdentity who;
    std::optional<Project> project;
    std::optional<std::string> chosen;
  };
  const Case cases[] = {
      {"project's spelling", member, upper, "ANN"},
      {"another node's key", member, upper, "build"},  // node key below is "node-2" for this case
      {"any node", member, star, "ann"},
      {"not the member's user", member, foreign, "build"},
      {"no default", MemberIdentity{.os_users = {"ann", "build"}}, foreign, "ann"},
      {"nobody", MemberIdentity{}, std::nullopt, std::nullopt},
  };
  for (const auto& c : cases) {
    const std::string key = std::string(c.what) == "another node's key" ? "node-2" : "node-1";
    EXPECT_EQ(choose_member_os_user(c.who, c.project, key), c.chosen) << c.what;
  }
}

// Stand-in workers: a shell program in place of `wendrod fs-worker`, run as this account.
struct Workers {
  platform::testing::TempDir dir;
  TestClock clock;
  std::string script;  // what the stand-in runs
  int started = 0;
  std::optional<Project> project;
  std::unique_ptr<MemberFileWorkers> workers;
  std::chrono::seconds limit = kMemberRequestLimit;

  void make() {
    MemberFileServices s;
    s.clock = &clock;
    s.answer_limit = limit;
    s.find_project = [this](const Uuid& id) -> std::optional<Project> {
      if (project && project->id == id) return project;
      return std::nullopt;
    };
    s.start_worker = [this](const std::string& user, Clock::SteadyTime now) -> Result<std::shared_ptr<MemberFileWorker>> {
      ++started;
      platform::ProcessOptions o;
      o.program = "/bin/sh";
      o.args = {"-c", script};
      o.in = platform::Stdio::pipe();
      auto child = platform::spawn(o);
      if (!child) return std::unexpected(child.error());
      return adopt_member_file_worker(user, std::move(*child), now);
    };
    workers = std::make_unique<MemberFileWorkers>(std::move(s));
  }
  std::vector<ServerMessage> ask(const MemberIdentity& who, const std::string& request) {
    return run(workers->run_member_file_request(who, from_json(request)));
  }
};

// Answers each request line with one `error` naming its id.
constexpr const char* kEchoWorker =
    R"(while read -r l; do id=$(printf '%s' "$l" | sed 's/^{"id":\([0-9]*\).*/\1/'); )"
    R"(printf '{"id":%s,"msgs":[{"type":"error","message":"served %s"}]}\n' "$id" "$id"; done)";

const MemberIdentity kAnn{.account_id = "a", .display_name = "Ann", .os_users = {"ann"}, .default_os_user = std::nullopt};

std::string message_of(const std::vector<ServerMessage>& replies) {
  if (replies.size() != 1) return "<" + std::to_string(replies.size()) + " replies>";
  const auto json = to_json(replies[0]);
  const auto at = json.find("\"message\":\"");
  return at == std::string::npos ? json : json.substr(at + 11, json.size() - at - 13);
}

TEST(MemberFileRequests, RefusalsComeInTheRequestsKindWithoutAWorker) {
  Workers w;
  w.script = kEchoWorker;
  w.make();
  const std::string pid = Uuid::v4().to_string();
  auto replies = w.ask(kAnn, R"({"type":"read_project_file","project_id":")" + pid + R"(","path":"a.txt"})");
  ASSERT_EQ(replies.size(), 1u);
  const auto* e = replies[0].get<sm::ProjectFileError>();
  ASSERT_TRUE(e) << to_json(replies[0]);
  EXPECT_EQ(e->message, "project " + pid + " is not on this node. A team member works only on the node they connected to.");
  EXPECT_EQ(e->path, "a.txt");

  replies = w.ask(MemberIdentity{.display_name = "Bo"}, R"({"type":"fs_list","path":"/tmp"})");
  ASSERT_TRUE(replies.at(0).get<sm::FsError>());
  EXPECT_EQ(message_of(replies),
            "Bo has no OS user on this node, so file access is off. Ask the node owner to add one under Settings > Members.");
  EXPECT_EQ(w.started, 0);
}

TEST(MemberFileRequests, OneWorkerPerUserReusedUntil480Seconds) {
  Workers w;
  w.script = kEchoWorker;
  w.make();
  EXPECT_EQ(message_of(w.ask(kAnn, R"({"type":"fs_list","path":"/tmp"})")), "served 1");
  const auto first = w.workers->registered("ann");
  // Another member working as the same user in other letters shares the worker.
  const MemberIdentity upper{.account_id = "b", .display_name = "B", .os_users = {"ANN"}, .default_os_user = std::nullopt};
  w.clock.advance(479s);
  EXPECT_EQ(message_of(w.ask(upper, R"({"type":"fs_list","path":"/tmp"})")), "served 2");
  EXPECT_EQ(w.workers->registered("ann"), first);
  EXPECT_EQ(w.started, 1);
  w.clock.advance(480s);
  EXPECT_EQ(message_of(w.ask(kAnn, R"({"type":"fs_list","path":"/tmp"})")), "served 3");
  EXPECT_NE(w.workers->registered("ann"), first);
  EXPECT_EQ(w.started, 2);
}

TEST(MemberFileRequests, AWorkerThatEndsOrStaysSilent) {
  {
    Workers w;
    w.script = "read -r l; exit 0";  // takes the request, never answers
    w.make();
    EXPECT_EQ(message_of(w.ask(kAnn, R"({"type":"fs_read_text","path":"/x"})")),
              "the file worker for ann stopped before it answered");
    // The dead worker is replaced at once, well within 480 s.
    EXPECT_EQ(message_of(w.ask(kAnn, R"({"type":"fs_read_text","path":"/x"})")),
              "the file worker for ann stopped before it answered");
    EXPECT_EQ(w.started, 2);
  }
  {
    Workers w;
    w.script = "while read -r l; do :; done";
    w.limit = 1s;
    w.make();
    EXPECT_EQ(message_of(w.ask(kAnn, R"({"type":"fs_delete","request_id":"r","path":"/x"})")),
              "the file worker for ann did not answer within 0 minutes");
  }
  {
    Workers w;
    w.make();
    auto replies = run(MemberFileWorkers(MemberFileServices{
        .start_worker = [](const std::string&, Clock::SteadyTime) -> Result<std::shared_ptr<MemberFileWorker>> {
          return std::unexpected(Error("spawn failed").context("start the file worker for ann"));
        }}).run_member_file_request(kAnn, from_json(R"({"type":"fs_list"})")));
    EXPECT_EQ(message_of(replies), "start the file worker for ann: spawn failed");
  }
}

TEST(MemberFileRequests, DroppingTheLastHandleKillsTheWorker) {
  Workers w;
  w.script = kEchoWorker;
  w.make();
  w.ask(kAnn, R"({"type":"fs_list","path":"/tmp"})");
  const pid_t pid = w.workers->registered("ann")->pid();
  ASSERT_EQ(::kill(pid, 0), 0);
  w.workers.reset();
  EXPECT_TRUE(test_support::eventually([&] { return ::kill(pid, 0) != 0; }, 5000ms, "the worker killed"));
}

TEST(MemberFileRequests, TheRealWorkerServesAProjectRequest) {
  platform::testing::TempDir root;
  std::ofstream(root / "a.txt") << "hello";
  const fs::path wendrod = fs::path(WENDRO_TEST_BINARY_DIR).parent_path() / "daemon" / "wendrod";
  Workers w;
  w.project = Project{};
  w.project->id = Uuid::v4();
  w.project->working_dir = root.path().string();
  MemberFileServices s;
  s.clock = &w.clock;
  s.find_project = [&](const Uuid&) { return w.project; };
  // As this account (root refuses itself as a worker's account): the real program, no run-as.
  s.start_worker = [&](const std::string& user, Clock::SteadyTime now) -> Result<std::shared_ptr<MemberFileWorker>> {
    platform::ProcessOptions o;
    o.program = wendrod;
    o.args = {"fs-worker"};
    o.in = platform::Stdio::pipe();
    auto child = platform::spawn(o);
    if (!child) return std::unexpected(child.error());
    return adopt_member_file_worker(user, std::move(*child), now);
  };
  MemberFileWorkers workers(std::move(s));
  const std::string request =
      R"({"type":"read_project_file","project_id":")" + w.project->id.to_string() + R"(","path":"a.txt"})";
  auto replies = run(workers.run_member_file_request(kAnn, from_json(request)));
  ASSERT_EQ(replies.size(), 1u);
  EXPECT_NE(to_json(replies[0]).find("hello"), std::string::npos) << to_json(replies[0]);
}

}  // namespace
}  // namespace wendro::daemon::fs_worker
