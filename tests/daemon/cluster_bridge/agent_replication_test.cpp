// Agents that peers changed, as the bridge applies them: which stored runtime stops first, how a
// live-only line reaches the clients, the merged copy (never the carried one) made real here,
// lines stored once however often they arrive, a removal carried out without a store, documents
// and assets stored as the state holds them; and the SSH vault key the cluster settles on.

#include <mutex>
#include <thread>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/thread_pool.hpp>
#include <boost/asio/use_future.hpp>
#include <gtest/gtest.h>

#include "daemon/db/general/record_tables.hpp"
#include "protocol/peer_message/replication.hpp"

#include "cluster/link/peer_transport.hpp"
#include "cluster/node/cluster_node.hpp"
#include "cluster/state/cluster_state.hpp"
#include "daemon/cluster_bridge/bridge.hpp"
#include "daemon/cluster_bridge/replication/replicated.hpp"
#include "daemon/cluster_bridge/replication/agents.hpp"
#include "daemon/cluster_bridge/membership/vault_key.hpp"
#include "daemon/config/live_targets.hpp"
#include "daemon/db/agents/config_tables.hpp"
#include "daemon/db/agents/agents.hpp"
#include "daemon/db/agents/replicated_agents.hpp"
#include "daemon/db/knowledge/knowledge.hpp"
#include "protocol/peer_message/agent_replication.hpp"
#include "protocol/peer_message/replication_agent_config.hpp"
#include "protocol/rec/rec.hpp"
#include "protocol/server_message/agents/agents.hpp"
#include "protocol/server_message/agents/knowledge.hpp"
#include "protocol/server_message/agents/teams.hpp"
#include "protocol/peer_message/changes.hpp"
#include "tests/util/platform/temp_dir.hpp"

