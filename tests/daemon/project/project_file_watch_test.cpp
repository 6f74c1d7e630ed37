// Watching a project's files through the registered handlers, as a connection calls them: a
// change in the folder reaches the client as `project_files_changed`; unwatching, or watching
// again, stops the earlier watch; a folder that is not there logs the warning and sends
// nothing; a project of another node is not watched here; a client that has gone ends the
// watch at its next send.

#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <mutex>
#include <thread>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/use_future.hpp>

#include "daemon/project/file_watch.hpp"
#include "daemon/server/ws/outbound/client_outbound.hpp"
#include "protocol/client_message/files/files.hpp"
#include "protocol/server_message/files/files.hpp"
#include "tests/support/eventually.hpp"
#include "tests/util/platform/temp_dir.hpp"
#include "util/log/capture.hpp"

namespace wendro::daemon::project {
namespace {

namespace asio = boost::asio;
namespace fs = std::filesystem;
namespace cm = client_message;
using namespace std::chrono_literals;
using test_support::eventually;

class ProjectFileWatch : public ::testing::Test {
 protected:
  ProjectFileWatch() {
    fs::create_directories(folder_);
    auto& services = services_;
    services->projects = std::make_shared<std::map<std::string, db::ProjectRow>>();
    services->lock = std::make_shared<std::shared_mutex>();
    services->blocking = &blocking_;
    services->node_id = here_;
    (*services->projects)[project_.to_string()] = db::ProjectRow{.id = project_.to_string(), .working_dir = folder_.string()};
    (*services->projects)[missing_.to_string()] =
        db::ProjectRow{.id = missing_.to_string(), .working_dir = (temp_.path() / "gone").string()};
    (*services->projects)[remote_.to_string()] =
        db::ProjectRow{.id = remote_.to_string(), .working_dir = folder_.string(), .node_id = owner_.to_string()};
    add_project_watch_handlers(table_, services, watches_);
    loop_ = std::thread([this] { io_.run(); });
  }
  ~ProjectFileWatch() override {
    work_.reset();
    for (const Uuid& id : {project_, missing_, remote_}) watches_->remove({"conn-1", id});
    io_.stop();
    loop_.join();
  }

  void handle(ClientMessage request, std::shared_ptr<server::ReplyChannel> replies) {
    const server::RequestHandler* handler = table_.find(request.kind);
    ASSERT_NE(handler, nullptr);
    auto done = asio::co_spawn(
        io_, (*handler)(server::RequestContext{out_, replies, identity_, connection_, std::nullopt}, std::move(request)),
        asio::use_future);
    auto result = done.get();
    ASSERT_TRUE(result) << result.error().to_string();
  }
  void watch(const Uuid& id) { handle(ClientMessage::make(cm::WatchProjectFiles{id}), replies_); }
  void unwatch(const Uuid& id) { handle(ClientMessage::make(cm::UnwatchProjectFiles{id}), replies_); }

  // The paths of every change message that arrives within `wait`.
  std::vector<std::string> changed_within(std::chrono::milliseconds wait) {
    std::vector<std::string> out;
    const auto until = std::chrono::steady_clock::now() + wait;
    while (std::chrono::steady_clock::now() < until) {
      while (auto m = replies_->try_pop()) {
        const auto* changed = m->get<server_message::ProjectFilesChanged>();
        if (!changed) ADD_FAILURE() << "unexpected " << to_json(*m);
        else for (const auto& p : changed->changes.paths) out.push_back(p);
      }
      std::this_thread::sleep_for(20ms);  // collects what real inotify events bring during the window
    }
    return out;
  }
  void touch(const std::string& name) { std::ofstream(folder_ / name) << "x"; }

