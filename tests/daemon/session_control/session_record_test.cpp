// Renaming a session and setting its (or an agent's) layout slot: the reply forms, what the
// store holds afterwards, and how a store that refuses the write is answered: a rename still
// succeeds, a layout slot fails.

#include <gtest/gtest.h>

#include "daemon/db/agents/agents.hpp"
#include "daemon/db/engine/timed_lock.hpp"
#include "daemon/db/sessions/sessions.hpp"
#include "daemon/session/neighbours.hpp"
#include "daemon/session_control/session_record.hpp"
#include "fixture.hpp"
#include "tests/util/platform/temp_dir.hpp"

namespace wendro::daemon::session_control {
namespace {

// Fixed ids let the expected replies be written out in full. The request id is echoed in each
// layout slot reply, which is how a client matches an answer to its request.
const Uuid kRequest = *Uuid::parse("00000000-0000-4000-8000-0000000000aa");
const Uuid kSlot = *Uuid::parse("00000000-0000-4000-8000-0000000000bb");

// A slot of std::nullopt asks for the session's slot to be cleared.
client_message::SetLayoutSlot session_slot(const Uuid& session, std::optional<Uuid> slot) {
  return {kRequest, LayoutSlotTarget{LayoutSlotTarget::Session{session}}, slot};
}

// The argument is pasted in right after the request id, so it has to be empty or begin with a
// comma, as in ,"error":"...". Empty gives the reply for success.
std::string slot_reply(std::string_view error_json) {
  return R"({"type":"layout_slot_set","request_id":")" + kRequest.to_string() + "\"" + std::string(error_json) + "}";
}

class SessionRecord : public ::testing::Test, protected testing::ManagerFixture {};

// With no store configured, the change to the session in memory is all there is, and both
// operations still succeed.
TEST_F(SessionRecord, WithoutAStoreTheRecordChangesAndUnknownSessionsAreRefused) {
  auto s = add(SessionMode::Pty);
  // Subscribed before the rename, so that its announcement lands in this receiver.
  auto updates = manager->updates().subscribe();

  auto renamed = rename_session(*manager, {s->id(), "  build log "});
  ASSERT_EQ(renamed.size(), 1u);
  // The name is kept as sent, outer spaces included; the reply, the record and the announcement
  // must all agree on it.
  EXPECT_NE(to_json(renamed[0]).find(R"("name":"  build log ")"), std::string::npos) << to_json(renamed[0]);
  EXPECT_EQ(s->info().name, "  build log ");
  // try_recv does not wait, so the announcement must already have been sent when rename_session
  // returns.
  auto announced = updates.try_recv().message;
  ASSERT_TRUE(announced);
  EXPECT_EQ(announced->name, "  build log ");

  // A slot without an error carries no `error` key at all.
  EXPECT_EQ(testing::texts(set_layout_slot(*manager, session_slot(s->id(), kSlot))),
            std::vector<std::string>{slot_reply("")});
  EXPECT_EQ(s->info().layout_slot, kSlot);
  // Clearing gets the same reply as setting, so the record has to be read to tell the two apart.
  EXPECT_EQ(testing::texts(set_layout_slot(*manager, session_slot(s->id(), std::nullopt))),
            std::vector<std::string>{slot_reply("")});
  EXPECT_EQ(s->info().layout_slot, std::nullopt);

  const Uuid other = Uuid::v4();
  // The two operations refuse an unknown session in different forms: a rename gives a general
  // error message, while a slot change puts the error into its own reply type, together with the
  // request id.
  EXPECT_EQ(testing::texts(rename_session(*manager, {other, "x"})),
            std::vector<std::string>{R"({"type":"error","message":"session )" + other.to_string() + R"( not found"})"});
  EXPECT_EQ(testing::texts(set_layout_slot(*manager, session_slot(other, kSlot))),
            std::vector<std::string>{slot_reply(R"(,"error":"could not set the layout slot of session )" +
                                                other.to_string() + ": session " + other.to_string() + " not found\"")});
  // Without a store no agent is known.
  client_message::SetLayoutSlot agent{kRequest, LayoutSlotTarget{LayoutSlotTarget::Agent{other}}, kSlot};
  EXPECT_EQ(testing::texts(set_layout_slot(*manager, agent)),
            std::vector<std::string>{slot_reply(R"(,"error":"agent )" + other.to_string() + R"( not found")")});
}

// A manager backed by a real database in a temporary directory, holding one session that exists
// both in memory and as a row. Tests compare the two after each change.
class StoredRecord : public ::testing::Test {
 protected:
  // The order of these members matters: the store opens inside dir, the manager takes the store,
  // and s is put into the manager. They are destroyed in reverse, so the directory goes last.
  platform::testing::TempDir dir;
  db::DatabaseHandle store = *db::open_database(dir.path() / "data.sqlite3");
  std::shared_ptr<SessionManager> manager = [this] {
    session::SessionSettings settings;
    settings.db = store;
    return std::make_shared<SessionManager>(std::make_shared<SessionCredentialIssuer>("t", "standalone"),
                                            Broadcast<json::Value>("events", 64), settings);
  }();
  // The session is put into the manager and saved as a row under the same id, since the changes
  // under test update an existing row. The row is saved without a name or a slot.
  std::shared_ptr<session::Session> s = [this] {
    session::SessionState state;
    state.info.id = Uuid::v4();
    state.info.mode = SessionMode::Pty;
    auto made = std::make_shared<session::Session>(std::move(state));
    manager->insert_session(made);
    // An EXPECT is used because gtest's fatal ASSERT macros need a function that returns void, and
    // this lambda returns the session.
    EXPECT_TRUE(db::save_session(*store, db::SessionRow{.id = made->id().to_string(), .mode = SessionMode::Pty}, {}));
    return made;
  }();