namespace wendro::daemon::cluster_bridge {
namespace {

namespace asio = boost::asio;
namespace pm = peer_message;
namespace sm = server_message;

// Turns small whole seconds into timestamps, so at(20) is 20000 ms after the epoch. The tests
// compare these stamps only with each other, and the larger number is the newer change.
Timestamp at(std::int64_t s) { return Timestamp::from_unix_ms(s * 1000); }

// Metadata and runtime are separate sections with their own stamps, and a section from the peer
// counts only when its stamp is strictly later. With the pin moving from self to other, metadata
// times 5 then 6 stop the runtime, while 5 and 5 do not. A stored pin on another node stops it
// whatever the stamps say.
TEST(AgentReplication, ARuntimeStopsWhenThePinOrTheRuntimeMovedElsewhere) {
  const Uuid self = Uuid::v4(), other = Uuid::v4();
  // The rows are filled by position: three ids (stored pin, incoming pin, incoming runtime node),
  // then the four times as stored/incoming metadata and stored/incoming runtime. Adding or moving
  // a field here shifts the meaning of every row, and neighbours of equal type would still
  // compile.
  const struct {
    const char* name;
    std::optional<Uuid> stored_pin, incoming_pin, incoming_runtime;
    std::int64_t stored_meta, incoming_meta, stored_runtime_at, incoming_runtime_at;
    bool stops;
  } cases[] = {
      {"nothing moved", self, self, self, 5, 5, 5, 5, false},
      {"pinned elsewhere by a newer metadata section", self, other, self, 5, 6, 5, 5, true},
      {"pin dropped by a newer metadata section", self, std::nullopt, self, 5, 6, 5, 5, true},
      {"a pin elsewhere at an equal metadata time is not taken", self, other, self, 5, 5, 5, 5, false},
      {"stored as pinned to another node: always", other, other, self, 5, 5, 5, 5, true},
      {"a newer runtime section names another node", std::nullopt, std::nullopt, other, 5, 5, 5, 6, true},
      {"a newer runtime section names this node", std::nullopt, std::nullopt, self, 5, 5, 5, 6, false},
      {"an equal runtime time naming another node", std::nullopt, std::nullopt, other, 5, 5, 5, 5, false},
  };
  for (const auto& c : cases) {
    // Fresh records for each row, so no pin or stamp leaks from one case into the next. The stored
    // record's runtime node stays at its default: the cases vary only the incoming one.
    AgentRecord stored, incoming;
    stored.pinned_node_id = c.stored_pin;
    stored.metadata_updated_at = at(c.stored_meta);
    stored.runtime_updated_at = at(c.stored_runtime_at);
    incoming.pinned_node_id = c.incoming_pin;
    incoming.metadata_updated_at = at(c.incoming_meta);
    incoming.runtime_node_id = c.incoming_runtime;
    incoming.runtime_updated_at = at(c.incoming_runtime_at);
    // The incoming record comes first and the stored one second. Both have the same type, so
    // swapping them compiles and silently reverses which side counts as newer.
    EXPECT_EQ(must_stop_previous_runtime(incoming, stored, self), c.stops) << c.name;
  }
}

// Exercises live_line_message alone, without a bridge. A line becomes a shell message only when it
// parses as one and names the agent it was received for; other lines, even ones that are not JSON,
// still reach clients as a delta carrying the raw text.
TEST(AgentReplication, ALiveLineReachesClientsAsItsShellMessageOrAsADelta) {
  const Uuid agent = Uuid::v4(), stranger = Uuid::v4(), run = Uuid::v4();
  // Builds the line for a chosen agent, so that two rows differ in nothing but agent_id. In the
  // raw string the \n stays a backslash and an n, which is the JSON escape; a real line break
  // there would make the JSON invalid.
  auto shell_output = [&](const Uuid& of) {
    return R"({"type":"agent_shell_output","agent_id":")" + of.to_string() + R"(","run_id":")" + run.to_string() +
           R"(","data":"ls\n"})";
  };
  const struct {
    std::string line;
    ServerMessageKind kind;
  } cases[] = {
      {shell_output(agent), ServerMessageKind::AgentShellOutput},
      {shell_output(stranger), ServerMessageKind::AgentDelta},  // another agent's: only a delta
      {R"({"type":"item.updated","item":{}})", ServerMessageKind::AgentDelta},
      {"not json", ServerMessageKind::AgentDelta},
  };
  for (const auto& c : cases) {
    AgentTranscriptEntry entry{.id = Uuid::v4(), .recorded_at = at(9), .line = c.line};
    const auto message = live_line_message(agent, entry);
    EXPECT_EQ(message.kind, c.kind) << c.line;
    // get() yields null for a message of another kind, so these checks run for the delta rows
    // only; the shell row is checked by its kind. The delta has to name the agent passed in, also
    // for the row whose line names the stranger.
    if (const auto* delta = message.get<sm::AgentDelta>()) {
      EXPECT_EQ(delta->agent_id, agent);
      EXPECT_EQ(delta->entry_id, entry.id);
      EXPECT_EQ(delta->line, c.line);
      EXPECT_FALSE(delta->reset);
    }
  }
}

