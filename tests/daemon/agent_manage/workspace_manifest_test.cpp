// An agent's workspace list: what a scan takes in and leaves out, the difference peers are sent,
// the list stored only when it changed, and chunks of listed files read without leaving the
// folder.

#include <fstream>

#include <gtest/gtest.h>

#include "daemon/agent/workspace/sync/manifest.hpp"
#include "daemon/db/agents/agents.hpp"
#include "daemon/db/agents/replicated_agents.hpp"

namespace wendro::daemon::agent {
namespace {

namespace fs = std::filesystem;

// Folders are filled with small files, scanned, and the resulting list is compared with what
// should be in it. The later fixture adds a database and an agent, so that reconciling can store
// the list, announce it and weigh it against files still due from a peer. Reads are served from
// the stored list and not from whatever is on disk, which is why the tests take care whether a
// file is written before or after a reconcile.
void write(const fs::path& p, std::string_view text) {
  fs::create_directories(p.parent_path());
  std::ofstream(p, std::ios::binary) << text;
}

std::vector<std::string> paths(const std::vector<db::AgentWorkspaceEntry>& entries) {
  std::vector<std::string> out;
  // A trailing slash marks folders, so one list of strings checks both the path and the kind of
  // entry.
  for (const auto& e : entries) out.push_back(e.path + (e.is_dir ? "/" : ""));
  return out;
}

class Workspace : public testing::Test {
 protected:
  void SetUp() override {
    root_ = fs::temp_directory_path() / ("agent-ws-" + Uuid::v4().to_string());
    // The scanned folder is one level below root_, which leaves room beside it for files a scan
    // must not reach.
    folder_ = root_ / "ws";
    fs::create_directories(folder_);
  }
  void TearDown() override { fs::remove_all(root_); }
  fs::path root_, folder_;
};

TEST_F(Workspace, ScanTakesFilesAndFoldersAndLeavesOutLinksBuildsAndLargeFiles) {
  write(folder_ / "a.txt", "abc");
  write(folder_ / "src" / "main.cpp", "int main() {}");
  write(folder_ / "node_modules" / "x.js", "x");
  write(folder_ / ".git" / "HEAD", "ref");
  write(folder_ / "big.bin", std::string(100, 'x'));
  // Left out by its ending, so a copy still under way is not listed as a file of the workspace.
  write(folder_ / "file.wendro-part", "partial");
  write(root_ / "outside.txt", "secret");
  fs::create_symlink(root_ / "outside.txt", folder_ / "link.txt");
  fs::create_directory_symlink(root_, folder_ / "up");
  auto scanned = scan_workspace_entries(folder_, {.max_file_bytes = 50, .max_total_bytes = 1 << 20, .max_entries = 100});
  ASSERT_TRUE(scanned) << scanned.error().to_string();
  EXPECT_EQ(paths(*scanned), (std::vector<std::string>{"a.txt", "src/", "src/main.cpp"}));
  // The SHA-256 of "abc" in lower-case hex, written out so the hash is checked against a known
  // value and not against the project's own helper.
  EXPECT_EQ((*scanned)[0].hash, "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
  EXPECT_EQ((*scanned)[0].size, 3u);

  // A total limit leaves out what would pass it; smaller files later still count.
  auto capped = scan_workspace_entries(folder_, {.max_file_bytes = 200, .max_total_bytes = 50, .max_entries = 100});
  ASSERT_TRUE(capped);
  // The file limit of 200 would now admit big.bin, but its 100 bytes pass the total of 50. The two
  // small files come to 3 + 13 = 16 bytes and stay in.
  EXPECT_EQ(paths(*capped), (std::vector<std::string>{"a.txt", "src/", "src/main.cpp"}));

  // Exactly the entry limit passes; one more item, even one that would be skipped, fails.
  const auto exact = root_ / "exact";
  for (auto name : {"1", "2", "3"}) write(exact / name, "x");
  EXPECT_TRUE(scan_workspace_entries(exact, {.max_file_bytes = 50, .max_total_bytes = 1 << 20, .max_entries = 3}));
  write(exact / "node_modules" / "x", "x");
  // The folder node_modules is the fourth item. It would not be listed, yet it counts, so the
  // limit bounds the items looked at and not just those kept.
  auto over = scan_workspace_entries(exact, {.max_file_bytes = 50, .max_total_bytes = 1 << 20, .max_entries = 3});
  ASSERT_FALSE(over);
  EXPECT_EQ(over.error().to_string(), "agent workspace has more than 3 entries");

  // The byte 0xff cannot occur in UTF-8. Such a name fails the whole scan rather than being
  // dropped from the list without notice.
  write(folder_ / "bad\xff.txt", "x");
  auto bad = scan_workspace_entries(folder_);
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().to_string(), "workspace path is not valid UTF-8");

  fs::create_directory_symlink(folder_, root_ / "ws-link");
  auto linked = scan_workspace_entries(root_ / "ws-link");
  // The target still holds the badly named file, so the error about opening shows that the scan
  // stopped at the link and did not enter it.
  ASSERT_FALSE(linked);
  EXPECT_TRUE(linked.error().to_string().starts_with("failed to open agent workspace")) << linked.error().to_string();
}

TEST(WorkspaceChange, NewChangedAndRemovedEntries) {
  // The size is 1 throughout, so a changed entry differs by its hash alone.
  auto file = [](std::string path, std::string hash) { return db::AgentWorkspaceEntry{std::move(path), false, 1, std::move(hash), false}; };
  const std::vector<db::AgentWorkspaceEntry> before = {file("a", "1"), file("b", "2"), file("c", "3")};
  const std::vector<db::AgentWorkspaceEntry> after = {file("a", "1"), file("b", "9"), file("d", "4")};
  const auto base = Timestamp(100, 0);
  const auto change = compute_workspace_change(before, base, after);
  EXPECT_EQ(change.base_updated_at, base);
  // The entry a is equal on both sides and is not sent. The hash of b went from 2 to 9, d is new,
  // and c is reported by path only.
  ASSERT_EQ(change.entries.size(), 2u);
  EXPECT_EQ(change.entries[0].path, "b");
  EXPECT_EQ(change.entries[1].path, "d");
  EXPECT_EQ(change.removed, std::vector<std::string>{"c"});
  // Equal lists give an empty change, and a missing base time is passed on as missing.
  const auto same = compute_workspace_change(after, std::nullopt, after);
  EXPECT_TRUE(same.entries.empty() && same.removed.empty() && !same.base_updated_at);
}

class StoredWorkspace : public Workspace {
 protected:
  void SetUp() override {
    // The base creates root_, which must exist before the database file can be opened in it.
    Workspace::SetUp();
    auto opened = db::open_database(root_ / "data.sqlite3");
    ASSERT_TRUE(opened) << opened.error().to_string();
    services_.db = *opened;
    // Keeps only the kind of each message, which is enough to count announcements.
    services_.publish = [this](const ServerMessage& m) { published_.push_back(m.kind); };
    auto created = db::create_agent(*services_.db, {.title = "a", .workspace_kind = AgentWorkspaceKind::Dedicated, .workspace_dir = folder_.string()});
    ASSERT_TRUE(created);
    agent_ = *Uuid::parse(created->id);
  }
  client_message::ReadAgentWorkspaceFile read(std::string path, std::uint64_t offset = 0) const { return {agent_, std::move(path), offset}; }
  AgentServices services_;
  Uuid agent_;
  std::vector<ServerMessageKind> published_;
};

TEST_F(StoredWorkspace, TheListIsStoredOnlyWhenItChanged) {
  write(folder_ / "a.txt", "one");
  auto first = reconcile_shared_agent_workspace(services_, agent_);
  ASSERT_TRUE(first) << first.error().to_string();
  // True means that the list differed and was stored; false means that nothing was written.
  EXPECT_TRUE(*first);
  EXPECT_EQ(published_, std::vector<ServerMessageKind>{ServerMessageKind::AgentUpdated});
  // Touched without a change in bytes: the same list.
  fs::last_write_time(folder_ / "a.txt", fs::file_time_type::clock::now() + std::chrono::seconds(5));
  EXPECT_FALSE(*reconcile_shared_agent_workspace(services_, agent_));
  // The new text has the same 3 bytes in length, so it is the hash that reveals the change.
  write(folder_ / "a.txt", "two");
  EXPECT_TRUE(*reconcile_shared_agent_workspace(services_, agent_));
  EXPECT_EQ(published_.size(), 2u);
}

// A changed list reaches the peers with the agent's record; an unchanged one does not.
TEST_F(StoredWorkspace, PeersGetTheChangedList) {
  std::vector<std::vector<std::string>> sent;
  services_.gossip_agent = [&](AgentRecord record) {
    std::vector<std::string> paths;
    for (const auto& e : record.workspace_entries) paths.push_back(e.path);
    sent.push_back(std::move(paths));
  };
  write(folder_ / "a.txt", "one");
  ASSERT_TRUE(*reconcile_shared_agent_workspace(services_, agent_));
  ASSERT_FALSE(*reconcile_shared_agent_workspace(services_, agent_));
  // Two reconciles but one record sent: the second found the list unchanged.
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_NE(std::find(sent[0].begin(), sent[0].end(), "a.txt"), sent[0].end());
}

TEST_F(StoredWorkspace, FilesOnTheirWayFromAPeerKeepThePeersVersionInTheList) {
  write(folder_ / "same.txt", "old");
  write(folder_ / "edited.txt", "before");
  // Scanned before the edit below, because a pending row carries the hash the local file had when
  // the peer's version was accepted.
  auto before = scan_workspace_entries(folder_);
  ASSERT_TRUE(before);
  auto local_hash = [&](const std::string& path) {
    for (const auto& e : *before)
      if (e.path == path) return e.hash;
    return std::string();
  };
  const db::AgentWorkspaceEntry peer_same{"same.txt", false, 3, std::string(64, 'a'), false};
  const db::AgentWorkspaceEntry peer_edited{"edited.txt", false, 5, std::string(64, 'b'), false};
  const db::AgentWorkspaceEntry peer_new{"new.txt", false, 3, std::string(64, 'c'), false};
  const db::AgentWorkspaceEntry peer_removed{"removed.txt", false, 3, std::string(64, 'd'), false};
  // Each row pairs the peer's entry with the local hash expected on disk. For new.txt there is
  // none, as no local file was there. For removed.txt a hash is given but no such file exists,
  // which stands for a local deletion.
  ASSERT_TRUE(db::replace_agent_workspace_pending(*services_.db, agent_.to_string(),
                                                  {{peer_same, local_hash("same.txt")},
                                                   {peer_edited, local_hash("edited.txt")},
                                                   {peer_new, std::nullopt},
                                                   {peer_removed, std::string(64, 'e')}}));
  write(folder_ / "edited.txt", "changed here");  // the local change wins over the peer's

  ASSERT_TRUE(reconcile_shared_agent_workspace(services_, agent_));
  auto stored = db::read_agent_record(*services_.db, agent_.to_string(), false);
  ASSERT_TRUE(stored && *stored);
  std::map<std::string, std::string> listed;
  for (const auto& e : (*stored)->workspace_entries) listed[e.path] = e.hash;
  // The disk still holds the old text, but it equals the expected hash, so the list names the
  // peer's version. Listing the old one would send it back to the peers as if it were a newer
  // edit.
  EXPECT_EQ(listed["same.txt"], peer_same.hash);
  EXPECT_EQ(listed["new.txt"], peer_new.hash);
  EXPECT_NE(listed["edited.txt"], peer_edited.hash);
  // A local deletion counts as a change too, so the peer's entry is not put back in the list.
  EXPECT_FALSE(listed.contains("removed.txt"));
  auto pending = db::load_agent_workspace_pending(*services_.db, agent_.to_string());
  ASSERT_TRUE(pending);
  std::vector<std::string> left;
  for (const auto& p : *pending) left.push_back(p.entry.path);
  // The rows for edited.txt and removed.txt are gone, since the local state won and those copies
  // are no longer wanted.
  EXPECT_EQ(left, (std::vector<std::string>{"new.txt", "same.txt"}));
}

TEST_F(StoredWorkspace, ChunksOfListedFilesOnly) {
  // Two and a half chunks, so the last read comes back short.
  write(folder_ / "big.bin", std::string(2 * kWorkspaceChunkBytes + kWorkspaceChunkBytes / 2, 'b'));
  write(folder_ / "small.txt", "hello");
  write(folder_ / "dir" / "x.txt", "x");
  ASSERT_TRUE(reconcile_shared_agent_workspace(services_, agent_));
  write(folder_ / "unlisted.txt", "not listed yet");

  std::vector<std::size_t> sizes;
  // The bound is one past two chunks so that the offset of exactly two chunks, where the short
  // piece begins, is still read.
  for (std::uint64_t offset = 0; offset < 2 * kWorkspaceChunkBytes + 1; offset += kWorkspaceChunkBytes) {
    auto chunk = serve_workspace_file_read(services_, read("big.bin", offset));
    ASSERT_TRUE(chunk) << chunk.error().to_string();
    EXPECT_EQ(chunk->size, 2 * kWorkspaceChunkBytes + kWorkspaceChunkBytes / 2);
    sizes.push_back(chunk->data.bytes.size());
  }
  EXPECT_EQ(sizes, (std::vector<std::size_t>{kWorkspaceChunkBytes, kWorkspaceChunkBytes, kWorkspaceChunkBytes / 2}));
  // An offset equal to the size is valid and gives an empty piece; one byte further, at 6, is an
  // error in the cases below.
  auto at_end = serve_workspace_file_read(services_, read("small.txt", 5));
  ASSERT_TRUE(at_end);
  EXPECT_TRUE(at_end->data.bytes.empty());

  const auto id = agent_.to_string();
  struct Case {
    client_message::ReadAgentWorkspaceFile request;
    std::string error;
  };
  // The folder dir is in the list but is not a file. The database does exist at that path, yet it
  // is refused because the list does not name it.
  const std::vector<Case> cases = {
      {read("small.txt", 6), "offset 6 is past the end of small.txt (5 bytes)"},
      {read("unlisted.txt"), "unlisted.txt is not a replicated file of agent " + id},
      {read("dir"), "dir is not a replicated file of agent " + id},
      {read("../data.sqlite3"), "../data.sqlite3 is not a replicated file of agent " + id},
  };
  for (const auto& c : cases) {
    auto r = serve_workspace_file_read(services_, c.request);
    ASSERT_FALSE(r) << c.request.path;
    EXPECT_EQ(r.error().to_string(), c.error);
  }
  // A listed file swapped for a link afterwards is not followed.
  write(root_ / "secret.txt", "secret");
  // No reconcile follows, so the list still names small.txt and the refusal has to come from
  // opening the file.
  fs::remove(folder_ / "small.txt");
  fs::create_symlink(root_ / "secret.txt", folder_ / "small.txt");
  auto swapped = serve_workspace_file_read(services_, read("small.txt"));
  ASSERT_FALSE(swapped);
  EXPECT_EQ(swapped.error().to_string(), "small.txt is not a regular file");
  fs::remove(folder_ / "dir" / "x.txt");
  fs::remove(folder_ / "dir");
  // Here the link is the parent folder and not the last part of the path, so every step down to
  // the file has to refuse links.
  fs::create_directory_symlink(root_, folder_ / "dir");
  auto through = serve_workspace_file_read(services_, read("dir/x.txt"));
  ASSERT_FALSE(through);
  EXPECT_EQ(through.error().to_string(), "dir/x.txt is not a regular file");
}

}  // namespace
}  // namespace wendro::daemon::agent