  // Reads the one session row afresh from the store. If the read fails or gives no row, the check
  // fails and an empty row is returned, so the caller does not access a missing element.
  db::SessionRow row() {
    auto rows = db::load_sessions(*store);
    EXPECT_TRUE(rows && rows->size() == 1u);
    return rows && !rows->empty() ? rows->front() : db::SessionRow{};
  }
  // Makes the store refuse changes to session rows while reads still work, so row() can be used
  // afterwards. The session's row has to be saved before this. The writer lock is released on
  // return, which leaves it free for the operations under test.
  void refuse_session_updates() {
    auto lock = db::acquire_db_lock(store->writer(), std::source_location::current());
    ASSERT_TRUE(lock);
    ASSERT_TRUE((*lock)->exec("CREATE TRIGGER refuse BEFORE UPDATE ON sessions BEGIN SELECT RAISE(ABORT, 'refused'); END"));
  }
};

TEST_F(StoredRecord, TheStoreFollowsTheRecord) {
  ASSERT_EQ(rename_session(*manager, {s->id(), "renamed"}).size(), 1u);
  EXPECT_EQ(row().name, "renamed");
  EXPECT_EQ(testing::texts(set_layout_slot(*manager, session_slot(s->id(), kSlot))),
            std::vector<std::string>{slot_reply("")});
  EXPECT_EQ(row().layout_slot, kSlot.to_string());
  EXPECT_EQ(testing::texts(set_layout_slot(*manager, session_slot(s->id(), std::nullopt))),
            std::vector<std::string>{slot_reply("")});
  // Clearing the slot must empty the column as well; a value left there would differ from the
  // record in memory.
  EXPECT_EQ(row().layout_slot, std::nullopt);

  // An agent's slot is kept in the agent's own record, so this part creates an agent and does not
  // touch the session.
  auto agent = db::create_agent(*store, db::NewAgent{.title = "helper", .workspace_dir = dir.path().string()});
  ASSERT_TRUE(agent) << agent.error().to_string();
  client_message::SetLayoutSlot to_agent{kRequest, LayoutSlotTarget{LayoutSlotTarget::Agent{*Uuid::parse(agent->id)}},
                                         kSlot};
  // The changed agent is handed on (to the clients and the peers) with its new slot.
  std::vector<std::optional<std::string>> announced;
  const auto note = [&](const db::AgentInfoRow& row) { announced.push_back(row.layout_slot); };
  EXPECT_EQ(testing::texts(set_layout_slot(*manager, to_agent, note)), std::vector<std::string>{slot_reply("")});
  // The result has two layers: the outer one tells whether the read worked, the inner one whether
  // the agent exists. Both are checked before the row is used.
  auto reloaded = db::load_agent(*store, agent->id);
  ASSERT_TRUE(reloaded && *reloaded);
  EXPECT_EQ((*reloaded)->layout_slot, kSlot.to_string());
  // Comparing the whole list also shows that the callback ran exactly once.
  EXPECT_EQ(announced, std::vector<std::optional<std::string>>{kSlot.to_string()});
}

TEST_F(StoredRecord, ARefusedWriteFailsTheSlotButNotTheRename) {
  // Installed before both operations, so the rename and the slot change meet the same refusal and
  // the test can compare how each one answers it.
  refuse_session_updates();
  auto updates = manager->updates().subscribe();

  auto renamed = rename_session(*manager, {s->id(), "kept in memory"});
  ASSERT_EQ(renamed.size(), 1u);
  EXPECT_NE(to_json(renamed[0]).find(R"("type":"session_updated")"), std::string::npos) << to_json(renamed[0]);
  // This also takes the rename's announcement out of the receiver. Whatever the later try_recv
  // finds would therefore come from the slot change.
  EXPECT_TRUE(updates.try_recv().message);

  auto slot = testing::texts(set_layout_slot(*manager, session_slot(s->id(), kSlot)));
  ASSERT_EQ(slot.size(), 1u);
  const std::string prefix = R"({"type":"layout_slot_set","request_id":")" + kRequest.to_string() +
                             R"(","error":"could not set the layout slot of session )" + s->id().to_string() + ": ";
  EXPECT_TRUE(slot[0].starts_with(prefix)) << slot[0];
  // The word comes from the trigger's own message, so finding it shows that the store's reason is
  // passed on to the client.
  EXPECT_NE(slot[0].find("refused"), std::string::npos) << slot[0];
  // The in-memory slot stays as set, but nothing is announced.
  EXPECT_EQ(s->info().layout_slot, kSlot);
  EXPECT_FALSE(updates.try_recv().message);
  // The rename was answered as a success, yet the row still has no name: the new name exists in
  // memory alone.
  EXPECT_EQ(row().name, std::nullopt);
}

}  // namespace
}  // namespace wendro::daemon::session_control