// Fixed ids make the order certain: low ends in 1 and self in 5 with equal leading digits, and
// high starts with ffffffff. Random ids would make the outcome of each row a matter of chance.
TEST(VaultKey, TheKeyOfTheLowerNodeIdWins) {
  const Uuid low = *Uuid::parse("00000000-0000-4000-8000-000000000001");
  const Uuid self = *Uuid::parse("00000000-0000-4000-8000-000000000005");
  const Uuid high = *Uuid::parse("ffffffff-0000-4000-8000-000000000009");
  // An absent owner means that this node's own id is compared with the offering owner. In the row
  // with a configured owner, low is offered against low and loses because it is not lower;
  // compared with self it would have won.
  const struct {
    const char* name;
    std::optional<std::string> key;
    std::optional<Uuid> owner;
    std::string offered;
    std::optional<Uuid> offered_owner;
    bool adopted;
  } cases[] = {
      {"a lower owner's key is taken", "mine", std::nullopt, "theirs", low, true},
      {"a higher owner's key is not", "mine", std::nullopt, "theirs", high, false},
      {"the key held already", "theirs", high, "theirs", low, false},
      {"an empty offer", "mine", std::nullopt, "", low, false},
      {"an offer without an owner", "mine", std::nullopt, "theirs", std::nullopt, false},
      {"the configured owner counts, not this node", "mine", low, "theirs", low, false},
      {"no key held: a lower owner's key is taken", std::nullopt, std::nullopt, "theirs", low, true},
  };
  for (const auto& c : cases) {
    config::DaemonConfig config;
    config.ssh_secret_key = c.key;
    config.ssh_secret_key_owner = c.owner;
    // The call edits config in place when it takes the offer and returns the replaced key;
    // otherwise it returns nothing. That is why config is built anew for each row and examined
    // after the call.
    auto adopted = adopt_vault_key(config, c.offered, c.offered_owner, self);
    EXPECT_EQ(adopted.has_value(), c.adopted) << c.name;
    if (adopted) {
      // When no key was held, the old key is reported as empty text rather than as absent, which
      // the last row relies on.
      EXPECT_EQ(adopted->old_key, c.key.value_or("")) << c.name;
      EXPECT_EQ(config.ssh_secret_key, c.offered) << c.name;
      EXPECT_EQ(config.ssh_secret_key_owner, c.offered_owner) << c.name;
    } else {
      EXPECT_EQ(config.ssh_secret_key, c.key) << c.name;
    }
  }
}

// A bridge over a real store with the agent engine stood in for: the stand-in stores the copy it
// is given as the replicated row, and every message to clients is recorded.
class ReplicatedAgents : public ::testing::Test {
 protected:
  // By the time this body runs, the members are built and thread_ is already serving io_, so the
  // node gets a live executor. The body then wires the bridge to the node, the pool and an
  // AgentReplica whose callbacks record what they are given in the fixture's vectors.
  ReplicatedAgents() {
    cluster::PeerTransportSettings settings{self_, *identity::generate_identity(), Uuid::v4(), NodeMetadata{}};
    node_ = *cluster::ClusterNode::create(io_.get_executor(), std::move(settings));
    db_ = *db::open_database(temp_.path() / "data.sqlite3");
    bridge_->node = node_;
    bridge_->executor = io_.get_executor();
    // The bridge keeps a plain pointer to the pool, so pool_ must stay alive for as long as bridge
    // work can run.
    bridge_->blocking = &pool_;
    auto agents = std::make_shared<AgentReplica>();
    agents->db = db_;
    // The record is noted before the merge, so materialized_ shows what the bridge handed over
    // even if the store refuses it. The returned flag says whether the row is new, and the clients
    // accordingly see AgentCreated or AgentUpdated.
    agents->materialize = [this](AgentRecord record) -> asio::awaitable<Result<bool>> {
      materialized_.push_back(record);
      auto applied = db::merge_replicated_agent(*db_, record, (temp_.path() / "ws").string());
      if (!applied) co_return std::unexpected(std::move(applied.error()));
      co_return applied->created;
    };
    // Does nothing here: the line test stores its agent with an upsert before it sends any line.
    agents->ensure_agent_for_lines = [](Uuid) -> asio::awaitable<void> { co_return; };
    agents->abort_tasks = [this](const Uuid& id) { aborted_.push_back(id); };
    // Keeps three outcomes apart: a store error, a successful load without a row, and a found
    // agent. Only the id and title are filled in, which is enough because the tests compare the
    // kinds of the announced agent messages.
    agents->load_agent = [this](const Uuid& id) -> Result<std::optional<AgentInfo>> {
      auto row = db::load_agent(*db_, id.to_string());
      if (!row) return std::unexpected(std::move(row.error()));
      if (!*row) return std::optional<AgentInfo>{};
      AgentInfo info;
      info.id = id;
      info.title = (*row)->title;
      return std::optional<AgentInfo>(std::move(info));
    };
    // Documents are only recorded, not written to the database, so the tests look at saved_docs_
    // and not at a row.
    agents->save_doc = [this](const AgentDocRecord& doc) -> Result<void> {
      saved_docs_.push_back(doc);
      return {};
    };
    agents->wake_knowledge_reconcile = [this] { ++wakes_; };
    // The handler is spawned on io_, whose thread is not the test's thread, so the list is written
    // and copied under mutex_.
    agents->publish = [this](const ServerMessage& m) {
      std::lock_guard lock(mutex_);
      published_.push_back(m);
    };
    // Kept as a pointer to const: a test that needs a different setup copies this object, changes
    // the copy and gives that to the bridge.
    agents_ = agents;
    bridge_->agents = agents;
  }
  // The order matters. The node stops first, then the work guard goes and io_ is stopped so that
  // run() returns and the thread can be joined. Without the explicit join, the members declared
  // after thread_, such as the database and the record vectors, would be destroyed while a handler
  // could still use them.
  ~ReplicatedAgents() override {
    node_->stop();
    work_.reset();
    io_.stop();
    thread_.join();
    pool_.join();
  }

