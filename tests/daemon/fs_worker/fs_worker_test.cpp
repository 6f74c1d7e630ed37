// The member file worker: its line protocol, the loop (completion order, unreadable lines,
// refusals, the idle rule) in-process over pipes, and `wendrod fs-worker` started as another
// account, where the files it reaches are that account's.

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <future>
#include <set>
#include <sstream>
#include <thread>

#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/use_future.hpp>

#include "daemon/fs_worker/worker_loop.hpp"
#include "daemon/fs_worker/worker_protocol.hpp"
#include "daemon/fs_worker/worker_serve.hpp"
#include "daemon/fs_worker/worker_spawn.hpp"
#include "protocol/client_message/files/files.hpp"
#include "protocol/server_message/files/node_fs.hpp"
#include "tests/support/eventually.hpp"
#include "tests/util/platform/temp_dir.hpp"
#include "util/clock.hpp"
#include "util/platform/programs/run_as.hpp"
#include "util/platform/unique_fd.hpp"

namespace wendro::daemon::fs_worker {
namespace {

namespace fs = std::filesystem;
using platform::UniqueFd;

std::string request_line(std::uint64_t id, ClientMessage msg, std::optional<Project> project = std::nullopt) {
  return worker_request_line({.id = id, .node_id = "node-1", .project = std::move(project), .msg = std::move(msg)}) + "\n";
}

TEST(FsWorkerProtocol, RequestLinesAreReadStrictly) {
  const auto msg = to_json(ClientMessage::make(client_message::FsList{.path = "/tmp", .node_id = std::nullopt}));
  auto ok = read_worker_request(R"({"id":7,"node_id":"n","project":null,"msg":)" + msg + "}");
  ASSERT_TRUE(ok) << ok.error().to_string();
  EXPECT_EQ(ok->id, 7u);
  EXPECT_EQ(ok->node_id, "n");
  EXPECT_EQ(ok->msg.kind, ClientMessageKind::FsList);

  for (const std::string& bad : std::vector<std::string>{R"({"node_id":"n","msg":)" + msg + "}", R"({"id":-1,"node_id":"n","msg":)" + msg + "}",
                                R"({"id":1.5,"node_id":"n","msg":)" + msg + "}", std::string(R"({"id":1,"node_id":"n"})"),
                                R"({"id":1,"msg":)" + msg + "}", R"({"id":1,"node_id":"n","msg":)" + msg + "} x",
                                std::string(R"({"id":1,"node_id":"n","msg":{"type":"fs_list","path":3}})"),
                                std::string("[1]")})
    EXPECT_FALSE(read_worker_request(bad)) << bad;

  // What the worker writes, the daemon side reads back.
  auto reply = read_worker_reply(worker_reply_line(9, {R"({"type":"error","message":"x"})"}));
  ASSERT_TRUE(reply) << reply.error().to_string();
  EXPECT_EQ(reply->id, 9u);
  ASSERT_EQ(reply->message_texts.size(), 1u);
  EXPECT_FALSE(read_worker_reply(R"({"id":9,"msgs":null})"));
  EXPECT_TRUE(read_worker_reply(R"({"id":9,"msgs":[]})"));
}

TEST(FsWorkerProtocol, HomePathsAndTheIdleRule) {
  const fs::path home = "/home/m";
  EXPECT_EQ(expand_worker_path(std::nullopt, home), "/home/m");
  for (const std::string p : {"", ".", "~"}) EXPECT_EQ(expand_worker_path(p, home), "/home/m") << p;
  EXPECT_EQ(expand_worker_path("~/src", home), "/home/m/src");
  EXPECT_EQ(expand_worker_path(" \t/srv/x \n", home), "/srv/x");
  EXPECT_EQ(expand_worker_path(" ~ ", home), "/home/m");
  for (const std::string p : {"~other", "/etc", "src"}) EXPECT_EQ(expand_worker_path(p, home), p);

  using namespace std::chrono;
  const auto t0 = steady_clock::now();
  EXPECT_FALSE(worker_idle_expired(t0, t0 + seconds(599), 0));
  EXPECT_TRUE(worker_idle_expired(t0, t0 + seconds(600), 0));
  EXPECT_FALSE(worker_idle_expired(t0, t0 + seconds(6000), 1));  // a request in flight keeps it
}

// The loop on pipes in this process.
struct LoopRun {
  UniqueFd to_worker, from_worker, worker_err;
  std::future<Result<void>> done;
  std::string out_text, err_text;

