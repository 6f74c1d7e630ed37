// File requests for files another node holds, on two nodes in one process: the link between
// them is a fake that carries each request as JSON text to the other node's `serve_forwarded`
// and its reply back, as the cluster does. An archive is built and read on the node that holds
// the files, a project's requests go to the project's node, a search runs there; every way the
// forwarding fails is answered in the request's own error reply; a node that runs alone, and a
// request naming this node, are served here.

#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>

#include "daemon/files/file_handlers.hpp"
#include "daemon/server/dispatch/forward/forwarded_service.hpp"
#include "protocol/client_message/files/files.hpp"
#include "protocol/server_message/files/files.hpp"
#include "protocol/server_message/files/node_fs.hpp"
#include "tests/daemon/files/files_fixture.hpp"

namespace wendro::daemon::files::testing {
namespace {

namespace asio = boost::asio;
namespace cm = client_message;
namespace sm = server_message;

Uuid node(std::uint8_t n) {
  std::array<std::uint8_t, 16> b{};
  b[15] = n;
  return Uuid(b);
}

// Runs one coroutine to its end on a fresh loop.
template <class T>
T run(asio::awaitable<T> work) {
  asio::io_context io;
  std::optional<T> out;
  asio::co_spawn(io, [&]() -> asio::awaitable<void> {
    T value = co_await std::move(work);
    out.emplace(std::move(value));
  }, asio::detached);
  io.run();
  if (!out) ADD_FAILURE() << "the coroutine did not finish";
  return out ? std::move(*out) : T{};
}

// The cluster's link as the files see it: node 2 is served by `remote`; any other node is
// answered by a fixed text from `answers`, or not reached at all.
struct FakeLink : server::PeerForwarder {
  std::shared_ptr<const FilesServices> remote;
  std::map<Uuid, std::string> answers;
  std::vector<std::pair<Uuid, std::chrono::seconds>> sent;

  asio::awaitable<Result<std::string>> forward_to_peer(const Uuid& to, std::string request, std::chrono::seconds timeout) override {
    sent.emplace_back(to, timeout);
    if (auto it = answers.find(to); it != answers.end()) co_return it->second;
    if (to != node(2) || !remote) co_return fail("no link");
    auto decoded = read_client_message(request);
    if (!decoded) co_return fail("undecodable request");
    ServerMessage reply = co_await serve_forwarded(remote, *decoded);
    co_return "[" + to_json(reply) + "]";
  }
};

class Forwarding : public FilesFixture {
 protected:
  Forwarding() {
    // Node 2 holds the project and a folder of its own.
    remote_->cluster_node_id = node(2);
    remote_->blocking = &pool_;
    services_.blocking = &pool_;
    remote_->data_dir = [this]() -> Result<fs::path> { return remote_data_; };
    remote_->project_location = [this](const Uuid& id) -> std::optional<fs::path> {
      if (id == project_id_) return project_;
      return std::nullopt;
    };
    fs::create_directories(remote_data_);
    write(project_ / "notes.txt", "the needle is here\n");
    write(project_ / "src/a.txt", "no match\n");
    link_->remote = remote_;

    // This node, node 1, knows that the project lives on node 2.
    services_.project_location = [](const Uuid&) -> std::optional<fs::path> { return std::nullopt; };
    services_.project_elsewhere = [this](const Uuid& id) -> std::optional<Uuid> {
      if (id == project_id_) return node(2);
      return std::nullopt;
    };
    services_.node_label = nullptr;
    services_.cluster_node_id = node(1);
    services_.peers = link_;
  }

  ServerMessage ask(ClientMessage request) {
    auto services = std::make_shared<const FilesServices>(services_);
    return run(handle_file_request(services, request));
  }