  // Follows the order the handler depends on: the state merges the change first, then the handler
  // reads the merged result from it. The handler also runs for a change the state refused. get()
  // blocks until the handler is done and rethrows its exception, so calling this on the io_ thread
  // would deadlock.
  void apply(PeerMessage change) {
    node_->state().apply_mutation(change);
    asio::co_spawn(io_, handle_replicated_change(*bridge_, std::move(change)), asio::use_future).get();
  }
  // Returns the kinds in the order of publication, copied under the lock, so a test can compare
  // the whole sequence at once.
  std::vector<ServerMessageKind> kinds() {
    std::lock_guard lock(mutex_);
    std::vector<ServerMessageKind> out;
    for (const auto& m : published_) out.push_back(m.kind);
    return out;
  }
  // Every record has the same id, so two of them compete in the state's merge, and meta_at alone
  // decides which metadata wins.
  AgentRecord record(const std::string& title, std::int64_t meta_at) {
    AgentRecord r;
    r.id = agent_;
    r.title = title;
    r.workspace_kind = AgentWorkspaceKind::Dedicated;
    r.created_at = at(1);
    r.metadata_updated_at = at(meta_at);
    return r;
  }

  // Members are built in this order and destroyed in reverse. io_ and work_ have to come before
  // thread_, whose function uses io_ at once.
  platform::testing::TempDir temp_;
  asio::io_context io_;
  // Keeps io_.run() from returning while there is nothing to do; otherwise the thread could end
  // before the first handler is spawned.
  asio::executor_work_guard<asio::io_context::executor_type> work_{io_.get_executor()};
  std::jthread thread_{[this] { io_.run(); }};
  asio::thread_pool pool_{2};
  const Uuid self_ = Uuid::v4(), agent_ = Uuid::v4();
  std::shared_ptr<cluster::ClusterNode> node_;
  db::DatabaseHandle db_;
  std::shared_ptr<ClusterBridge> bridge_ = std::make_shared<ClusterBridge>();
  std::shared_ptr<const AgentReplica> agents_;
  std::vector<AgentRecord> materialized_;
  std::vector<Uuid> aborted_;
  std::vector<AgentDocRecord> saved_docs_;
  int wakes_ = 0;
  std::mutex mutex_;
  std::vector<ServerMessage> published_;
};

TEST_F(ReplicatedAgents, TheMergedCopyIsStoredAndAnnouncedCreatedThenUpdated) {
  apply(PeerMessage::make(pm::AgentUpserted{record("newer", 20)}));
  // An older copy arrives: the state keeps the newer metadata, and that is what is stored.
  apply(PeerMessage::make(pm::AgentUpserted{record("older", 10)}));
  // The older copy is not dropped before the store: the bridge materializes again, but with the
  // state's record. Stamps 20 and then 10 therefore give two calls, both titled "newer".
  ASSERT_EQ(materialized_.size(), 2u);
  EXPECT_EQ(materialized_[1].title, "newer");
  EXPECT_EQ(kinds(), (std::vector{ServerMessageKind::AgentCreated, ServerMessageKind::AgentUpdated}));
}