  explicit LoopRun(fs::path home, std::chrono::steady_clock::duration idle = kWorkerIdleLimit, Clock* clock = nullptr) {
    int in[2], out[2], err[2];
    EXPECT_EQ(::pipe2(in, O_CLOEXEC), 0);
    EXPECT_EQ(::pipe2(out, O_CLOEXEC), 0);
    EXPECT_EQ(::pipe2(err, O_CLOEXEC), 0);
    to_worker = UniqueFd(in[1]);
    from_worker = UniqueFd(out[0]);
    worker_err = UniqueFd(err[0]);
    done = std::async(std::launch::async, [=] {
      UniqueFd r(in[0]), w(out[1]), e(err[1]);
      return run_worker_loop(
          {.in_fd = r.get(), .out_fd = w.get(), .err_fd = e.get(), .home = home, .idle_limit = idle, .clock = clock});
    });
  }
  void send(const std::string& text) { ASSERT_EQ(::write(to_worker.get(), text.data(), text.size()), ssize_t(text.size())); }
  // Closes the input and collects both outputs to their end.
  std::vector<WorkerReply> finish() {
    to_worker = UniqueFd();
    EXPECT_TRUE(done.get());
    out_text = drain(from_worker.get());
    err_text = drain(worker_err.get());
    std::vector<WorkerReply> replies;
    std::istringstream lines(out_text);
    for (std::string line; std::getline(lines, line);) {
      auto r = read_worker_reply(line);
      EXPECT_TRUE(r) << line;
      if (r) replies.push_back(std::move(*r));
    }
    return replies;
  }
  static std::string drain(int fd) {
    std::string all;
    char buf[4096];
    for (ssize_t n; (n = ::read(fd, buf, sizeof buf)) > 0;) all.append(buf, std::size_t(n));
    return all;
  }
};

TEST(FsWorkerLoop, RepliesInCompletionOrderMatchedById) {
  platform::testing::TempDir dir;
  fs::create_directory(dir / "big");
  {
    std::ofstream big(dir / "big" / "data.bin", std::ios::binary);
    std::string block(1 << 20, '\0');
    for (std::size_t i = 0; i < block.size(); ++i) block[i] = char((i * 2654435761u) >> 13);
    for (int i = 0; i < 96; ++i) big << block;  // about a second of deflating
  }
  fs::create_directory(dir / "small");
  std::ofstream(dir / "small" / "a.txt") << "a";

  LoopRun loop(dir.path());
  loop.send(request_line(1, ClientMessage::make(client_message::FsPrepareArchive{
                                .request_id = "r1", .paths = {(dir / "big").string()}, .node_id = std::nullopt})));
  loop.send(request_line(2, ClientMessage::make(client_message::FsList{.path = (dir / "small").string(), .node_id = {}})));
  loop.send("not json at all\n");
  loop.send(request_line(3, ClientMessage::make(client_message::FsList{.path = "~", .node_id = {}})));
  loop.send(request_line(4, ClientMessage::of(ClientMessageKind::ClusterStatus)));
  const auto replies = loop.finish();

  ASSERT_EQ(replies.size(), 4u) << loop.out_text;
  std::map<std::uint64_t, std::string> by_id;
  std::vector<std::uint64_t> order;
  for (const auto& r : replies) {
    ASSERT_EQ(r.message_texts.size(), 1u);
    by_id[r.id] = r.message_texts[0];
    order.push_back(r.id);
  }
  EXPECT_EQ(order.back(), 1u) << "the slow archive answers last";
  EXPECT_NE(by_id[1].find(R"("type":"archive_ready")"), std::string::npos) << by_id[1];
  EXPECT_NE(by_id[2].find(R"("a.txt")"), std::string::npos) << by_id[2];
  EXPECT_NE(by_id[2].find(R"("node_id":"node-1")"), std::string::npos) << by_id[2];
  EXPECT_NE(by_id[3].find(R"("big")"), std::string::npos) << "~ is the worker's home: " << by_id[3];
  EXPECT_NE(by_id[4].find("is not a file request"), std::string::npos) << by_id[4];
  EXPECT_EQ(loop.err_text.rfind("fs-worker: unreadable request: ", 0), 0u) << loop.err_text;
  EXPECT_EQ(std::count(loop.err_text.begin(), loop.err_text.end(), '\n'), 1);
}

TEST(FsWorkerLoop, AProjectRequestReachesOnlyTheProjectItCarried) {
  platform::testing::TempDir dir;
  std::ofstream(dir / "notes.txt") << "hello";
  Project project;
  project.id = Uuid::v4();
  project.name = "p";
  project.working_dir = dir.path().string();
  client_message::ReadProjectFile read;
  read.project_id = project.id;
  read.path = "notes.txt";

  LoopRun loop(dir.path());
  loop.send(request_line(1, ClientMessage::make(read), project));
  loop.send(request_line(2, ClientMessage::make(read)));
  const auto replies = loop.finish();
  ASSERT_EQ(replies.size(), 2u) << loop.out_text;
  for (const auto& r : replies) {
    const std::string want = r.id == 1 ? "hello" : "not found";
    EXPECT_NE(r.message_texts.at(0).find(want), std::string::npos) << r.id << ": " << r.message_texts.at(0);
  }
}

TEST(FsWorkerLoop, EndsAfterTheIdleLimitWithNothingInFlight) {
  platform::testing::TempDir dir;
  TestClock clock;
  LoopRun loop(dir.path(), kWorkerIdleLimit, &clock);
  // Just short of the limit it still serves, and the request starts the idle time anew.
  clock.advance(kWorkerIdleLimit - std::chrono::seconds(1));
  loop.send(request_line(1, ClientMessage::make(client_message::FsList{.path = dir.path().string(), .node_id = {}})));
  std::string reply;
  for (char ch = 0; ch != '\n' && ::read(loop.from_worker.get(), &ch, 1) == 1;) reply += ch;
  EXPECT_NE(reply.find(R"("id":1)"), std::string::npos) << reply;
  // The request's end touches the idle time too, at a moment the test cannot see: each step
  // moves a whole limit on, so the step after it ends the worker.
  EXPECT_TRUE(test_support::eventually(
      [&] {
        clock.advance(kWorkerIdleLimit);
        return loop.done.wait_for(std::chrono::milliseconds(0)) == std::future_status::ready;
      },
      std::chrono::seconds(60), "the worker ended"));
  EXPECT_TRUE(loop.done.get());
}

// Where the build folder is closed to other accounts (a checkout in a 0700 folder), the
// account cannot run the build's wendrod at all.
std::optional<std::string> closed_folder(const fs::path& start = WENDRO_TEST_BINARY_DIR) {
  for (fs::path dir = start; !dir.empty() && dir != dir.root_path(); dir = dir.parent_path()) {
    struct stat folder {};
    if (::stat(dir.c_str(), &folder) == 0 && !(folder.st_mode & S_IXOTH)) return dir.string();
  }
  return std::nullopt;
}

std::string read_all(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

TEST(FsWorkerProcess, RunsWithTheAccountsRightsAndNothingOfTheDaemons) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to start the worker as another account";
  if (auto closed = closed_folder()) GTEST_SKIP() << *closed << " is closed to other accounts, so nobody cannot run wendrod";
  auto nobody = platform::lookup_account(65534);
  if (!nobody) GTEST_SKIP() << "no account 65534";

  platform::testing::TempDir dir;
  if (auto closed = closed_folder(dir.path().parent_path() / "x"))
    GTEST_SKIP() << *closed << " is closed to other accounts, so nobody cannot reach the test's folder";
  fs::permissions(dir.path(), fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                                  fs::perms::others_read | fs::perms::others_exec);
  fs::create_directory(dir / "open");
  std::ofstream(dir / "open" / "seen.txt") << "x";
  std::ofstream(dir / "secret.txt") << "root only";
  fs::permissions(dir / "secret.txt", fs::perms::owner_read | fs::perms::owner_write);

  const fs::path wendrod = fs::path(WENDRO_TEST_BINARY_DIR).parent_path() / "daemon" / "wendrod";
  auto child = start_member_file_worker(nobody->name, wendrod);
  ASSERT_TRUE(child) << child.error().to_string();

  // Only the five variables, and no descriptor above the three standard ones. The worker is
  // forked and then runs exec: its own environment is the one read once the exec is done.
  const fs::path proc = fs::path("/proc") / std::to_string(child->pid());
  std::string environ;
  ASSERT_TRUE(test_support::eventually(
      [&] {
        std::error_code ec;
        if (fs::read_symlink(proc / "exe", ec) != fs::canonical(wendrod)) return false;
        environ = read_all(proc / "environ");
        return !environ.empty();
      },
      std::chrono::seconds(10), "the worker's exec"));
  std::set<std::string> names;
  for (std::size_t start = 0, end; start < environ.size(); start = end + 1) {
    end = environ.find('\0', start);
    if (end == std::string::npos) end = environ.size();
    names.insert(environ.substr(start, environ.find('=', start) - start));
  }
  EXPECT_EQ(names, (std::set<std::string>{"HOME", "LANG", "LOGNAME", "PATH", "USER"}));

  const std::string lines =
      request_line(1, ClientMessage::make(client_message::FsList{.path = (dir / "open").string(), .node_id = {}})) +
      request_line(2, ClientMessage::make(client_message::FsList{.path = "~", .node_id = {}})) +
      request_line(3, ClientMessage::make(client_message::FsReadText{.path = (dir / "secret.txt").string(), .node_id = {}})) +
      "{broken\n";
  ASSERT_EQ(::write(child->in().get(), lines.data(), lines.size()), ssize_t(lines.size()));
  // The three replies arrive while the input is still open; the descriptors are looked at then,
  // once the program has finished loading.
  std::string replies;
  char buf[4096];
  while (std::count(replies.begin(), replies.end(), '\n') < 3) {
    const ssize_t n = ::read(child->out().get(), buf, sizeof buf);
    ASSERT_GT(n, 0);
    replies.append(buf, std::size_t(n));
  }
  // Beside the three standard ones, only the worker's own event descriptors (its runtime's
  // epoll and eventfd): nothing of the daemon's files, sockets or pipes.
  std::vector<std::string> inherited;
  for (const auto& e : fs::directory_iterator(fs::path("/proc") / std::to_string(child->pid()) / "fd")) {
    const auto name = e.path().filename().string();
    if (name == "0" || name == "1" || name == "2") continue;
    std::error_code ec;
    const auto target = fs::read_symlink(e.path(), ec).string();
    if (!ec && !target.starts_with("anon_inode:")) inherited.push_back(name + " -> " + target);
  }
  child->in() = UniqueFd();
  replies += LoopRun::drain(child->out().get());

  std::map<std::uint64_t, std::string> by_id;
  std::istringstream out(replies);
  for (std::string line; std::getline(out, line);) {
    auto r = read_worker_reply(line);
    ASSERT_TRUE(r) << line;
    by_id[r->id] = r->message_texts.at(0);
  }
  const std::string err = LoopRun::drain(child->err().get());
  auto status = child->wait();
  ASSERT_TRUE(status);
  EXPECT_TRUE(status->success()) << status->describe() << " " << err;

  EXPECT_TRUE(inherited.empty()) << inherited.front();
  ASSERT_EQ(by_id.size(), 3u);
  EXPECT_NE(by_id[1].find("seen.txt"), std::string::npos) << by_id[1];
  EXPECT_NE(by_id[2].find(R"("type":"fs_error")"), std::string::npos) << "home " << nobody->home << ": " << by_id[2];
  EXPECT_NE(by_id[3].find(R"("type":"fs_error")"), std::string::npos) << by_id[3];
  EXPECT_NE(by_id[3].find("read failed: Permission denied"), std::string::npos) << by_id[3];
  EXPECT_NE(err.find("fs-worker: unreadable request: "), std::string::npos) << err;
}

TEST(FsWorkerProcess, RootIsNeverTheWorkersAccount) {
  auto started = start_member_file_worker("root", "/bin/true");
  ASSERT_FALSE(started);
  EXPECT_EQ(started.error().to_string(), "cannot start the file worker as root");
}

}  // namespace
}  // namespace wendro::daemon::fs_worker

