// Attachments another node owns, seen from this node: the cache of their listings and files, the
// outcome of each refresh, statuses and listings read from it, and file reads that fall back to
// the cached copy while the owner cannot be reached. A fake cluster stands in for the owner.

#include <fstream>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/thread_pool.hpp>
#include <boost/asio/use_future.hpp>
#include <gtest/gtest.h>

#include "daemon/agent/context/cache.hpp"
#include "daemon/agent/context/file_read.hpp"
#include "daemon/agent/context/listing.hpp"
#include "daemon/agent/manage/handlers.hpp"
#include "daemon/db/agents/agents.hpp"
#include "daemon/server/dispatch/forward/forward.hpp"
#include "protocol/client_message/agents/agents.hpp"
#include "protocol/client_message/files/files.hpp"
#include "protocol/rec/rec.hpp"
#include "protocol/server_message/agents/agents.hpp"
#include "protocol/server_message/auth.hpp"
#include "protocol/server_message/files/node_fs.hpp"

namespace wendro::daemon::agent {
namespace {

namespace asio = boost::asio;
namespace fs = std::filesystem;
namespace sm = server_message;

template <class T>
T run_to_end(asio::awaitable<T> work) {
  asio::io_context io;
  auto done = asio::co_spawn(io, std::move(work), asio::use_future);
  io.run();
  return done.get();
}

std::string slurp(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

// The owning node: answers each forwarded request with the reply set for its kind, or fails to
// be reached when none is set.
class FakeOwner final : public server::PeerForwarder {
 public:
  std::optional<ServerMessage> tree_reply, file_reply;
  std::vector<std::string> asked;  // the request kinds, in order
  std::vector<Uuid> nodes;
  asio::awaitable<Result<std::string>> forward_to_peer(const Uuid& node, std::string text, std::chrono::seconds) override {
    nodes.push_back(node);
    auto request = read_client_message(text);
    if (!request) co_return fail("unreadable request");
    std::optional<ServerMessage> reply;
    if (request->get<client_message::FsTree>()) {
      asked.push_back("fs_tree");
      reply = tree_reply;
    } else if (const auto* read = request->get<client_message::ReadAgentContextFile>()) {
      asked.push_back("read_agent_context_file");
      EXPECT_EQ(read->node_id, node);  // the owner reads its own disk
      reply = file_reply;
    }
    if (!reply) co_return fail("no link");
    co_return "[" + to_json(*reply) + "]";
  }
};

class ContextCache : public testing::Test {
 protected:
  void SetUp() override {
    root_ = fs::temp_directory_path() / ("context-cache-" + Uuid::v4().to_string());
    fs::create_directories(root_);
    s_.data_dir = root_;
    s_.this_node = here_.to_string();
    s_.clock = &clock_;
    s_.peers = [owner = owner_] { return owner; };
  }
  void TearDown() override { fs::remove_all(root_); }

  AgentAttachment attachment(std::string path, AgentAttachmentKind kind, std::optional<Uuid> node) {
    return {.id = Uuid::v4(), .node_id = node, .node_label = "n", .path = std::move(path), .kind = kind, .added_at = {}};
  }
  db::AgentInfoRow agent_with(const std::vector<AgentAttachment>& list) {
    db::AgentInfoRow row;
    row.id = agent_.to_string();
    row.workspace_kind = AgentWorkspaceKind::Common;
    row.workspace_dir = (root_ / "ws").string();
    row.attachments_json = rec::to_json(list);
    return row;
  }
  fs::path cache_of(const AgentAttachment& a) { return *attachment_cache_dir(s_, agent_, a.id); }
  Result<void> refresh(const AgentAttachment& a) { return run_to_end(refresh_attachment_cache(s_, agent_, a)); }
  AgentAttachmentStatus status(const AgentAttachment& a, bool refresh) {
    auto all = run_to_end(serve_agent_context_request(s_, agent_with({a}), refresh));
    EXPECT_EQ(all.size(), 1u);
    return all.at(0);
  }
  static ServerMessage listing(std::vector<FsTreeFile> files, bool truncated) {
    return ServerMessage::make(sm::FsTreeResult{.node_id = {}, .path = {}, .files = std::move(files), .truncated = truncated});
  }
  static ServerMessage file(std::string content, bool stale = false) {
    return ServerMessage::make(sm::AgentContextFile{.agent_id = {}, .path = {}, .content = std::move(content), .stale = stale, .cached_at = {}});
  }

  fs::path root_;
  Uuid here_ = Uuid::v4(), owner_node_ = Uuid::v4(), agent_ = Uuid::v4();
  TestClock clock_;
  std::shared_ptr<FakeOwner> owner_ = std::make_shared<FakeOwner>();
  AgentServices s_;
};

TEST(MirroredCachePath, SplitsBothSeparatorsAndDropsSteps) {
  const fs::path c = "/c";
  for (const auto& [path, want] : std::vector<std::pair<std::string, std::string>>{
           {"C:\\src\\app\\main.rs", "/c/C_/src/app/main.rs"},
           {"/home/a/x.txt", "/c/home/a/x.txt"},
           {"a//./../b\\..\\c:d", "/c/a/b/c_d"},
           {"..", "/c"}})
    EXPECT_EQ(mirrored_cache_path(c, path).string(), want) << path;
}

// A local attachment (no owner, this node, or a node outside any cluster) is never sent for and
// gets no cache folder.
TEST_F(ContextCache, LocalAttachmentsAreNeverRefreshed) {
  const auto dir = (root_ / "here").string();
  fs::create_directories(dir);
  for (const auto& a : {attachment(dir, AgentAttachmentKind::Dir, std::nullopt), attachment(dir, AgentAttachmentKind::Dir, here_)}) {
    EXPECT_TRUE(refresh(a));
    EXPECT_EQ(status(a, true).availability, AgentAttachmentAvailability::Local);
  }
  s_.this_node.reset();
  const auto elsewhere = attachment(dir, AgentAttachmentKind::Dir, owner_node_);
  EXPECT_TRUE(refresh(elsewhere));
  EXPECT_TRUE(owner_->asked.empty());
  EXPECT_FALSE(fs::exists(root_ / "chat-context"));
}

// A folder's listing is stored as sent; a later failure keeps it and the older success time,
// and the status turns from fresh to cached with the error.
TEST_F(ContextCache, FolderRefreshKeepsTheOldListingWhenTheOwnerFails) {
  const auto a = attachment("C:\\work", AgentAttachmentKind::Dir, owner_node_);
  EXPECT_EQ(status(a, false).availability, AgentAttachmentAvailability::Unavailable);
  EXPECT_EQ(status(a, false).message, std::nullopt);
  EXPECT_TRUE(owner_->asked.empty());  // no refresh asked: nothing sent

  owner_->tree_reply = listing({{.path = "C:\\work\\a.rs", .size = 3}, {.path = "C:\\work\\b\\c.rs", .size = 5}}, true);
  ASSERT_TRUE(refresh(a));
  const auto first_ok = clock_.now_system();
  auto tree = read_tree_cache(cache_of(a));
  ASSERT_TRUE(tree);
  EXPECT_TRUE(tree->truncated);
  ASSERT_EQ(tree->files.size(), 2u);
  EXPECT_EQ(tree->files[1].path, "C:\\work\\b\\c.rs");
  auto fresh = status(a, false);
  EXPECT_EQ(fresh.availability, AgentAttachmentAvailability::Fresh);
  EXPECT_EQ(fresh.file_count, 2u);

  clock_.advance(std::chrono::minutes(5));
  owner_->tree_reply.reset();
  auto failed = refresh(a);
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().to_string(), "failed to reach peer node: no link");
  auto state = read_state_cache(cache_of(a));
  ASSERT_TRUE(state && state->last_ok_at);
  EXPECT_EQ(state->last_ok_at->unix_ms(), std::chrono::duration_cast<std::chrono::milliseconds>(first_ok.time_since_epoch()).count());
  EXPECT_EQ(state->last_error, "failed to reach peer node: no link");
  auto cached = status(a, false);
  EXPECT_EQ(cached.availability, AgentAttachmentAvailability::Cached);
  EXPECT_EQ(cached.message, "failed to reach peer node: no link");
  EXPECT_EQ(cached.file_count, 2u);

  // The owner says the folder is gone: recorded, the listing stays. Another reply is an error.
  owner_->tree_reply = ServerMessage::make(sm::FsError{.node_id = {}, .path = {}, .message = "C:\\work does not exist"});
  EXPECT_EQ(refresh(a).error().to_string(), "C:\\work does not exist");
  owner_->tree_reply = file("x");
  EXPECT_TRUE(refresh(a).error().to_string().starts_with("unexpected reply walking attachment: "));
  EXPECT_EQ(read_tree_cache(cache_of(a))->files.size(), 2u);

  // The listing comes from the cache; a file read through it is marked cached.
  owner_->file_reply = file("fn main() {}");
  auto read = run_to_end(serve_context_file_read(s_, agent_with({a}), "C:\\work\\b\\c.rs", std::nullopt));
  ASSERT_TRUE(read) << read.error().to_string();
  EXPECT_FALSE(read->stale);
  EXPECT_EQ(slurp(cache_of(a) / "C_" / "work" / "b" / "c.rs"), "fn main() {}");
  const auto entries = build_context_listing(s_, agent_with({a}));
  ASSERT_EQ(entries.size(), 1u);
  ASSERT_EQ(entries[0].files.size(), 2u);
  EXPECT_TRUE(entries[0].truncated);
  EXPECT_FALSE(entries[0].files[0].cached);
  EXPECT_TRUE(entries[0].files[1].cached);
}

// A status request with refresh asks the owner again only once 60 s have passed since the last
// success; a failed refresh is retried at every such request.
TEST_F(ContextCache, RefreshAtMostOncePerMinuteWhileItSucceeds) {
  const auto a = attachment("/srv/docs", AgentAttachmentKind::Dir, owner_node_);
  owner_->tree_reply = listing({{.path = "/srv/docs/a", .size = 1}}, false);
  EXPECT_EQ(status(a, true).availability, AgentAttachmentAvailability::Fresh);
  ASSERT_EQ(owner_->asked.size(), 1u);
  EXPECT_EQ(owner_->nodes.back(), owner_node_);
  clock_.set_system(clock_.now_system() + std::chrono::seconds(59));
  (void)status(a, true);
  EXPECT_EQ(owner_->asked.size(), 1u);
  clock_.set_system(clock_.now_system() + std::chrono::seconds(1));
  owner_->tree_reply.reset();
  EXPECT_EQ(status(a, true).availability, AgentAttachmentAvailability::Cached);
  EXPECT_EQ(owner_->asked.size(), 2u);
  (void)status(a, true);
  EXPECT_EQ(owner_->asked.size(), 3u);
}

// A file attachment: its copy is written on refresh; a snapshot the owner served from its own
// cache is refused and leaves the copy; an offline owner makes reads answer from the copy.
TEST_F(ContextCache, FileReadsFallBackToTheCopyMarkedStale) {
  const auto a = attachment("/srv/notes.md", AgentAttachmentKind::File, owner_node_);
  owner_->file_reply = file("v1");
  ASSERT_TRUE(refresh(a));
  const auto copy = cache_of(a) / "srv" / "notes.md";
  EXPECT_EQ(slurp(copy), "v1");
  EXPECT_EQ(status(a, false).availability, AgentAttachmentAvailability::Fresh);
  EXPECT_EQ(status(a, false).file_count, 1u);

  owner_->file_reply = file("v2 from a snapshot", true);
  EXPECT_EQ(refresh(a).error().to_string(), "the owning node served a snapshot instead of the file");
  EXPECT_EQ(slurp(copy), "v1");
  owner_->file_reply = ServerMessage::make(sm::Error{"/srv/notes.md is a binary file"});
  EXPECT_EQ(refresh(a).error().to_string(), "/srv/notes.md is a binary file");

  owner_->file_reply.reset();
  const auto agent = agent_with({a});
  auto stale = run_to_end(serve_context_file_read(s_, agent, a.path, std::nullopt));
  ASSERT_TRUE(stale) << stale.error().to_string();
  EXPECT_TRUE(stale->stale);
  EXPECT_EQ(stale->content, "v1");
  EXPECT_EQ(stale->cached_at, cached_copy_modified_at(copy));

  fs::remove(copy);
  auto gone = run_to_end(serve_context_file_read(s_, agent, a.path, std::nullopt));
  ASSERT_FALSE(gone);
  EXPECT_EQ(gone.error().to_string(), "/srv/notes.md is unavailable: failed to reach peer node: no link");
  EXPECT_EQ(status(a, false).availability, AgentAttachmentAvailability::Unavailable);

  // Outside a cluster forwarder there is no way to the owner.
  s_.peers = nullptr;
  EXPECT_EQ(refresh(a).error().to_string(), std::string(kStandaloneRemoteTarget));
}

// Two attachments of one path on two nodes: without a node the first in order answers, with a
// node that node's.
TEST_F(ContextCache, ReadsTheAttachmentOfTheNamedNode) {
  const auto other = Uuid::v4();
  const auto first = attachment("/srv/x.txt", AgentAttachmentKind::File, owner_node_);
  const auto second = attachment("/srv/x.txt", AgentAttachmentKind::File, other);
  owner_->file_reply = file("text");
  const auto agent = agent_with({first, second});
  ASSERT_TRUE(run_to_end(serve_context_file_read(s_, agent, "/srv/x.txt", std::nullopt)));
  ASSERT_TRUE(run_to_end(serve_context_file_read(s_, agent, "/srv/x.txt", other)));
  EXPECT_EQ(owner_->nodes, (std::vector<Uuid>{owner_node_, other}));
  EXPECT_TRUE(fs::exists(cache_of(second) / "srv" / "x.txt"));
}

TEST_F(ContextCache, RemovalIgnoresWhatIsMissing) {
  const auto a = attachment("/srv/notes.md", AgentAttachmentKind::File, owner_node_);
  remove_attachment_cache(s_, agent_, a.id);  // never cached
  owner_->file_reply = file("v1");
  ASSERT_TRUE(refresh(a));
  remove_attachment_cache(s_, agent_, a.id);
  EXPECT_FALSE(fs::exists(cache_of(a)));
  EXPECT_TRUE(fs::exists(*chat_context_dir(s_, agent_)));
  remove_agent_context_cache(s_, agent_);
  EXPECT_FALSE(fs::exists(*chat_context_dir(s_, agent_)));
  remove_agent_context_cache(s_, agent_);
}

// Another node's folder attached through the request is listed and cached at once; removing it
// removes its cache.
TEST_F(ContextCache, AttachingAndRemovingThroughTheRequests) {
  boost::asio::thread_pool pool(2);
  auto opened = db::open_database(root_ / "data.sqlite3");
  ASSERT_TRUE(opened) << opened.error().to_string();
  s_.db = *opened;
  s_.blocking = &pool;
  auto created = db::create_agent(*s_.db, {.title = "a", .workspace_dir = (root_ / "ws").string()});
  ASSERT_TRUE(created);
  const Uuid agent = *Uuid::parse(created->id);
  auto services = std::make_shared<const AgentServices>(s_);
  owner_->tree_reply = listing({{.path = "/srv/docs/a.md", .size = 4}}, false);

  const client_message::AddAgentAttachments add{
      .agent_id = agent,
      .items = {{.node_id = owner_node_, .node_label = "box", .path = "/srv/docs", .kind = AgentAttachmentKind::Dir}},
      .workspace_default = false};
  auto row = run_to_end(handle_add_agent_attachments(services, add));
  ASSERT_TRUE(row) << row.error().to_string();
  const auto attached = own_attachments(*row);
  ASSERT_EQ(attached.size(), 1u);
  EXPECT_EQ(owner_->asked, std::vector<std::string>{"fs_tree"});
  const auto folder = *attachment_cache_dir(s_, agent, attached[0].id);
  ASSERT_TRUE(read_tree_cache(folder));
  EXPECT_EQ(read_tree_cache(folder)->files.size(), 1u);

  const client_message::RemoveAgentAttachments remove{.agent_id = agent, .attachment_ids = {attached[0].id}};
  ASSERT_TRUE(run_to_end(handle_remove_agent_attachments(services, remove)));
  EXPECT_FALSE(fs::exists(folder));
  pool.join();
}

}  // namespace
}  // namespace wendro::daemon::agent
