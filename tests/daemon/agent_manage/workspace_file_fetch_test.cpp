// One pending workspace file copied from a peer: chunk by chunk into a part file, checked
// against the listed digest, placed, its row cleared; a peer that cannot supply it gives way to
// the next; nothing lands outside the workspace or through a link; at most four copies at once.

#include <sys/stat.h>

#include <fstream>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/thread_pool.hpp>
#include <boost/asio/use_future.hpp>
#include <gtest/gtest.h>

#include "daemon/agent/workspace/sync/file_fetch.hpp"
#include "daemon/db/agents/agents.hpp"
#include "protocol/client_message/agents/agents.hpp"
#include "protocol/server_message/agents/agents.hpp"
#include "protocol/server_message/auth.hpp"
#include "util/crypto/hash.hpp"

namespace wendro::daemon::agent {
namespace {

namespace asio = boost::asio;
namespace fs = std::filesystem;
namespace sm = server_message;

// A fetch runs here against a real database and a real folder, with the peers replaced by an
// object that answers read requests from memory. A test lists an entry, makes it pending, sets
// what each peer holds, and runs the fetch to its end on a loop of its own. It then looks at three
// things: the outcome, the files on disk and whether the row is still there. The permits that
// limit parallel copies are tested apart from files, with bare coroutines.
std::string slurp(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

// Serves each peer's copy in 4-byte chunks, or answers with the peer's set text.
class ChunkPeers final : public server::PeerForwarder {
 public:
  // A node found in neither map fails with "no link", which is how a test plays an unreachable
  // peer.
  std::map<Uuid, std::string> copies;
  std::map<Uuid, std::string> answers;  // a whole reply list as JSON
  std::vector<Uuid> asked;
  asio::awaitable<Result<std::string>> forward_to_peer(const Uuid& node, std::string text, std::chrono::seconds) override {
    // Recorded before any lookup, so peers that fail are in the list too, and an empty list proves
    // that nobody was asked.
    asked.push_back(node);
    if (auto it = answers.find(node); it != answers.end()) co_return it->second;
    auto request = read_client_message(text);
    if (!request) co_return fail("unreadable request");
    const auto* read = request->get<client_message::ReadAgentWorkspaceFile>();
    if (!read) co_return fail("not a file read");
    auto it = copies.find(node);
    if (it == copies.end()) co_return fail("no link");
    const std::string& bytes = it->second;
    // The offset is capped at the size because substr throws when it starts past the end. At the
    // cap the piece is simply empty.
    const auto start = std::min<std::size_t>(read->offset, bytes.size());
    const auto piece = bytes.substr(start, 4);
    // The size is that of the whole copy and not of the piece, so the fetcher can notice a copy of
    // another length.
    sm::AgentWorkspaceFileChunk chunk{.agent_id = read->agent_id, .path = read->path, .offset = read->offset, .size = bytes.size(),
                                      .data = {std::vector<std::uint8_t>(piece.begin(), piece.end())}};
    // Replies travel as a JSON list, here with one message in it.
    co_return "[" + to_json(ServerMessage::make(chunk)) + "]";
  }
};

class WorkspaceFileFetchTest : public testing::Test {
 protected:
  void SetUp() override {
    // The database lies beside the workspace and not in it, so listing the workspace shows nothing
    // but what a fetch left there.
    root_ = fs::temp_directory_path() / ("workspace-fetch-" + Uuid::v4().to_string());
    workspace_ = root_ / "ws";
    fs::create_directories(workspace_);
    auto opened = db::open_database(root_ / "data.sqlite3");
    ASSERT_TRUE(opened);
    db_ = *opened;
    auto created = db::create_agent(*db_, {.title = "a", .workspace_dir = workspace_.string()});
    ASSERT_TRUE(created);
    agent_ = *Uuid::parse(created->id);
  }
  void TearDown() override {
    pool_.join();
    fs::remove_all(root_);
  }

  db::AgentWorkspaceEntry listed(std::string path, std::string_view content, bool executable = false) {
    // The digest comes from the content given here, while the peer's bytes are set separately; a
    // test makes the two disagree by using different text.
    return {.path = std::move(path), .is_dir = false, .size = content.size(),
            .hash = crypto::sha256_hex(crypto::as_bytes(content)), .executable = executable};
  }
  void pend(const db::AgentWorkspaceEntry& entry) {
    // Replaces the agent's whole pending list, so the entry becomes its one row and a loop can
    // call this again for the next case.
    ASSERT_TRUE(db::replace_agent_workspace_pending(*db_, agent_.to_string(), {{entry, std::nullopt}}));
  }
  Result<FileFetch> fetch(const db::AgentWorkspaceEntry& entry, std::vector<Uuid> sources) {
    asio::io_context io;
    WorkspaceFileFetch ctx{*db_, peers_, pool_, permits_};
    auto done = asio::co_spawn(io, fetch_workspace_file(ctx, agent_, workspace_, entry, sources), asio::use_future);
    // Returns once the coroutine has finished, so the future is ready and get() does not block.
    // The context and the sources are locals that outlive the run.
    io.run();
    return done.get();
  }
  bool still_pending(const std::string& path) {
    auto row = db::load_agent_workspace_pending_file(*db_, agent_.to_string(), path);
    return row && row->has_value();
  }
  std::vector<std::string> folder_names(const fs::path& folder) {
    std::vector<std::string> out;
    for (const auto& e : fs::directory_iterator(folder)) out.push_back(e.path().filename().string());
    // Directory iteration has no defined order, so names are sorted before they are compared.
    std::sort(out.begin(), out.end());
    return out;
  }

  fs::path root_, workspace_;
  std::shared_ptr<db::Database> db_;
  Uuid agent_;
  ChunkPeers peers_;
  asio::thread_pool pool_{2};
  WorkspaceFetchPermits permits_{4};
};

TEST_F(WorkspaceFileFetchTest, CopiesChunkByChunkFromTheFirstPeerThatHasIt) {
  // 17 bytes in pieces of 4: four full ones and a last one of a single byte.
  const std::string content = "hello, workspace!";  // five chunks
  const auto entry = listed("src/deep/run.sh", content, true);
  pend(entry);
  // Two ways to fail come before the holder: no link at all, and a proper reply that carries an
  // error. Both must pass the work on to the next peer.
  const Uuid gone = Uuid::v4(), refusing = Uuid::v4(), holder = Uuid::v4();
  peers_.answers[refusing] = "[" + to_json(ServerMessage::make(sm::Error{"not here"})) + "]";
  peers_.copies[holder] = content;
  auto done = fetch(entry, {gone, refusing, holder});
  ASSERT_TRUE(done) << done.error().to_string();
  EXPECT_EQ(*done, FileFetch::fetched);
  EXPECT_EQ(slurp(workspace_ / "src/deep/run.sh"), content);
  struct stat st {};
  ASSERT_EQ(::stat((workspace_ / "src/deep/run.sh").c_str(), &st), 0);
  // The listed executable flag has to end up as the owner's execute bit.
  EXPECT_TRUE(st.st_mode & S_IXUSR);
  EXPECT_FALSE(still_pending(entry.path));
  EXPECT_EQ(folder_names(workspace_ / "src/deep"), std::vector<std::string>{"run.sh"});  // no part file left
  EXPECT_EQ(permits_.available(), 4u);
}

TEST_F(WorkspaceFileFetchTest, AnotherVersionOrBadBytesLeaveTheRowPending) {
  const Uuid peer = Uuid::v4();
  struct Case {
    const char* name;
    std::string listed_content;
    std::string peer_copy;
  };
  // The first copy has 8 bytes where 6 are listed. The second has the right 6, so the digest alone
  // can tell it apart.
  const std::vector<Case> cases = {
      {"another size", "abcdef", "abcdefgh"},
      {"same size, other bytes", "abcdef", "abcxyz"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto entry = listed("a.txt", c.listed_content);
    pend(entry);
    peers_.copies[peer] = c.peer_copy;
    auto done = fetch(entry, {peer});
    // A peer without the right bytes is an ordinary outcome, so the call succeeds and the value
    // says failed.
    ASSERT_TRUE(done);
    EXPECT_EQ(*done, FileFetch::failed);
    EXPECT_TRUE(still_pending("a.txt"));
    EXPECT_TRUE(folder_names(workspace_).empty());  // the part file went too
  }
  // No sources at all: failed, nothing asked.
  peers_.asked.clear();
  // The row from the last case still matches this entry, so the result is failed for lack of a
  // source and not skipped.
  auto none = fetch(listed("a.txt", "abcdef"), {});
  ASSERT_TRUE(none);
  EXPECT_EQ(*none, FileFetch::failed);
  EXPECT_TRUE(peers_.asked.empty());
}

TEST_F(WorkspaceFileFetchTest, RowsThatMovedOnAreSkippedWithoutAsking) {
  const Uuid peer = Uuid::v4();
  peers_.copies[peer] = "new";
  auto unknown = fetch(listed("x.txt", "new"), {peer});
  ASSERT_TRUE(unknown);
  EXPECT_EQ(*unknown, FileFetch::skipped);
  // The row now lists other content under the same path, so a fetch asked for the older entry has
  // nothing left to do.
  pend(listed("x.txt", "newer"));
  auto stale = fetch(listed("x.txt", "new"), {peer});
  ASSERT_TRUE(stale);
  EXPECT_EQ(*stale, FileFetch::skipped);
  EXPECT_TRUE(peers_.asked.empty());
}

TEST_F(WorkspaceFileFetchTest, NothingLandsOutsideTheWorkspaceOrThroughALink) {
  const Uuid peer = Uuid::v4();
  fs::create_directories(root_ / "outside");
  fs::create_directory_symlink(root_ / "outside", workspace_ / "link");
  // The link's target does not exist, so writing through it would create a file in the outside
  // folder, which the check after the loop would see.
  fs::create_symlink(root_ / "outside" / "target", workspace_ / "file-link");
  // In turn: a step up out of the folder, a linked parent folder, a link as the file itself, and
  // an absolute path.
  for (const std::string path : {"../escape.txt", "link/in.txt", "file-link", "/abs.txt"}) {
    SCOPED_TRACE(path);
    const auto entry = listed(path, "data");
    pend(entry);
    peers_.copies[peer] = "data";
    auto done = fetch(entry, {peer});
    ASSERT_TRUE(done);
    EXPECT_EQ(*done, FileFetch::failed);
  }
  EXPECT_TRUE(folder_names(root_ / "outside").empty());
  EXPECT_FALSE(fs::exists(root_ / "escape.txt"));
}

TEST(WorkspaceFetchPermitsTest, AReleasedPermitGoesToTheOldestWaiter) {
  WorkspaceFetchPermits permits(1);
  asio::io_context io;
  std::vector<int> order;
  int inside = 0, most = 0;
  // The coroutines use the lambda's captures by reference, so the lambda has to stay alive until
  // io.run() returns.
  auto holder = [&](int n) -> asio::awaitable<void> {
    // Held in a local, so the permit goes back when the coroutine ends, after inside has been
    // lowered.
    auto permit = co_await permits.acquire();
    order.push_back(n);
    most = std::max(most, ++inside);
    // Give the other coroutines their turn while this one holds the permit.
    for (int i = 0; i < 3; ++i) co_await asio::post(io, asio::use_awaitable);
    --inside;
  };
  // Spawned in the order 0, 1, 2: the first takes the one permit and the others queue up behind it
  // in that order.
  for (int n = 0; n < 3; ++n) asio::co_spawn(io, holder(n), asio::detached);
  io.run();
  EXPECT_EQ(order, (std::vector<int>{0, 1, 2}));
  EXPECT_EQ(most, 1);
  EXPECT_EQ(permits.available(), 1u);
}

}  // namespace
}  // namespace wendro::daemon::agent