TEST_F(ReplicatedAgents, AnAgentTheStateNoLongerHoldsIsNeitherStoredNorAnnounced) {
  // Handed to the bridge without the state holding it (removed meanwhile).
  asio::co_spawn(io_, handle_replicated_change(*bridge_, PeerMessage::make(pm::AgentUpserted{record("gone", 5)})),
                 asio::use_future)
      .get();
  // The carried record alone is not enough to store anything: the handler looks the agent up in
  // the state, finds none and stops before materialize.
  EXPECT_TRUE(materialized_.empty());
  EXPECT_TRUE(kinds().empty());
}

// Four changes give three messages: the upsert creates the agent, the first delivery of the line
// shows as history, its repeat shows nothing, and the stream event shows as a delta.
TEST_F(ReplicatedAgents, ALineIsStoredAndShownOnceAndALiveLineIsShownOnly) {
  apply(PeerMessage::make(pm::AgentUpserted{record("chat", 5)}));
  const AgentTranscriptEntry line{.id = Uuid::v4(), .recorded_at = at(30), .line = R"({"type":"result","result":"hi"})"};
  // The same message is applied twice with the same entry id, which is what marks the second
  // delivery as a repeat.
  const auto appended = PeerMessage::make(pm::AgentLineAppended{.agent_id = agent_, .entry = line, .conversation_id = "conv-1"});
  apply(appended);
  apply(appended);  // delivered again (gossip, then anti-entropy)
  const AgentTranscriptEntry live{.id = Uuid::v4(), .recorded_at = at(31), .line = R"({"type":"stream_event","event":{}})"};
  apply(PeerMessage::make(pm::AgentLineAppended{.agent_id = agent_, .entry = live, .conversation_id = std::nullopt}));
  EXPECT_EQ(kinds(), (std::vector{ServerMessageKind::AgentCreated, ServerMessageKind::AgentHistory, ServerMessageKind::AgentDelta}));
  auto stored = db::load_agent_transcript(*db_, agent_.to_string());
  ASSERT_TRUE(stored);
  // One row is left: the repeat added none, and the stream event was never written.
  ASSERT_EQ(stored->size(), 1u);
  EXPECT_EQ(stored->front().id, line.id);
  auto conversation = db::read_agent_record(*db_, agent_.to_string(), false);
  ASSERT_TRUE(conversation && *conversation);
  // The conversation id travels with the stored line and ends up on the agent's record. The live
  // line that follows carries none and does not clear it.
  EXPECT_EQ((*conversation)->conversation_id, "conv-1");
}

TEST_F(ReplicatedAgents, ARemovalEndsTheAgentHereAndKeepsItFromComingBack) {
  apply(PeerMessage::make(pm::AgentUpserted{record("chat", 5)}));
  apply(PeerMessage::make(pm::AgentRemoved{.agent_id = agent_, .removed_at = at(40)}));
  EXPECT_EQ(aborted_, std::vector{agent_});
  auto row = db::load_agent(*db_, agent_.to_string());
  ASSERT_TRUE(row);
  // The load itself succeeded and the inner optional is empty: the row is gone, which is different
  // from a failed read.
  EXPECT_FALSE(*row);
  // A later copy is refused by the tombstone: nothing stored, nothing announced.
  apply(PeerMessage::make(pm::AgentUpserted{record("back", 50)}));
  // The late copy is stamped 50, after the removal at 40, and is still refused: a newer stamp does
  // not revive a removed agent.
  EXPECT_EQ(kinds(), (std::vector{ServerMessageKind::AgentCreated, ServerMessageKind::AgentDeleted}));
  row = db::load_agent(*db_, agent_.to_string());
  ASSERT_TRUE(row);
  EXPECT_FALSE(*row);
}

