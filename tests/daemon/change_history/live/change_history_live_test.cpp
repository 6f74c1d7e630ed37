// A real daemon answers the change-history requests over the WebSocket: the list with its
// kind filter and limit, an entry in detail with its secrets masked, the refusal of an
// explicit node on a node that runs alone, and a table of restores (each answered
// `change_restored`, the successful ones recorded as "restored" entries).

#include <gtest/gtest.h>

#include <fstream>

#include "daemon/db/engine/database.hpp"
#include "daemon/db/general/record_tables.hpp"
#include "daemon/db/projects/history_rows.hpp"
#include "daemon/db/projects/projects.hpp"
#include "daemon/db/ssh/ssh_connections.hpp"
#include "protocol/agent/workspace.hpp"
#include "protocol/project/project.hpp"
#include "protocol/rec/rec.hpp"
#include "protocol/ssh/ssh_connection.hpp"
#include "tests/daemon/startup/client_session/ws_client.hpp"
#include "tests/daemon/startup/daemon_process.hpp"
#include "util/history/config_history.hpp"
#include "util/json/parser.hpp"
#include "util/json/writer.hpp"

namespace wendro::daemon::process_test {
namespace {

using testing::WsClient;

// SetUp sends this and waits for the answer before a test asks for anything, so each request in
// these tests runs on an authenticated session.
const std::string kAuth = R"({"type":"auth","token":")" + kToken + R"(","client_name":"history test"})";

// A missing reply does not fail here: nullopt becomes a default Value, which passes the check, so
// the caller's assertions on the content have to notice it. Text that does not parse does fail,
// with that text printed.
json::Value parsed(const std::optional<std::string>& text) {
  auto v = text ? json::parse(*text) : std::expected<json::Value, json::SyntaxError>(json::Value());
  EXPECT_TRUE(v) << text.value_or("none");
  return v.value_or(json::Value());
}

// Follows the keys one level at a time and turns each way of not finding text into a marker, so a
// comparison fails with a readable reason instead of through a null pointer. The markers are also
// expected values: {"detail", "after"} gives "<null>" when the field is present but JSON null.
std::string text_at(const json::Value& v, std::initializer_list<std::string_view> path) {
  const json::Value* at = &v;
  for (auto key : path) {
    at = at->find(key);
    if (!at) return "<missing>";
  }
  return at->is_string() ? at->as_string() : (at->is_null() ? "<null>" : "<not text>");
}

// Works on the daemon from two sides: rows are written straight into its database file through
// store_, and are then listed, shown and restored through the WebSocket client. What a restore
// stored is read back through store_ again.
class ChangeHistoryLive : public DaemonProcess {
 protected:
  void SetUp() override {
    DaemonProcess::SetUp();
    start(0);
    // The daemon has to be up before its database is opened from here and before the client
    // connects. The assertion prints its stderr, so a failed start explains itself.
    ASSERT_TRUE(wait_for_log(0, "listening")) << slurp(stderr_of(0));
    auto store = db::open_database(data_dir() / "data.sqlite3");
    ASSERT_TRUE(store) << store.error().to_string();
    store_ = *store;
    client_ = std::make_unique<WsClient>(port_);
    ASSERT_TRUE(client_->connected());
    client_->send_text(kAuth);
    ASSERT_TRUE(client_->next_of_type("auth_result"));
  }

  // Records a change the way an edit of the object does, `at` ms after an hour ago (older
  // entries would go at the next insert: the history keeps 180 days).
  std::string record(ChangeKind kind, ChangeAction action, std::string target, std::optional<std::string> before,
                     std::int64_t at) {
    // The target serves as both id and name, which leaves one string to compare. A larger `at`
    // makes a newer entry, and a nullopt `before` makes an entry that has no earlier state to go
    // back to.
    db::ChangeEntryRow row{.id = Uuid::v4().to_string(), .at = hour_ago_ + at, .kind = kind, .action = action,
                           .target_id = target, .target_name = target, .actor = "settings", .summary = "edited",
                           .before = std::move(before)};
    // EXPECT rather than ASSERT: the fatal form returns without a value, which a function
    // returning a string does not allow.
    EXPECT_TRUE(db::record_change(*store_, row));
    return row.id;
  }
  // The reply is picked by its type alone, not by a request id, so requests are sent one at a time
  // and each is answered before the next.
  json::Value ask(const std::string& request, std::string_view reply_type) {
    client_->send_text(request);
    return parsed(client_->next_of_type(reply_type));
  }
  // `extra` is pasted in after a comma, so it must hold at least one JSON member, such as
  // "limit":10. A reply without an entries array gives an empty list, which then fails the
  // caller's comparison.
  std::vector<std::string> listed_ids(const std::string& extra) {
    auto reply = ask(R"({"type":"list_change_history",)" + extra + "}", "change_history");
    std::vector<std::string> ids;
    if (const auto* entries = reply.find("entries"); entries && entries->is_array())
      for (const auto& e : entries->as_array()) ids.push_back(text_at(e, {"id"}));
    return ids;
  }

  db::DatabaseHandle store_;
  std::unique_ptr<WsClient> client_;
  // Milliseconds since the epoch, less 3,600,000 for one hour. It is fixed once per fixture, so
  // the small offsets given to record() alone decide the order of the rows.
  const std::int64_t hour_ago_ =
      std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch()).count() -
      3'600'000;
};

TEST_F(ChangeHistoryLive, ListsFiltersAndShowsEntries) {
  const std::string older = record(ChangeKind::Project, ChangeAction::Updated, "p", std::string("{}"), 1);
  const std::string team = record(ChangeKind::Team, ChangeAction::Updated, "t", std::string("{}"), 2);
  // The sealed password is a recognisable string, so that the detail reply can be searched for it
  // further down.
  SshConnectionRecord box{.id = Uuid::v4(), .name = "Box", .host = "h", .port = 22, .username = "u",
                          .auth_method = "password", .password_enc = "sealed-bytes"};
  const std::string ssh =
      record(ChangeKind::SshConnection, ChangeAction::Updated, "box", rec::to_json(box), 3);
  // A version of the daemon's configuration, sealed under the daemon's own history key.
  auto write = [](const fs::path& p, std::string_view text) -> Result<void> {
    std::ofstream(p, std::ios::binary) << text;
    return {};
  };
  auto key = history::load_or_create_history_key(history::history_key_path(data_dir()), write);
  ASSERT_TRUE(key) << key.error().to_string();
  const std::string text = slurp(config_);
  // The time is hour_ago_ plus 7,200,000 ms, which is 3,600,000 ms past the moment the fixture was
  // made. That puts this version ahead of whatever is recorded while the test runs.
  ASSERT_TRUE(history::record_config_version(config_, text, text,
                                             {.actor = "self_update", .reason = "before update to 9.9.9",
                                              .action = history::VersionAction::pre_update},
                                             *key, hour_ago_ + 2 * 3'600'000, write));
  auto versions = history::list_config_versions_for(config_);
  ASSERT_FALSE(versions.empty());
  const std::string version = versions[0].meta.id;

  // Newest first: the configuration version (an hour ahead) before the stored rows (an hour ago).
  auto all = listed_ids(R"("limit":100)");
  // A lower bound, not an exact count: one version and three rows are certain, and other entries
  // may lie between them. It also keeps end() - 3 below inside the vector.
  ASSERT_GE(all.size(), 4u);
  EXPECT_EQ(all[0], version);
  // The offsets 3, 2 and 1 given to record() come back in reverse, as ssh, team, older.
  EXPECT_EQ(std::vector<std::string>(all.end() - 3, all.end()), (std::vector<std::string>{ssh, team, older}));

  // The last row shows what a limit of 0 means: at least four entries exist and exactly one, the
  // newest, is expected, so 0 acts as 1. The kind rows expect one id each, since one stored row of
  // each of those kinds was recorded.
  struct ListCase {
    std::string extra;
    std::vector<std::string> ids;
  } lists[] = {
      {R"("kind":"team","limit":10)", {team}},
      {R"("kind":"project","limit":10)", {older}},
      {R"("kind":"ssh_connection","limit":0)", {ssh}},
      {R"("limit":0)", {version}},
  };
  for (const auto& c : lists) EXPECT_EQ(listed_ids(c.extra), c.ids) << c.extra;

  // A daemon that runs alone has no other node to ask, so the field is expected as an empty array
  // and not left out.
  auto whole = ask(R"({"type":"list_change_history","limit":1})", "change_history");
  EXPECT_EQ(json::to_compact(*whole.find("unreachable_nodes")), "[]");

  // The stored record's secret is shown as a marker, never as stored.
  auto detail = ask(R"({"type":"get_change_entry","id":")" + ssh + R"("})", "change_entry_detail");
  // `before` is itself JSON text, printed with a space after the colon, and the pattern depends on
  // that space. The closing part of the marker is not matched, as it varies with the secret.
  const std::string before = text_at(detail, {"detail", "before"});
  EXPECT_NE(before.find(R"("password_enc": "<encrypted secret, fp )"), std::string::npos) << before;
  // The marker alone would not prove the masking: the stored value must also be absent from the
  // whole text.
  EXPECT_EQ(before.find("sealed-bytes"), std::string::npos) << before;
  EXPECT_EQ(text_at(detail, {"detail", "after"}), "<null>");
  EXPECT_EQ(text_at(detail, {"detail", "entry", "kind"}), "ssh_connection");

  // The newest configuration version is compared with the file as it is now.
  auto config_detail = ask(R"({"type":"get_change_entry","id":")" + version + R"("})", "change_entry_detail");
  EXPECT_EQ(text_at(config_detail, {"detail", "entry", "action"}), "pre_update");
  // Ordinary settings stay readable, here the port this daemon was started on, while the next
  // check wants the secret in the current file masked.
  EXPECT_NE(text_at(config_detail, {"detail", "before"}).find("port = " + std::to_string(port_)), std::string::npos);
  EXPECT_NE(text_at(config_detail, {"detail", "after"}).find("<encrypted secret"), std::string::npos)
      << text_at(config_detail, {"detail", "after"});

  const std::string unknown = Uuid::v4().to_string();
  const std::string other_node = Uuid::v4().to_string();
  // Each of these is answered by a message of type "error", a restore with a node_id included.
  // "not-a-node" is no UUID and still gets the routing refusal, so a daemon outside a cluster
  // refuses any explicit node without complaining about its form.
  struct ErrorCase {
    std::string request, message;
  } errors[] = {
      {R"({"type":"get_change_entry","id":")" + unknown + R"("})", "change " + unknown + " not found on this node"},
      {R"({"type":"list_change_history","node_id":")" + other_node + R"(","limit":5})",
       "cannot route change history to an explicit node while this daemon is not clustered"},
      {R"({"type":"restore_change","node_id":"not-a-node","id":")" + older + R"("})",
       "cannot route change history to an explicit node while this daemon is not clustered"},
  };
  for (const auto& c : errors) EXPECT_EQ(text_at(ask(c.request, "error"), {"message"}), c.message) << c.request;
}

TEST_F(ChangeHistoryLive, RestoresPutBackWhatTheEntryRecorded) {
  // Alpha is never stored as a project. It exists only as the `before` of a history row, so
  // finding it afterwards proves that the restore wrote it.
  Project alpha{.id = Uuid::v4(), .name = "Alpha", .working_dir = root_.string()};
  const Uuid node = Uuid::v4();
  // "Shared" is held by a live workspace again; "Solo" only by a removed one.
  AgentWorkspaceRecord shared{.id = Uuid::v4(), .name = "Shared", .node_id = node, .dir = "/w/shared"};
  AgentWorkspaceRecord holder{.id = Uuid::v4(), .name = "Shared", .node_id = node, .dir = "/w/other"};
  AgentWorkspaceRecord solo{.id = Uuid::v4(), .name = "Solo", .node_id = node, .dir = "/w/solo"};
  AgentWorkspaceRecord gone{.id = Uuid::v4(), .name = "Solo", .node_id = node, .dir = "/w/gone", .removed = true};
  // Only these two are stored beforehand; `shared` and `solo` exist in the history alone.
  for (const auto* w : {&holder, &gone}) ASSERT_TRUE(db::upsert_agent_workspace(*store_, rec::to_value(*w)));
  SshConnectionRecord box{.id = Uuid::v4(), .name = "Box", .host = "h", .port = 22, .username = "u",
                          .auth_method = "agent"};

  const std::string unknown = Uuid::v4().to_string();
  // The braces are evaluated in order, so all eleven rows are recorded before the first restore is
  // asked for. An empty message means that the refusal is checked but not its wording.
  struct Case {
    std::string id;
    bool ok;
    std::string message;
  } cases[] = {
      {record(ChangeKind::Project, ChangeAction::Updated, alpha.id.to_string(), rec::to_json(alpha), 1), true,
       "Restored project Alpha"},
      {record(ChangeKind::AgentWorkspace, ChangeAction::Deleted, "shared", rec::to_json(shared), 2), false,
       "A workspace named Shared already exists."},
      {record(ChangeKind::AgentWorkspace, ChangeAction::Deleted, "solo", rec::to_json(solo), 3), true,
       "Restored chat workspace Solo"},
      {record(ChangeKind::SshConnection, ChangeAction::Deleted, "box", rec::to_json(box), 4), true,
       "Restored ssh connection Box"},
      {record(ChangeKind::Team, ChangeAction::Deleted, "t", std::string("{}"), 5), false,
       "a team deleted entry cannot be restored"},
      {record(ChangeKind::Node, ChangeAction::Deleted, "n", std::string("{}"), 6), false,
       "a node deleted entry cannot be restored"},
      {record(ChangeKind::Project, ChangeAction::Restored, "p", std::string("{}"), 7), false,
       "a project restored entry cannot be restored"},
      {record(ChangeKind::Task, ChangeAction::PreUpdate, "t", std::string("{}"), 8), false,
       "a task pre_update entry cannot be restored"},
      {record(ChangeKind::Project, ChangeAction::Updated, "p", std::nullopt, 9), false,
       "a project updated entry cannot be restored"},
      {record(ChangeKind::Project, ChangeAction::Updated, "p", std::string("{\"id\":1}"), 10), false, ""},
      {record(ChangeKind::Task, ChangeAction::Updated, "t", std::string("{}"), 11), false,
       "tasks cannot be restored on this node: it runs no task scheduler"},
      {unknown, false, "change " + unknown + " not found on this node"},
  };
  // The restores run in turn on one connection and their effects add up, which the counts after
  // the loop rely on.
  for (const auto& c : cases) {
    auto reply = ask(R"({"type":"restore_change","id":")" + c.id + R"("})", "change_restored");
    EXPECT_EQ(text_at(reply, {"id"}), c.id);
    // Fatal, because the next line dereferences the field.
    ASSERT_TRUE(reply.find("ok"));
    EXPECT_EQ(reply.find("ok")->as_bool(), c.ok) << c.id << " " << text_at(reply, {"message"});
    if (!c.message.empty()) {
      EXPECT_EQ(text_at(reply, {"message"}), c.message);
    }
    // Expected of refusals as well as successes, so the field has to be present in each reply.
    EXPECT_FALSE(reply.find("restart_required")->as_bool());
  }

  // The restored objects are stored again.
  auto projects = db::load_projects(*store_);
  ASSERT_TRUE(projects);
  // Exactly one: the refused project rows must have stored nothing.
  ASSERT_EQ(projects->size(), 1u);
  EXPECT_EQ((*projects)[0].name, "Alpha");
  auto workspaces = db::load_agent_workspaces(*store_);
  ASSERT_TRUE(workspaces);
  // Three are `holder`, `gone` and the restored `solo`. The removed one is counted too, and the
  // refused `shared` must not have been added.
  EXPECT_EQ(workspaces->size(), 3u);
  auto connection = db::load_ssh_connection_record(*store_, box.id.to_string());
  // Two layers are checked: that the query worked, and that it found a row.
  ASSERT_TRUE(connection && *connection);
  EXPECT_EQ((*connection)->name, "Box");

  // Each success is itself an entry, by the actor "restore", and cannot be restored again.
  auto project_changes = db::list_changes(*store_, ChangeKind::Project, 100);
  ASSERT_TRUE(project_changes);
  // record() writes the actor "settings", so this actor marks the entry made by the daemon. One
  // project restore succeeds, which leaves no doubt about which entry is found.
  const auto restored = std::find_if(project_changes->begin(), project_changes->end(),
                                     [](const db::ChangeEntryRow& r) { return r.actor == "restore"; });
  ASSERT_NE(restored, project_changes->end());
  EXPECT_EQ(restored->action, ChangeAction::Restored);
  EXPECT_EQ(restored->target_name, "Alpha");
  EXPECT_EQ(restored->target_id, alpha.id.to_string());
  // The summary names the action and id of the entry that was undone; cases[0] is Alpha's
  // "updated" row.
  EXPECT_EQ(restored->summary, "restored the state before updated " + cases[0].id);
  EXPECT_FALSE(restored->restorable);
}

}  // namespace
}  // namespace wendro::daemon::process_test
