// A peer's copy of an agent merged into this node's store, section by section: a tombstone
// refuses it, a new row's update time comes from the right stamps, equal metadata times take
// only a different workspace kind, the links are filled once and never replaced, a newer
// conversation or runtime section without a value clears it and leaves the update time, and
// the same copy twice changes nothing the second time.

#include <gtest/gtest.h>

#include "daemon/db/agents/updates.hpp"
#include "daemon/db/agents/agents.hpp"
#include "daemon/db/agents/replicated_agents.hpp"
#include "tests/daemon/db/db_test_support.hpp"

namespace wendro::db {
namespace {

Timestamp at(std::int64_t ms) { return Timestamp::from_unix_ms(ms); }

class ReplicatedMerge : public ::testing::Test {
 protected:
  void SetUp() override {
    auto opened = testing::open_fresh_store(dir_.file("store.sqlite3"));
    ASSERT_TRUE(opened) << opened.error().to_string();
    db_ = *opened;
  }
  AgentRecord copy() const {
    AgentRecord r;
    r.id = id_;
    r.title = "copy";
    r.workspace_kind = AgentWorkspaceKind::Dedicated;
    r.created_at = at(1000);
    r.metadata_updated_at = r.conversation_updated_at = r.workspace_updated_at = at(2000);
    r.conversation_id = "conv-1";
    r.runtime_node_id = Uuid::v4();
    r.runtime_updated_at = at(2000);
    r.transcript = {{Uuid::v4(), at(1500), R"({"type":"wendro_user","text":"hi"})"}};
    return r;
  }
  ReplicatedAgentApply merge(const AgentRecord& r, std::string_view folder = "/ws/copy") {
    auto applied = merge_replicated_agent(*db_, r, folder);
    EXPECT_TRUE(applied) << applied.error().to_string();
    return applied.value_or(ReplicatedAgentApply{});
  }
  AgentInfoRow row() const {
    auto loaded = load_agent(*db_, id_.to_string());
    EXPECT_TRUE(loaded && *loaded);
    return loaded && *loaded ? **loaded : AgentInfoRow{};
  }
  AgentRecord record() const {
    auto loaded = read_agent_record(*db_, id_.to_string());
    EXPECT_TRUE(loaded && *loaded);
    return loaded && *loaded ? **loaded : AgentRecord{};
  }