  platform::testing::TempDir temp_;
  fs::path folder_ = temp_.path() / "project";
  Uuid here_ = Uuid::v4(), project_ = Uuid::v4(), missing_ = Uuid::v4(), remote_ = Uuid::v4(), owner_ = Uuid::v4();
  std::shared_ptr<ProjectServices> services_ = std::make_shared<ProjectServices>();
  std::string connection_ = "conn-1";
  asio::io_context io_;
  // After the loop, as in the daemon: a call still queued on the pool at the end holds a work
  // guard of the loop, which must be alive when the pool's end drops it.
  asio::thread_pool blocking_{1};
  asio::executor_work_guard<asio::io_context::executor_type> work_ = asio::make_work_guard(io_);
  std::thread loop_;
  server::HandlerTable table_;
  std::shared_ptr<ProjectFileWatches> watches_ = std::make_shared<ProjectFileWatches>();
  std::shared_ptr<server::WriterChannel> items_ = std::make_shared<server::WriterChannel>();
  server::ClientOutbound out_{items_};
  std::shared_ptr<server::ReplyChannel> replies_ = std::make_shared<server::ReplyChannel>(32);
  IdentityHandle identity_ = std::make_shared<ConnectionIdentity>(ConnectionIdentity{AdminIdentity{}});
};

TEST_F(ProjectFileWatch, ChangesReachTheClientUntilItUnwatches) {
  watch(project_);
  EXPECT_EQ(watches_->size(), 1u);
  // The watcher starts on the pool: wait until a change is seen.
  std::vector<std::string> seen;
  ASSERT_TRUE(eventually([&] {
    touch("a.txt");
    auto got = changed_within(400ms);
    seen.insert(seen.end(), got.begin(), got.end());
    return !got.empty();
  }, 10s, "a change message"));
  EXPECT_EQ(seen.front(), "a.txt");

  // Watching again replaces the watch: one message per change, not two.
  watch(project_);
  EXPECT_EQ(watches_->size(), 1u);
  changed_within(500ms);
  touch("b.txt");
  EXPECT_EQ(changed_within(1500ms), std::vector<std::string>{"b.txt"});

  unwatch(project_);
  EXPECT_TRUE(eventually([&] { return watches_->size() == 0; }, 5s, "the watch to end"));
  touch("c.txt");
  EXPECT_TRUE(changed_within(800ms).empty());
}

TEST_F(ProjectFileWatch, NothingIsWatchedWithoutAFolderOfThisNode) {
  log::Capture capture(log::Level::warn);
  watch(missing_);
  ASSERT_TRUE(eventually([&] { return watches_->size() == 0; }, 5s, "the failed watch to end"));
  bool warned = false;
  for (const auto& l : capture.lines())
    warned |= l.line.find("WatchProjectFiles: failed to start watcher") != std::string::npos &&
              l.line.find((temp_.path() / "gone").string()) != std::string::npos;
  EXPECT_TRUE(warned) << capture.text();

  watch(remote_);
  watch(Uuid::v4());
  EXPECT_EQ(watches_->size(), 0u);
  touch("a.txt");
  EXPECT_TRUE(changed_within(600ms).empty());
}

TEST_F(ProjectFileWatch, AClientThatHasGoneEndsTheWatchAtItsNextSend) {
  watch(project_);
  ASSERT_TRUE(eventually([&] {
    touch("a.txt");
    return !changed_within(400ms).empty();
  }, 10s, "a change message"));
  replies_->close();
  touch("b.txt");
  EXPECT_TRUE(eventually([&] { return watches_->size() == 0; }, 5s, "the watch to end"));
}

// A stand-in for the cluster node: the subscriptions it was asked for and ended, in order, and
// the sink of each live one.
struct FakeCluster {
  std::mutex mutex;
  std::vector<std::string> calls;  // "subscribe <owner>" and "unsubscribe", with the subscriber id
  std::map<Uuid, std::pair<std::function<void(FileChangeBatch)>, std::function<void()>>> live;
  bool refuse = false;