TEST_F(ReplicatedAgents, WithoutAStoreARemovalStillEndsTheTasksAndTellsTheClients) {
  // A copy, because agents_ is const; its callbacks still point at this fixture. Only the copy's
  // database handle is cleared, while the fixture's own stays open, so an empty materialized_
  // shows that the bridge itself skipped the step.
  auto agents = std::make_shared<AgentReplica>(*agents_);
  agents->db.reset();
  bridge_->agents = agents;
  apply(PeerMessage::make(pm::AgentUpserted{record("chat", 5)}));
  apply(PeerMessage::make(pm::AgentRemoved{.agent_id = agent_, .removed_at = at(40)}));
  EXPECT_TRUE(materialized_.empty());
  EXPECT_EQ(aborted_, std::vector{agent_});
  // No AgentCreated comes first, since without a store the upsert is neither materialized nor
  // announced. The removal is announced all the same.
  EXPECT_EQ(kinds(), std::vector{ServerMessageKind::AgentDeleted});
}

TEST_F(ReplicatedAgents, DocumentsAndAssetsAreStoredAsTheStateHoldsThemAndWakeTheKnowledgePass) {
  AgentAssetRecord asset{.id = Uuid::v4(), .kind = AgentAssetKind::Skill, .name = "newer", .created_at = at(1), .updated_at = at(20)};
  apply(PeerMessage::make(pm::AgentAssetUpserted{asset}));
  // An older copy loses the state's merge: the row keeps the newer one.
  auto older = asset;
  older.name = "older";
  older.updated_at = at(10);
  apply(PeerMessage::make(pm::AgentAssetUpserted{older}));
  // The load gives a result that holds an optional encoded row, so both layers are checked before
  // the row is decoded into a record.
  auto row = db::load_agent_asset(*db_, asset.id.to_string());
  ASSERT_TRUE(row && *row);
  auto stored = rec::read<AgentAssetRecord>(**row);
  ASSERT_TRUE(stored);
  EXPECT_EQ(stored->name, "newer");

  AgentDocRecord doc{.id = Uuid::v4(), .shared = "be kind", .created_at = at(1), .updated_at = at(30)};
  apply(PeerMessage::make(pm::AgentDocUpserted{doc}));
  // One the state does not hold (removed meanwhile) is not written.
  AgentDocRecord gone{.id = Uuid::v4(), .shared = "gone", .created_at = at(1), .updated_at = at(30)};
  asio::co_spawn(io_, handle_replicated_change(*bridge_, PeerMessage::make(pm::AgentDocUpserted{gone})), asio::use_future).get();
  // One save for two document changes: the second was missing from the state.
  ASSERT_EQ(saved_docs_.size(), 1u);
  EXPECT_EQ(saved_docs_[0].id, doc.id);
  EXPECT_EQ(saved_docs_[0].shared, "be kind");
  // Two asset changes and two document changes make four, so the pass is woken even for the older
  // asset and for the document that was not written.
  EXPECT_EQ(wakes_, 4) << "every document or asset change wakes the knowledge pass";
  EXPECT_TRUE(kinds().empty()) << "clients read documents and assets when they list them";
}

// A peer's knowledge entry is stored as the state's merge holds it, wakes the knowledge pass and
// is shown to this node's clients; an older copy arriving later leaves the newer one stored.
TEST_F(ReplicatedAgents, AKnowledgeEntryIsStoredAsTheStateHoldsItAndShown) {
  KnowledgeEntry entry{.id = Uuid::v4(), .kind = KnowledgeKind::Lesson, .name = "newer", .body = "b",
                       .created_at = at(1), .updated_at = at(20)};
  apply(PeerMessage::make(pm::KnowledgeUpserted{entry}));
  auto older = entry;
  older.name = "older";
  older.updated_at = at(10);
  apply(PeerMessage::make(pm::KnowledgeUpserted{older}));
  auto row = db::get_knowledge_entry(*db_, entry.id.to_string());
  // The text after the check tells a missing row from a store error, and error() is read only when
  // the load failed.
  ASSERT_TRUE(row && *row) << (row ? "no row" : row.error().to_string());
  auto stored = rec::read<KnowledgeEntry>(**row);
  ASSERT_TRUE(stored);
  EXPECT_EQ(stored->name, "newer");
  // Each change writes and shows the state's copy, the newer one both times.
  EXPECT_EQ(kinds(), std::vector(2, ServerMessageKind::KnowledgeSaved));
  for (const auto& m : published_) EXPECT_EQ(m.get<server_message::KnowledgeSaved>()->entry.name, "newer");
  EXPECT_EQ(wakes_, 2);
}