namespace wendro::daemon::fs_worker {
namespace {

Result<void> write_all_queued(server::AsyncQueue<std::string>& lines, int fd) {
  boost::asio::io_context io;
  auto done = boost::asio::co_spawn(io, write_worker_replies(lines, fd), boost::asio::use_future);
  io.run();
  return done.get();
}

TEST(FsWorkerLoop, TheReplyWriterWritesLinesUntilTheChannelEndsOrTheReaderGoes) {
  int fds[2];
  ASSERT_EQ(::pipe(fds), 0);
  UniqueFd read_end(fds[0]), write_end(fds[1]);
  server::AsyncQueue<std::string> lines(kReplyQueueLines);
  ASSERT_EQ(lines.try_push("a"), QueuePush::accepted);
  ASSERT_EQ(lines.try_push("b"), QueuePush::accepted);
  lines.close();
  ASSERT_TRUE(write_all_queued(lines, write_end.get()));
  char buf[16] = {};
  EXPECT_EQ(std::string(buf, std::size_t(::read(read_end.get(), buf, sizeof buf))), "a\nb\n");

  // The daemon stopped reading: the writer ends with an error and later replies are refused.
  read_end.reset();
  server::AsyncQueue<std::string> more(kReplyQueueLines);
  ASSERT_EQ(more.try_push("c"), QueuePush::accepted);
  EXPECT_FALSE(write_all_queued(more, write_end.get()));
  EXPECT_EQ(more.try_push("d"), QueuePush::closed);
}

}  // namespace
}  // namespace wendro::daemon::fs_worker