  asio::thread_pool pool_{2};
  fs::path remote_data_ = temp_.path() / "remote-data";
  std::shared_ptr<FilesServices> remote_ = std::make_shared<FilesServices>();
  std::shared_ptr<FakeLink> link_ = std::make_shared<FakeLink>();
};

TEST_F(Forwarding, AnArchiveIsBuiltAndReadOnTheNodeThatHoldsTheFiles) {
  auto ready = ask(ClientMessage::make(cm::FsPrepareArchive{"p1", {project_.string()}, node(2)}));
  const auto& archive = as<sm::ArchiveReady>(ready);
  EXPECT_EQ(archive.request_id, "p1");
  EXPECT_EQ(archive.node_id, node(2).to_string());
  EXPECT_EQ(archive.file_count, 2u);
  const fs::path zip = remote_data_ / "archives" / (archive.archive_id.to_string() + ".zip");
  ASSERT_TRUE(fs::exists(zip));
  EXPECT_FALSE(fs::exists(temp_.path() / "data" / "archives" / (archive.archive_id.to_string() + ".zip")));

  // Read back through this node in two windows.
  std::string got;
  for (std::uint64_t offset = 0; offset < archive.total_size;) {
    auto chunk = ask(ClientMessage::make(cm::ReadArchiveChunk{"r", archive.archive_id, offset, 700, node(2)}));
    const auto& c = as<sm::FsChunk>(chunk);
    ASSERT_FALSE(c.data.bytes.empty());
    EXPECT_EQ(c.node_id, node(2).to_string());
    got.append(c.data.bytes.begin(), c.data.bytes.end());
    offset += c.data.bytes.size();
    EXPECT_EQ(c.eof, offset >= archive.total_size);
  }
  EXPECT_EQ(got, read(zip));
  // This node has no such archive.
  auto here = ask(ClientMessage::make(cm::ReadArchiveChunk{"r", archive.archive_id, 0, 10, std::nullopt}));
  EXPECT_EQ(as<sm::FsChunkError>(here).message, "archive not found or expired");
  EXPECT_EQ(as<sm::FsChunkError>(here).node_id, node(1).to_string());

  // The waits: an archive build 1800 s, an archive read 600 s.
  ASSERT_GE(link_->sent.size(), 2u);
  EXPECT_EQ(link_->sent.front().second, std::chrono::seconds(1800));
  EXPECT_EQ(link_->sent.back().second, std::chrono::seconds(600));
}

TEST_F(Forwarding, AProjectsRequestsGoToTheProjectsNode) {
  auto ready = ask(ClientMessage::make(cm::PrepareProjectArchive{"p2", project_id_, {"."}}));
  EXPECT_EQ(as<sm::ArchiveReady>(ready).node_id, node(2).to_string());
  EXPECT_EQ(as<sm::ArchiveReady>(ready).file_count, 2u);

  auto escape = ask(ClientMessage::make(cm::PrepareProjectArchive{"p3", project_id_, {"../outside"}}));
  EXPECT_EQ(as<sm::ArchiveError>(escape).message, "path escapes project root");

  auto listing = ask(ClientMessage::make(cm::ListProjectFiles{project_id_, std::string("src")}));
  const auto& files = as<sm::ProjectFileList>(listing);
  ASSERT_EQ(files.entries.size(), 1u);
  EXPECT_EQ(files.entries[0].name, "a.txt");

  // A project neither node knows is not found here, without asking anyone.
  const std::size_t asked = link_->sent.size();
  const Uuid unknown = Uuid::v4();
  auto missing = ask(ClientMessage::make(cm::PrepareProjectArchive{"p4", unknown, {"."}}));
  EXPECT_EQ(as<sm::ArchiveError>(missing).message, "project " + unknown.to_string() + " not found");
  EXPECT_EQ(link_->sent.size(), asked);
}

// A peer's request stops at the node it was sent to, even when that node believes the project
// lives on a third node: a forwarded request is never sent on.
TEST_F(Forwarding, APeersRequestIsServedWhereItArrivesThroughTheForwardedHandlers) {
  auto onward = std::make_shared<FakeLink>();
  remote_->peers = onward;
  remote_->project_elsewhere = [](const Uuid&) -> std::optional<Uuid> { return node(3); };
  const auto handlers = forwarded_file_handlers(remote_);
  for (auto kind : {ClientMessageKind::PrepareProjectArchive, ClientMessageKind::ListProjectFiles,
                    ClientMessageKind::ReadArchiveChunk, ClientMessageKind::FsSearch, ClientMessageKind::FsWriteText})
    EXPECT_TRUE(handlers.contains(kind)) << static_cast<int>(kind);

  auto texts = run(server::collect_handler_replies(handlers.at(ClientMessageKind::PrepareProjectArchive),
                                                   ClientMessage::make(cm::PrepareProjectArchive{"p5", project_id_, {"."}})));
  ASSERT_EQ(texts.size(), 1u);
  auto reply = read_server_message(texts[0]);
  ASSERT_TRUE(reply);
  EXPECT_EQ(as<sm::ArchiveReady>(*reply).node_id, node(2).to_string());
  EXPECT_TRUE(onward->sent.empty());
  EXPECT_TRUE(forwarded_file_handlers(nullptr).empty());
}

TEST_F(Forwarding, ASearchRunsOnTheNamedNode) {
  auto found = ask(ClientMessage::make(cm::FsSearch{"s1", project_.string(), "needle", false, false, false, std::nullopt, node(2)}));
  const auto& result = as<sm::FsSearchResult>(found);
  EXPECT_EQ(result.node_id, node(2).to_string());
  EXPECT_EQ(result.error, std::nullopt);
  ASSERT_EQ(result.hits.size(), 1u);
  EXPECT_EQ(result.hits[0].path, "notes.txt");
  EXPECT_EQ(result.files_searched, 2u);

  auto relative = ask(ClientMessage::make(cm::FsSearch{"s2", "relative/dir", "needle", false, false, false, std::nullopt, node(2)}));
  const auto& refused = as<sm::FsSearchResult>(relative);
  EXPECT_EQ(refused.error, "path must be absolute");
  EXPECT_EQ(refused.path, "relative/dir");
  EXPECT_EQ(refused.node_id, node(2).to_string());
  EXPECT_TRUE(refused.hits.empty());
  EXPECT_EQ(refused.files_searched, 0u);
  EXPECT_FALSE(refused.truncated);
}

TEST_F(Forwarding, AForwardedRequestIsServedWhereItArrivesWhateverNodeItNames) {
  // Node 2 serves a search that names node 3 itself: it never forwards again.
  auto request = ClientMessage::make(cm::FsSearch{"s3", project_.string(), "needle", false, false, false, std::nullopt, node(3)});
  auto reply = run(serve_forwarded(remote_, request));
  EXPECT_EQ(as<sm::FsSearchResult>(reply).node_id, node(2).to_string());
  EXPECT_EQ(as<sm::FsSearchResult>(reply).hits.size(), 1u);

  auto chunk = run(serve_forwarded(remote_, ClientMessage::make(cm::ReadArchiveChunk{"r", Uuid::v4(), 0, 10, node(1)})));
  EXPECT_EQ(as<sm::FsChunkError>(chunk).message, "archive not found or expired");

  const Uuid unknown = Uuid::v4();
  auto project = run(serve_forwarded(remote_, ClientMessage::make(cm::PrepareProjectArchive{"p", unknown, {"."}})));
  EXPECT_EQ(as<sm::ArchiveError>(project).message, "project " + unknown.to_string() + " not found");

  // A write reaches the other node's disk.
  const fs::path target = project_ / "written.txt";
  auto saved = ask(ClientMessage::make(cm::FsWriteText{target.string(), "hello", std::nullopt, node(2)}));
  EXPECT_EQ(as<sm::FsSaved>(saved).node_id, node(2).to_string());
  EXPECT_EQ(read(target), "hello");
}

TEST_F(Forwarding, EveryFailureOfTheWayIsTheRequestsOwnError) {
  link_->answers[node(4)] = "[]";
  link_->answers[node(5)] = "not json";
  link_->answers[node(6)] = R"([{"type":"keepalive_ack"},{"type":"archive_error","request_id":"x","message":"from the peer"}])";
  struct Case {
    Uuid target;
    std::string message;  // the whole text, or its start
  } cases[] = {
      {node(7), "failed to reach peer node: no link"},
      {node(4), "peer returned no message"},
      {node(5), "invalid response from peer: "},
      {node(6), "from the peer"},  // the last of the peer's messages
  };
  for (const auto& c : cases) {
    auto reply = ask(ClientMessage::make(cm::FsPrepareArchive{"x", {"/tmp"}, c.target}));
    EXPECT_TRUE(as<sm::ArchiveError>(reply).message.starts_with(c.message)) << text_of(reply);
  }
  // The same failure in each kind's own reply, with this node's label.
  auto chunk = ask(ClientMessage::make(cm::FsReadChunk{"c", "/etc/hostname", 0, 10, node(7)}));
  EXPECT_EQ(as<sm::FsChunkError>(chunk).node_id, node(1).to_string());
  EXPECT_EQ(as<sm::FsChunkError>(chunk).message, "failed to reach peer node: no link");
  link_->sent.clear();
  auto read = ask(ClientMessage::make(cm::ReadArchiveChunk{"r", node(3), 0, 10, node(7)}));
  EXPECT_EQ(as<sm::FsChunkError>(read).request_id, "r");
  EXPECT_EQ(as<sm::FsChunkError>(read).node_id, node(1).to_string());
  EXPECT_EQ(as<sm::FsChunkError>(read).message, "failed to reach peer node: no link");
  ask(ClientMessage::make(cm::FsPrepareArchive{"x", {"/tmp"}, node(7)}));
  ASSERT_EQ(link_->sent.size(), 2u);
  EXPECT_EQ(link_->sent[0].second, std::chrono::seconds(600));   // a chunk read
  EXPECT_EQ(link_->sent[1].second, std::chrono::seconds(1800));  // an archive build
  auto search = ask(ClientMessage::make(cm::FsSearch{"s", "/tmp", "q", false, false, false, std::nullopt, node(7)}));
  EXPECT_EQ(as<sm::FsSearchResult>(search).error, "failed to reach peer node: no link");
  EXPECT_EQ(as<sm::FsSearchResult>(search).path, "/tmp");

  // In a cluster with no link to the others.
  services_.peers = nullptr;
  auto remote = ask(ClientMessage::make(cm::FsPrepareArchive{"x", {"/tmp"}, node(2)}));
  EXPECT_EQ(as<sm::ArchiveError>(remote).message, "target node is remote but this daemon is standalone");
  auto project_archive = ask(ClientMessage::make(cm::PrepareProjectArchive{"p", project_id_, {"."}}));
  EXPECT_EQ(as<sm::ArchiveError>(project_archive).request_id, "p");
  EXPECT_EQ(as<sm::ArchiveError>(project_archive).message, "project lives on another node but this daemon is standalone");
  auto project = ask(ClientMessage::make(cm::ReadProjectFile{project_id_, "notes.txt"}));
  EXPECT_EQ(as<sm::ProjectFileError>(project).message, "project lives on another node but this daemon is standalone");
}

TEST_F(Forwarding, ThisNodeAndANodeAloneServeHere) {
  write(outside_ / "here.txt", "needle\n");
  auto own = ask(ClientMessage::make(cm::FsSearch{"s", outside_.string(), "needle", false, false, false, std::nullopt, node(1)}));
  EXPECT_EQ(as<sm::FsSearchResult>(own).node_id, node(1).to_string());
  EXPECT_EQ(as<sm::FsSearchResult>(own).hits.size(), 1u);
  EXPECT_TRUE(link_->sent.empty());

  services_.cluster_node_id = std::nullopt;
  auto alone = ask(ClientMessage::make(cm::FsSearch{"s", outside_.string(), "needle", false, false, false, std::nullopt, node(9)}));
  EXPECT_EQ(as<sm::FsSearchResult>(alone).node_id, "standalone");
  EXPECT_EQ(as<sm::FsSearchResult>(alone).hits.size(), 1u);
  EXPECT_TRUE(link_->sent.empty());
}

}  // namespace
}  // namespace wendro::daemon::files::testing