// A replicated local team is stored as the state's merge holds it: an older copy arriving later
// leaves the stored row alone.
TEST_F(ReplicatedAgents, ALocalTeamIsStoredAsTheStateHoldsIt) {
  // Both copies share the team's id and differ in roster and stamp, 20 against 10, so the row
  // shows which one the merge kept.
  LocalTeam team{.id = Uuid::v4(), .roster = "newer", .roles = {}, .removed = false, .created_at = at(1), .updated_at = at(20)};
  apply(PeerMessage::make(pm::LocalTeamUpserted{team}));
  auto older = team;
  older.roster = "older";
  older.updated_at = at(10);
  apply(PeerMessage::make(pm::LocalTeamUpserted{older}));
  auto row = db::load_local_team(*db_, team.id.to_string());
  ASSERT_TRUE(row && *row) << (row ? "no row" : row.error().to_string());
  auto stored = rec::read<LocalTeam>(**row);
  ASSERT_TRUE(stored);
  EXPECT_EQ(stored->roster, "newer");
}

// A peer's team is written and shown as the merge's winner (an older copy arriving late
// changes nothing); its removal deletes the row and is shown; read marks are written and shown
// as the state holds them, and a set of marks the state does not take shows nothing.
TEST_F(ReplicatedAgents, TeamsAndReadMarksAreStoredAndShownAsTheStateHoldsThem) {
  // The callbacks fill these locals from the handler, and apply() waits for the handler to finish,
  // so the test reads them afterwards without a lock.
  std::vector<Team> saved;
  std::vector<std::pair<Uuid, Timestamp>> deleted;
  std::vector<std::vector<ReadMark>> marked;
  std::vector<ServerMessage> told;
  bridge_->save_team = [&](const Team& team) -> Result<void> {
    saved.push_back(team);
    return {};
  };
  bridge_->delete_team = [&](const Uuid& id, Timestamp removed_at) -> Result<void> {
    deleted.emplace_back(id, removed_at);
    return {};
  };
  bridge_->save_read_marks = [&](const std::vector<ReadMark>& marks) -> Result<void> {
    marked.push_back(marks);
    return {};
  };
  // Both publishers append to one list, so its indexes run across teams and read marks: two team
  // updates at 0 and 1, the deletion at 2, the two mark changes at 3 and 4.
  bridge_->publish_team = [&](const ServerMessage& m) { told.push_back(m); };
  bridge_->publish_agent_event = [&](const ServerMessage& m) { told.push_back(m); };

  Team team;
  team.id = Uuid::v4();
  team.name = "newer";
  team.headless = true;
  team.created_at = at(1);
  team.updated_at = at(20);
  apply(PeerMessage::make(pm::TeamUpserted{team}));
  auto older = team;
  older.name = "older";
  older.updated_at = at(10);
  apply(PeerMessage::make(pm::TeamUpserted{older}));
  // The older copy causes a save and a message too, both carrying the winner. The checks look at
  // index 1 because that is the result of the late copy.
  ASSERT_EQ(saved.size(), 2u);
  EXPECT_EQ(saved[1].name, "newer");
  ASSERT_EQ(told.size(), 2u);
  const auto* shown = told[1].get<server_message::TeamUpdated>();
  ASSERT_TRUE(shown);
  EXPECT_EQ(shown->team.name, "newer");

  apply(PeerMessage::make(pm::TeamRemoved{team.id, at(30)}));
  ASSERT_EQ(deleted.size(), 1u);
  EXPECT_EQ(deleted[0], std::make_pair(team.id, at(30))) << "the row goes with its removal mark";
  ASSERT_EQ(told.size(), 3u);
  EXPECT_TRUE(told[2].get<server_message::TeamDeleted>());
  // A copy of a node that was away is neither stored nor shown, even one stamped later.
  auto late = team;
  // Stamped 40, after the removal at 30, so it is the removal mark and not the age of the copy
  // that keeps it out. The counts stay at two saves and three messages.
  late.updated_at = at(40);
  apply(PeerMessage::make(pm::TeamUpserted{late}));
  EXPECT_EQ(saved.size(), 2u);
  EXPECT_EQ(told.size(), 3u);

  const ReadMark mark{.key = "agent:1", .fingerprint = std::string("f2"), .updated_at = at(20)};
  apply(PeerMessage::make(pm::ReadMarksSet{{mark}}));
  auto stale = mark;
  stale.fingerprint = std::string("f1");
  stale.updated_at = at(10);
  apply(PeerMessage::make(pm::ReadMarksSet{{stale}}));
  // The stale set is saved and shown again, but with the state's mark: f2 from time 20 replaces
  // the f1 from time 10 that was sent.
  ASSERT_EQ(marked.size(), 2u);
  ASSERT_EQ(marked[1].size(), 1u);
  EXPECT_EQ(marked[1][0].fingerprint, std::optional<std::string>("f2")) << "the stored mark stays";
  ASSERT_EQ(told.size(), 5u);
  const auto* marks = told[4].get<server_message::ReadMarksChanged>();
  ASSERT_TRUE(marks);
  ASSERT_EQ(marks->marks.size(), 1u);
  EXPECT_EQ(marks->marks[0].fingerprint, std::optional<std::string>("f2"));
  // An empty set gives the handler no mark to look up in the state, so no sixth message follows.
  apply(PeerMessage::make(pm::ReadMarksSet{{}}));
  EXPECT_EQ(told.size(), 5u) << "no marks, nothing shown";
}

