// Agents that arrive from peers, on a real store: a copy is stored once with its folder under
// this node's workspaces, later copies change only the sections they are newer in, a tombstone
// keeps a deleted agent out, names that would climb out of the workspaces folder are refused,
// the files this node lacks are recorded for fetching, and lines for an unknown agent bring it
// first. A record read back from one store and applied to another comes out the same.

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/thread_pool.hpp>
#include <boost/asio/use_future.hpp>
#include <gtest/gtest.h>

#include <fstream>

#include "daemon/agent/replicated_agents.hpp"
#include "daemon/agent/workspace/sync/manifest.hpp"
#include "daemon/db/agents/updates.hpp"
#include "daemon/db/agents/workspace_files.hpp"
#include "daemon/db/agents/agents.hpp"
#include "daemon/db/agents/replicated_agents.hpp"
#include "protocol/rec/rec.hpp"

namespace wendro::daemon::agent {
namespace {

namespace asio = boost::asio;
namespace fs = std::filesystem;

Timestamp at(std::int64_t ms) { return Timestamp::from_unix_ms(ms); }

template <class T>
T run(asio::awaitable<T> task) {
  // The spawned coroutine counts as work of this loop, so run() does not return while a step of it
  // is still out on the thread pool.
  asio::io_context io;
  auto done = asio::co_spawn(io, std::move(task), asio::use_future);
  io.run();
  return done.get();
}

// A database file and folders on disk for each test, with one agent id throughout, so each
// record() is another copy of the same agent.
class ReplicaStore : public testing::Test {
 protected:
  void SetUp() override {
    root_ = fs::temp_directory_path() / ("agent-replica-" + Uuid::v4().to_string());
    // The folder has to exist before a database file can be opened in it.
    fs::create_directories(root_);
    services_ = open_services(root_ / "data.sqlite3");
  }
  void TearDown() override {
    // The pool is joined before the tree is removed, so no blocking work is still using the files.
    pool_.join();
    fs::remove_all(root_);
  }
  // Called a second time for the peer store. Both then share the pool, the folders set here and
  // the list of published kinds, so a caller that wants the peer apart has to change its folders
  // afterwards.
  std::shared_ptr<AgentServices> open_services(const fs::path& file) {
    auto s = std::make_shared<AgentServices>();
    auto opened = db::open_database(file);
    EXPECT_TRUE(opened) << opened.error().to_string();
    s->db = *opened;
    s->blocking = &pool_;
    s->agent_workspaces_dir = (root_ / "ws").string();
    s->default_agent_dir = (root_ / "common").string();
    s->publish = [this](const ServerMessage& m) { published_.push_back(m.kind); };
    return s;
  }
  // The id and the transcript line are the same in every copy, so sending the record again tests
  // that the line is not stored twice.
  AgentRecord record(std::string title = "copy") const {
    AgentRecord r;
    r.id = id_;
    r.title = std::move(title);
    r.workspace_kind = AgentWorkspaceKind::Dedicated;
    r.workspace_name = "research";
    r.created_at = at(1000);
    // All four sections start at 2000. A test raises or lowers one of them to make just that
    // section newer or older than what is stored.
    r.metadata_updated_at = r.conversation_updated_at = r.workspace_updated_at = r.runtime_updated_at = at(2000);
    r.transcript = {{user_line_, at(1500), R"({"type":"wendro_user"})"}};
    return r;
  }
  // The value is true only when the agent was created by this copy; an update and a refused agent
  // both give false.
  Result<bool> materialize(AgentRecord r) { return run(materialize_replicated_agent(services_, std::move(r))); }
  // Falls back to an empty row, so a missing agent shows up as failed checks and not as a read
  // through an empty optional.
  db::AgentInfoRow stored() const {
    auto row = db::load_agent(*services_->db, id_.to_string());
    EXPECT_TRUE(row && *row);
    return row && *row ? **row : db::AgentInfoRow{};
  }