  void bind(ProjectServices& s) {
    s.subscribe_files = [this](Uuid id, Uuid, Uuid owner, std::function<void(FileChangeBatch)> deliver,
                               std::function<void()> close) -> asio::awaitable<Result<void>> {
      std::lock_guard lock(mutex);
      if (refuse) co_return fail("peer not connected");
      calls.push_back("subscribe " + owner.to_string() + " " + id.to_string());
      live[id] = {std::move(deliver), std::move(close)};
      co_return Result<void>{};
    };
    s.unsubscribe_files = [this](Uuid id) -> asio::awaitable<void> {
      std::lock_guard lock(mutex);
      calls.push_back("unsubscribe " + id.to_string());
      if (auto it = live.find(id); it != live.end()) {
        it->second.second();
        live.erase(it);
      }
      co_return;
    };
  }
  std::vector<std::string> taken() {
    std::lock_guard lock(mutex);
    return calls;
  }
  void relay(const std::string& path) {
    std::lock_guard lock(mutex);
    for (auto& [id, sink] : live) sink.first(FileChangeBatch{{path}, false});
  }
};

TEST_F(ProjectFileWatch, AnotherNodesProjectIsWatchedThroughTheClusterUntilTheWatchEnds) {
  FakeCluster cluster;
  cluster.bind(*services_);
  const std::string owner = owner_.to_string();
  auto id_of = [](const std::string& call) { return call.substr(call.rfind(' ') + 1); };

  watch(remote_);
  auto calls = cluster.taken();
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_TRUE(calls[0].starts_with("subscribe " + owner)) << calls[0];
  EXPECT_EQ(watches_->size(), 1u);
  cluster.relay("src/a.cpp");
  EXPECT_TRUE(eventually([&] {
    auto m = replies_->try_pop();
    const auto* changed = m ? m->get<server_message::ProjectFilesChanged>() : nullptr;
    return changed && changed->project_id == remote_ && changed->changes.paths == std::vector<std::string>{"src/a.cpp"};
  }, 5s, "the relayed batch"));

  // Watching again ends the first subscription before the second one is made.
  watch(remote_);
  calls = cluster.taken();
  ASSERT_EQ(calls.size(), 3u);
  EXPECT_EQ(calls[1], "unsubscribe " + id_of(calls[0]));
  EXPECT_TRUE(calls[2].starts_with("subscribe " + owner));
  EXPECT_NE(id_of(calls[2]), id_of(calls[0]));

  unwatch(remote_);
  calls = cluster.taken();
  ASSERT_EQ(calls.size(), 4u);
  EXPECT_EQ(calls[3], "unsubscribe " + id_of(calls[2]));
  EXPECT_EQ(watches_->size(), 0u);
  cluster.relay("after.txt");
  EXPECT_TRUE(changed_within(300ms).empty());

  // A watch of this node's own project never reaches the cluster when it ends.
  watch(project_);
  unwatch(project_);
  EXPECT_EQ(cluster.taken().size(), 4u);

  // A connection that ends ends both kinds; the remote one on every node.
  watch(remote_);
  watch(project_);
  ASSERT_EQ(watches_->size(), 2u);
  end_connection_project_watches(watches_, services_, io_.get_executor(), connection_);
  EXPECT_EQ(watches_->size(), 0u);
  EXPECT_TRUE(eventually([&] {
    calls = cluster.taken();
    return calls.size() == 6u && calls[5] == "unsubscribe " + id_of(calls[4]);
  }, 5s, "the connection's remote watch ended"));

  // An owner that cannot be reached: no watch is kept.
  cluster.refuse = true;
  log::Capture capture(log::Level::warn);
  watch(remote_);
  EXPECT_EQ(watches_->size(), 0u);
  EXPECT_NE(capture.text().find("WatchProjectFiles: could not reach the project's node"), std::string::npos) << capture.text();
}

// Batches from another node's broadcast: a reader that fell behind goes on with what is held,
// and the relay ends when the broadcast closes, when the client has gone, or when stopped.
TEST(RelayProjectFileChanges, RelaysHeldBatchesUntilItsSourceOrClientEnds) {
  const Uuid project = Uuid::v4();
  auto batch = [](std::string path) { return FileChangeBatch{{std::move(path)}, false}; };
  auto relayed = [&](server::ReplyChannel& replies) {
    std::vector<std::string> paths;
    while (auto m = replies.try_pop())
      if (const auto* changed = m->get<server_message::ProjectFilesChanged>()) {
        EXPECT_EQ(changed->project_id, project);
        paths.push_back(changed->changes.paths.at(0));
      }
    return paths;
  };

  Broadcast<FileChangeBatch> changes("project changes", 2);
  auto rx = std::make_shared<Broadcast<FileChangeBatch>::Receiver>(changes.subscribe());
  for (const char* path : {"lost.txt", "a.txt", "b.txt"}) changes.send(batch(path));
  changes.close();
  auto replies = std::make_shared<server::ReplyChannel>(8);
  asio::io_context io;
  auto done = asio::co_spawn(io, relay_project_file_changes(rx, project, replies, {}), asio::use_future);
  io.run();
  done.get();
  EXPECT_EQ(relayed(*replies), (std::vector<std::string>{"a.txt", "b.txt"}));

  // A client that has gone: the relay ends at its first send, the broadcast still open.
  Broadcast<FileChangeBatch> open_changes("project changes", 4);
  auto gone = std::make_shared<server::ReplyChannel>(8);
  gone->close();
  auto rx2 = std::make_shared<Broadcast<FileChangeBatch>::Receiver>(open_changes.subscribe());
  open_changes.send(batch("c.txt"));
  asio::io_context io2;
  auto ended = asio::co_spawn(io2, relay_project_file_changes(rx2, project, gone, {}), asio::use_future);
  io2.run();
  ended.get();

  // Stopped while waiting for a batch that never comes.
  server::WaitStop stop;
  auto rx3 = std::make_shared<Broadcast<FileChangeBatch>::Receiver>(open_changes.subscribe());
  asio::io_context io3;
  auto stopped = asio::co_spawn(io3, relay_project_file_changes(rx3, project, replies, stop), asio::use_future);
  io3.poll();
  stop.stop();
  io3.run();
  stopped.get();
  EXPECT_TRUE(relayed(*replies).empty());
}

}  // namespace
}  // namespace wendro::daemon::project