// Plugins have no separate removal message here: a removal is an upsert with the removed flag set,
// and it competes by its stamp like any other change.
TEST_F(ReplicatedAgents, APeersPluginRecordIsHandedOnAsTheStateHoldsIt) {
  std::vector<PluginRecord> handed;
  bridge_->save_plugin = [&](const PluginRecord& record) -> Result<void> {
    handed.push_back(record);
    return {};
  };
  PluginRecord saved{.id = "notes", .source = PluginSource{PluginSource::Git{"https://example.invalid/notes.git"}},
                     .commit = "c2", .manifest = {}, .manifest_hash = "sha256:x", .enabled = true, .applies_to = {},
                     .run_as_users = {}, .removed = false, .created_at = at(1), .updated_at = at(20)};
  apply(PeerMessage::make(pm::PluginUpserted{saved}));
  // An older copy arrives late: the newer record is what this node keeps.
  auto older = saved;
  older.commit = "c1";
  older.updated_at = at(10);
  apply(PeerMessage::make(pm::PluginUpserted{older}));
  auto removed = saved;
  removed.enabled = false;
  removed.removed = true;
  removed.updated_at = at(30);
  apply(PeerMessage::make(pm::PluginUpserted{removed}));
  // Three changes, three calls: the record of time 20, the same record again in place of the older
  // one from time 10, then the removal of time 30.
  ASSERT_EQ(handed.size(), 3u);
  EXPECT_EQ(handed[0].commit, "c2");
  EXPECT_EQ(handed[1].commit, "c2");
  EXPECT_EQ(handed[1].updated_at, at(20));
  EXPECT_TRUE(handed[2].removed);
}

}  // namespace
}  // namespace wendro::daemon::cluster_bridge