  // Declared ahead of services_, which points to it, so it is destroyed after it. With one thread,
  // blocking tasks run one after another.
  asio::thread_pool pool_{1};
  fs::path root_;
  std::shared_ptr<AgentServices> services_;
  Uuid id_ = Uuid::v4();
  Uuid user_line_ = Uuid::v4();
  std::vector<ServerMessageKind> published_;
};

TEST_F(ReplicaStore, TheFirstCopyCreatesLaterOnesChangeOnlyNewerSections) {
  auto created = materialize(record());
  ASSERT_TRUE(created) << created.error().to_string();
  EXPECT_TRUE(*created);
  EXPECT_EQ(stored().workspace_dir, (root_ / "ws" / "research").string());
  EXPECT_TRUE(fs::is_directory(root_ / "ws" / "research"));

  // One copy, mixed ages: its metadata at 1999 is behind the stored 2000 and must be ignored,
  // while its conversation at 3000 is ahead and must be taken. The transcript repeats the held
  // line and adds one, which makes two.
  auto older = record("older title");
  older.metadata_updated_at = at(1999);
  older.conversation_id = "conv-2";
  older.conversation_updated_at = at(3000);
  older.read_at = at(2500);
  older.transcript.push_back({Uuid::v4(), at(2600), R"({"type":"result"})"});
  auto again = materialize(older);
  ASSERT_TRUE(again) << again.error().to_string();
  // False although the conversation, the read time and a line were changed: it only says that no
  // agent was created.
  EXPECT_FALSE(*again);
  EXPECT_EQ(stored().title, "copy") << "an older metadata section leaves the title";
  EXPECT_EQ(db::get_agent_conversation_id(*services_->db, id_.to_string()).value(), "conv-2");
  EXPECT_EQ(stored().read_at, at(2500));
  EXPECT_EQ(db::load_agent_transcript_lines(*services_->db, id_.to_string())->size(), 2u)
      << "the line already held is not stored twice";

  // Renamed on the peer: the folder here follows, with what it holds.
  std::ofstream(root_ / "ws" / "research" / "notes.md") << "kept";
  // A rename needs the new name, the old one in workspace_renamed_from, and a metadata time above
  // the stored 2000. The notes file written just before tells a moved folder from a freshly made
  // one.
  auto renamed = record("renamed");
  renamed.workspace_name = "study";
  renamed.workspace_renamed_from = "research";
  renamed.metadata_updated_at = at(4000);
  ASSERT_TRUE(materialize(renamed));
  EXPECT_EQ(stored().title, "renamed");
  EXPECT_EQ(stored().workspace_dir, (root_ / "ws" / "study").string());
  EXPECT_TRUE(fs::exists(root_ / "ws" / "study" / "notes.md"));
  EXPECT_FALSE(fs::exists(root_ / "ws" / "research"));
}

TEST_F(ReplicaStore, ATombstoneKeepsTheAgentOut) {
  // The tombstone is in place before the first copy arrives. Keeping the agent out is a normal
  // result, false and no error, and no row is written.
  ASSERT_TRUE(db::add_deleted_agent_tombstone(*services_->db, id_.to_string(), at(5000)));
  auto created = materialize(record());
  ASSERT_TRUE(created) << created.error().to_string();
  EXPECT_FALSE(*created);
  EXPECT_FALSE(*db::load_agent(*services_->db, id_.to_string()));
}

TEST_F(ReplicaStore, NamesThisNodeWouldNotAcceptGiveTheDefaultFolder) {
  // The default is the title followed by the first eight characters of the id.
  const std::string fallback = "copy-" + id_.to_string().substr(0, 8);
  // Refused are not just names that climb or hold separators, but also an empty or hidden one, one
  // with a colon, one with a capital, and one that ends in eight hex digits as a default name
  // does.
  for (const char* name : {"..", "../../outside", "", ".hidden", "a/b", "c:", "Research", "notes-1a2b3c4d"}) {
    auto r = record();
    r.workspace_name = name;
    auto stored = materialize(r);
    ASSERT_TRUE(stored) << name << ": " << stored.error().to_string();
    // The local result hides the fixture's method of the same name, hence this->.
    EXPECT_EQ(fs::path(this->stored().workspace_dir), root_ / "ws" / fallback) << name;
    // Without this the next name would come as a later copy of an agent already held, with equal
    // times, and not as a first copy.
    ASSERT_TRUE(db::delete_agent(*services_->db, id_.to_string()));
  }
  EXPECT_FALSE(fs::exists(root_ / "outside"));
  // The title is lowercased, blanks become hyphens and the closing "!" is dropped. A blank title
  // gives the full id, and a title with no usable character gives "chat-" with the short id.
  EXPECT_EQ(default_workspace_folder_name("My Research Chat!", *Uuid::parse("1a2b3c4d-0000-4000-8000-000000000000")),
            "my-research-chat-1a2b3c4d");
  EXPECT_EQ(default_workspace_folder_name("  ", id_), id_.to_string());
  EXPECT_EQ(default_workspace_folder_name("!!!", id_), "chat-" + id_.to_string().substr(0, 8));
}

TEST_F(ReplicaStore, ANotesAgentNeedsAVaultHere) {
  auto r = record();
  // The fixture sets no vault, so the copy is refused with an error, and the last check shows that
  // no row was left behind.
  r.workspace_kind = AgentWorkspaceKind::Notes;
  auto outcome = materialize(r);
  ASSERT_FALSE(outcome);
  EXPECT_EQ(outcome.error().to_string(), "no notes vault is kept on this node for Notes agent " + id_.to_string());
  EXPECT_FALSE(*db::load_agent(*services_->db, id_.to_string()));
}

TEST_F(ReplicaStore, TheListIsAppliedToTheFolder) {
  auto r = record();
  // The second field tells a folder from a file; the size and the hash follow. Folders are made at
  // once, while a listed file is not created by the copy, which is why the test writes gone.txt
  // itself.
  r.workspace_entries = {{"docs", true, 0, "", false}, {"docs/old", true, 0, "", false},
                         {"docs/old/gone.txt", false, 1, std::string(64, 'c'), false}};
  ASSERT_TRUE(materialize(r));
  const auto ws = root_ / "ws" / "research";
  EXPECT_TRUE(fs::is_directory(ws / "docs" / "old"));
  // Made here while the copy was away: it keeps its folder when the list drops the folder.
  std::ofstream(ws / "docs" / "old" / "local.txt") << "local";
  std::ofstream(ws / "docs" / "old" / "gone.txt") << "x";
  r.workspace_entries = {{"docs", true, 0, "", false}};
  // The list belongs to the workspace section, so it needs a newer time to be applied at all.
  r.workspace_updated_at = at(3000);
  ASSERT_TRUE(materialize(r));
  EXPECT_FALSE(fs::exists(ws / "docs" / "old" / "gone.txt"));
  EXPECT_TRUE(fs::exists(ws / "docs" / "old" / "local.txt"));

  // The refusal names the path. From the agent's folder it would lead to ws/escape, which is where
  // the last check looks.
  r.workspace_entries = {{"../escape", true, 0, "", false}};
  r.workspace_updated_at = at(4000);
  auto refused = materialize(r);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().to_string(), "workspace path ../escape leaves the workspace");
  EXPECT_FALSE(fs::exists(root_ / "ws" / "escape"));
}

TEST(ReplicatedFolders, AnEntryNeedsWorkWhenNewOrOfTheOtherKind) {
  // Maps a path to whether it is a folder. Only a path that is new or of the other kind needs
  // work: notes.txt with size 9 does not, since size and hash play no part here.
  const std::map<std::string, bool> known{{"docs", true}, {"notes.txt", false}};
  const struct {
    const std::map<std::string, bool>* known;
    AgentWorkspaceEntry entry;
    bool work;
  } cases[] = {
      {&known, {"new.txt", false, 1, "", false}, true},   {&known, {"docs", false, 1, "", false}, true},
      {&known, {"notes.txt", true, 0, "", false}, true},  {&known, {"docs", true, 0, "", false}, false},
      {&known, {"notes.txt", false, 9, "", false}, false},
  };
  const std::map<std::string, bool> none;
  EXPECT_TRUE(entry_is_new_or_changed_kind(none, {"docs", true, 0, "", false}));
  for (const auto& c : cases) EXPECT_EQ(entry_is_new_or_changed_kind(*c.known, c.entry), c.work) << c.entry.path;
}

// A peer turned a file into a folder and a folder into a file under the same names: the old
// ones are cleared so the new kinds can take their places.
TEST_F(ReplicaStore, AnEntryThatChangedKindReplacesTheOldOne) {
  auto r = record();
  r.workspace_entries = {{"plan", false, 2, std::string(64, 'a'), false}, {"refs", true, 0, "", false},
                         {"refs/a.txt", false, 1, std::string(64, 'b'), false}};
  ASSERT_TRUE(materialize(r));
  const auto ws = root_ / "ws" / "research";
  // The copy only records files for fetching, so the old contents are written by hand to give the
  // change something to clear.
  std::ofstream(ws / "plan") << "hi";
  std::ofstream(ws / "refs" / "a.txt") << "a";
  // plan has to stop being a file before plan/step.txt can have a folder to go into.
  r.workspace_entries = {{"plan", true, 0, "", false}, {"plan/step.txt", false, 1, std::string(64, 'c'), false},
                         {"refs", false, 4, std::string(64, 'd'), false}};
  r.workspace_updated_at = at(3000);
  auto applied = materialize(r);
  ASSERT_TRUE(applied) << applied.error().to_string();
  EXPECT_TRUE(fs::is_directory(ws / "plan"));
  // refs is now a file whose content has not arrived: the old folder is gone, nothing takes its
  // place yet, and the path waits in the pending list.
  EXPECT_FALSE(fs::exists(ws / "refs"));
  auto pending = db::load_agent_workspace_pending(*services_->db, id_.to_string());
  ASSERT_TRUE(pending);
  std::vector<std::string> paths;
  for (const auto& p : *pending) paths.push_back(p.entry.path);
  EXPECT_EQ(paths, (std::vector<std::string>{"plan/step.txt", "refs"}));
}

TEST(ReplicatedFolders, WhenARenamedFolderMoves) {
  AgentRecord plain;
  AgentRecord renamed;
  renamed.workspace_renamed_from = "old";
  // An unused folder moves if the record names a former folder or the times are equal. A folder in
  // use moves only when it still carries the former name, as /w/old does; in use under another
  // name it stays, even with equal times.
  struct Case {
    const AgentRecord* record;
    const char* existing;
    bool in_use, equal_times, move;
  };
  const Case cases[] = {
      {&plain, "/w/x", false, true, true},   {&plain, "/w/x", false, false, false}, {&plain, "/w/x", true, true, false},
      {&renamed, "/w/x", false, false, true}, {&renamed, "/w/old", true, false, true}, {&renamed, "/w/x", true, true, false},
  };
  for (const auto& c : cases)
    EXPECT_EQ(should_move_replicated_folder(*c.record, c.existing, c.in_use, c.equal_times), c.move)
        << c.existing << " in use " << c.in_use << " equal " << c.equal_times;
}

TEST_F(ReplicaStore, OnlyFilesThisNodeLacksArePending) {
  fs::create_directories(root_ / "ws" / "research");
  std::ofstream(root_ / "ws" / "research" / "same.txt") << "same";
  std::ofstream(root_ / "ws" / "research" / "old.txt") << "old";
  // The scan supplies the real size and hash of same.txt, so its listed entry matches the disk and
  // nothing has to be fetched for it.
  auto here = scan_workspace_entries(root_ / "ws" / "research");
  ASSERT_TRUE(here);
  auto r = record();
  for (const auto& e : *here)
    if (e.path == "same.txt") r.workspace_entries.push_back({e.path, false, e.size, e.hash, false});
  // The size equals that of the file on disk, 3 bytes, so only the hash shows that the content
  // differs.
  r.workspace_entries.push_back({"old.txt", false, 3, std::string(64, 'a'), false});
  // Listed ahead of its own folder, so the order within a list must not matter.
  r.workspace_entries.push_back({"new/file.txt", false, 3, std::string(64, 'b'), true});
  r.workspace_entries.push_back({"new", true, 0, "", false});
  ASSERT_TRUE(materialize(r));
  auto pending = db::load_agent_workspace_pending(*services_->db, id_.to_string());
  ASSERT_TRUE(pending);
  ASSERT_EQ(pending->size(), 2u);
  // Pending files come back sorted by path, although old.txt was listed first, and the folder new
  // is not among them.
  EXPECT_EQ((*pending)[0].entry.path, "new/file.txt");
  EXPECT_FALSE((*pending)[0].local_hash);
  EXPECT_EQ((*pending)[1].entry.path, "old.txt");
  EXPECT_TRUE((*pending)[1].local_hash) << "the hash of what this node holds instead";
}

TEST_F(ReplicaStore, IncomingLinesBringAnUnknownAgentOnce) {
  int lookups = 0;
  std::optional<AgentRecord> in_cluster;
  // Reads in_cluster at the time of the call, so the test can change what the cluster knows
  // between two runs. Empty means the cluster does not hold the agent.
  auto lookup = [&](const Uuid&) {
    ++lookups;
    return in_cluster;
  };
  run(ensure_agent_for_incoming_lines(services_, id_, lookup));
  EXPECT_EQ(lookups, 1);
  EXPECT_TRUE(published_.empty()) << "an agent the cluster does not hold either is not made up";

  in_cluster = record();
  run(ensure_agent_for_incoming_lines(services_, id_, lookup));
  EXPECT_EQ(published_, std::vector<ServerMessageKind>{ServerMessageKind::AgentCreated});
  run(ensure_agent_for_incoming_lines(services_, id_, lookup));
  EXPECT_EQ(lookups, 2) << "a stored agent needs no look-up";
  EXPECT_EQ(published_.size(), 1u);

  const Uuid gone = Uuid::v4();
  // The tombstone's time, 1, is far behind the record's 2000 and still keeps the agent out. The
  // look-up would return a record with the fitting id, so only the tombstone stands in the way.
  ASSERT_TRUE(db::add_deleted_agent_tombstone(*services_->db, gone.to_string(), at(1)));
  in_cluster->id = gone;
  run(ensure_agent_for_incoming_lines(services_, gone, lookup));
  EXPECT_EQ(published_.size(), 1u) << "a deleted agent is not announced";
}

TEST_F(ReplicaStore, ARecordReadBackAppliesToAnotherStoreUnchanged) {
  auto created = db::create_agent(*services_->db, {.title = "local",
                                                   .settings = {.model = "m1", .mcp_servers = std::vector<std::string>{"a"}},
                                                   .workspace_kind = AgentWorkspaceKind::Dedicated,
                                                   .workspace_dir = (root_ / "ws" / "mine").string()});
  ASSERT_TRUE(created);
  const Uuid local = *Uuid::parse(created->id);
  // A transcript line, tags and a read time are added so that the comparison at the end covers
  // more than a bare agent.
  ASSERT_TRUE(db::append_agent_transcript_line(*services_->db, created->id, R"({"type":"wendro_user"})"));
  ASSERT_TRUE(db::set_agent_report_tags(*services_->db, created->id, {"weekly"}, true));
  ASSERT_TRUE(db::mark_agent_read(*services_->db, created->id, at(9000)));

  std::optional<AgentRecord> sent;
  // Catches the record that would go to the peers. It is checked right after replicate_agent
  // returns, so the hand-over has to happen within that call.
  services_->gossip_agent = [&](AgentRecord r) { sent = std::move(r); };
  ASSERT_TRUE(replicate_agent(*services_, local));
  ASSERT_TRUE(sent);
  // Just the folder's name is sent, not its path on this node; the receiver places it below its
  // own workspaces.
  EXPECT_EQ(sent->workspace_name, "mine");
  EXPECT_EQ(sent->transcript.size(), 1u);

  auto peer = open_services(root_ / "peer.sqlite3");
  // A folder of its own, or the copy would land beside the sender's workspace in the same ws
  // folder.
  peer->agent_workspaces_dir = (root_ / "peer-ws").string();
  auto applied = run(materialize_replicated_agent(peer, *sent));
  ASSERT_TRUE(applied) << applied.error().to_string();
  EXPECT_TRUE(*applied);
  auto back = db::read_agent_record(*peer->db, local.to_string());
  ASSERT_TRUE(back && *back);
  // Comparing the JSON covers the fields it carries in one go, the transcript and the section
  // times included.
  EXPECT_EQ(rec::to_json(**back), rec::to_json(*sent));

  // The runtime node is written once per change of node, with its time.
  const auto node = Uuid::v4().to_string();
  EXPECT_TRUE(*db::set_agent_runtime_node(*services_->db, created->id, node, at(20000)));
  // The same node again changes nothing and reports false, so the time stays 20000 and does not
  // move to 30000.
  EXPECT_FALSE(*db::set_agent_runtime_node(*services_->db, created->id, node, at(30000)));
  auto runtime = db::read_agent_record(*services_->db, created->id, false);
  ASSERT_TRUE(runtime && *runtime);
  EXPECT_EQ((*runtime)->runtime_node_id->to_string(), node);
  EXPECT_EQ((*runtime)->runtime_updated_at, at(20000));
  EXPECT_TRUE((*runtime)->transcript.empty()) << "left out when not asked for";

  auto missing = replicate_agent(*services_, Uuid::v4());
  ASSERT_FALSE(missing);
  EXPECT_NE(missing.error().to_string().find("not found"), std::string::npos);
}

}  // namespace
}  // namespace wendro::daemon::agent