  testing::TempDir dir_;
  DatabaseHandle db_;
  Uuid id_ = Uuid::v4();
};

TEST_F(ReplicatedMerge, ATombstoneRefusesEvenANewerCopy) {
  ASSERT_TRUE(add_deleted_agent_tombstone(*db_, id_.to_string(), at(500)));
  auto r = copy();
  r.metadata_updated_at = at(900000);
  auto applied = merge(r);
  EXPECT_FALSE(applied.stored || applied.created);
  auto loaded = load_agent(*db_, id_.to_string());
  ASSERT_TRUE(loaded);
  EXPECT_FALSE(*loaded);
}

TEST_F(ReplicatedMerge, ANewRowTakesTheCopyOnceAndTheSameCopyAgainChangesNothing) {
  auto r = copy();
  r.runtime_updated_at = at(9000);  // neither the runtime time nor the creation time counts
  r.transcript.push_back({Uuid::v4(), at(2500), R"({"type":"result"})"});
  auto first = merge(r);
  EXPECT_TRUE(first.created && first.stored);
  const auto stored = row();
  EXPECT_EQ(stored.workspace_dir, "/ws/copy");
  EXPECT_FALSE(stored.session_id);
  EXPECT_EQ(stored.updated_at, at(2500));
  EXPECT_EQ(record().transcript.size(), 2u);

  auto second = merge(r);
  EXPECT_FALSE(second.created);
  EXPECT_TRUE(second.stored);
  EXPECT_EQ(row(), stored);
  EXPECT_EQ(record().transcript.size(), 2u);
}

TEST_F(ReplicatedMerge, EachSectionMovesOnlyForward) {
  merge(copy());
  const auto before = row();

  // Newer conversation and runtime sections without values clear them; the update time stays.
  auto cleared = copy();
  cleared.conversation_id.reset();
  cleared.conversation_updated_at = at(3000);
  cleared.runtime_node_id.reset();
  cleared.runtime_updated_at = at(3000);
  merge(cleared);
  auto now = record();
  EXPECT_FALSE(now.conversation_id);
  EXPECT_FALSE(now.runtime_node_id);
  EXPECT_EQ(now.conversation_updated_at, at(3000));
  EXPECT_EQ(row().updated_at, before.updated_at);

  // An older copy changes nothing.
  auto older = copy();
  older.title = "old";
  older.metadata_updated_at = at(1999);
  older.conversation_id = "conv-old";
  merge(older);
  EXPECT_EQ(row().title, "copy");
  EXPECT_FALSE(record().conversation_id);

  // Attachments: the epoch stamp of the new row is replaced by a later one, not by an equal one.
  auto attached = copy();
  attached.attachments = {AgentAttachment{}};
  attached.attachments_updated_at = Timestamp();
  merge(attached);
  EXPECT_TRUE(record().attachments.empty());
  attached.attachments_updated_at = at(1);
  merge(attached);
  EXPECT_EQ(record().attachments.size(), 1u);

  // Equal metadata times: a different workspace kind is taken with this node's folder, the
  // rest of the section is not.
  auto tie = copy();
  tie.title = "renamed elsewhere";
  tie.workspace_kind = AgentWorkspaceKind::Common;
  merge(tie, "/ws/common");
  EXPECT_EQ(row().workspace_kind, AgentWorkspaceKind::Common);
  EXPECT_EQ(row().workspace_dir, "/ws/common");
  EXPECT_EQ(row().title, "copy");
  merge(tie, "/ws/other");
  EXPECT_EQ(row().workspace_dir, "/ws/common") << "the same kind keeps the folder";
}

// The layout slot is metadata: a newer copy moves it (and clears it when it has none), an
// older one leaves it.
TEST_F(ReplicatedMerge, TheLayoutSlotTravelsWithTheMetadata) {
  const Uuid slot = Uuid::v4();
  auto r = copy();
  r.layout_slot = slot;
  merge(r);
  EXPECT_EQ(record().layout_slot, slot);
  auto older = copy();
  older.metadata_updated_at = at(1999);
  merge(older);
  EXPECT_EQ(row().layout_slot, slot.to_string());
  auto newer = copy();
  newer.metadata_updated_at = at(2001);
  merge(newer);
  EXPECT_FALSE(record().layout_slot);
}

TEST_F(ReplicatedMerge, LinksAreFilledOnceAndNeverReplaced) {
  auto r = copy();
  r.team = AgentTeamLink{.lead_agent_id = Uuid::v4(), .name = "crew"};
  merge(r);
  const ClientIdentity owner{.user = "amy"};
  const Uuid project = Uuid::v4();
  auto newer = copy();
  newer.metadata_updated_at = at(5000);
  newer.owner = owner;
  newer.factory_project_id = project;
  newer.team = AgentTeamLink{.lead_agent_id = Uuid::v4(), .name = "other crew"};
  merge(newer);
  auto got = record();
  EXPECT_EQ(got.owner, owner);
  EXPECT_EQ(got.factory_project_id, project);
  ASSERT_TRUE(got.team);
  EXPECT_EQ(got.team->name, "crew");

  auto later = copy();
  later.metadata_updated_at = at(6000);
  later.owner = ClientIdentity{.user = "bob"};
  merge(later);  // carries no team and no factory project: the stored ones stay
  got = record();
  EXPECT_EQ(got.owner, owner);
  EXPECT_EQ(got.factory_project_id, project);
  EXPECT_EQ(got.team->name, "crew");
}

TEST_F(ReplicatedMerge, TheRuntimeNodeIsRecordedOncePerNodeAndRecordsListNewestFirst) {
  merge(copy());
  const auto node = Uuid::v4().to_string();
  const auto updated = row().updated_at;
  EXPECT_TRUE(*set_agent_runtime_node(*db_, id_.to_string(), node, at(20000)));
  EXPECT_FALSE(*set_agent_runtime_node(*db_, id_.to_string(), node, at(30000)));
  EXPECT_EQ(record().runtime_updated_at, at(20000));
  EXPECT_EQ(row().updated_at, updated);
  EXPECT_FALSE(*set_agent_runtime_node(*db_, Uuid::v4().to_string(), node, at(1)));

  auto newer = copy();
  newer.id = Uuid::v4();
  newer.metadata_updated_at = at(7000);
  merge(newer);
  auto all = load_all_agent_records(*db_);
  ASSERT_TRUE(all) << all.error().to_string();
  ASSERT_EQ(all->size(), 2u);
  EXPECT_EQ((*all)[0].id, newer.id);
  EXPECT_EQ((*all)[1].id, id_);
  EXPECT_EQ((*all)[1].transcript.size(), 1u);
}

// A local write of the conversation wins a tie with the stored time and is dropped when older;
// a clear follows the same rule; an unknown agent is an error.
TEST_F(ReplicatedMerge, ALocalConversationWriteIsDroppedOnlyWhenOlderThanTheStoredOne) {
  merge(copy());  // conversation "conv-1" at 2000
  const auto id = id_.to_string();
  struct Case {
    const char* name;
    std::optional<std::string> write;  // none: a clear
    std::int64_t at;
    std::optional<std::string> expected;
    std::int64_t expected_at;
  };
  const Case cases[] = {
      {"older set is dropped", "older", 1999, "conv-1", 2000},
      {"tie wins", "tie", 2000, "tie", 2000},
      {"older clear is dropped", std::nullopt, 1500, "tie", 2000},
      {"later clear", std::nullopt, 3000, std::nullopt, 3000},
      {"later set", "later", 4000, "later", 4000},
  };
  for (const auto& c : cases) {
    auto r = c.write ? set_agent_conversation_id(*db_, id, *c.write, at(c.at)) : clear_agent_conversation_id(*db_, id, at(c.at));
    ASSERT_TRUE(r) << c.name << ": " << r.error().to_string();
    const auto got = record();
    EXPECT_EQ(got.conversation_id, c.expected) << c.name;
    EXPECT_EQ(got.conversation_updated_at, at(c.expected_at)) << c.name;
  }
  // An id without a row fails with the store's no-rows error.
  const std::string missing = Uuid::v4().to_string();
  for (auto r : {set_agent_conversation_id(*db_, missing, "x", at(1)), clear_agent_conversation_id(*db_, missing, at(1))}) {
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().to_string(), "Query returned no rows");
  }
}

// The transcript is stored in the row's transaction: a line that cannot be stored leaves no
// trace of the copy, and the row is readable whole after a good copy.
TEST_F(ReplicatedMerge, ACopyWhoseLineCannotBeStoredLeavesNothing) {
  testing::RawDb(dir_.file("store.sqlite3"))
      .exec("CREATE TRIGGER refuse_line BEFORE INSERT ON agent_transcript WHEN NEW.line LIKE '%refused%'"
            " BEGIN SELECT RAISE(ABORT, 'refused line'); END");
  auto r = copy();
  r.transcript.push_back({Uuid::v4(), at(1600), R"({"type":"refused"})"});
  EXPECT_FALSE(merge_replicated_agent(*db_, r, "/ws/copy"));
  auto loaded = load_agent(*db_, id_.to_string());
  ASSERT_TRUE(loaded);
  EXPECT_FALSE(*loaded);
  r.transcript.pop_back();
  EXPECT_TRUE(merge(r).created);
  EXPECT_EQ(record().transcript.size(), 1u);
}

}  // namespace
}  // namespace wendro::db
