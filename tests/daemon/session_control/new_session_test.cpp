// New session requests up to the point of creation: the refusals, the layout slot lookup, the
// setup line and the reason a run-as terminal gives when it ends at once.

#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/use_future.hpp>

#include <thread>

#include "daemon/session/terminal/command_resolution.hpp"
#include "daemon/session_control/kill.hpp"
#include "daemon/server/ws/outbound/scheduler.hpp"
#include "daemon/session_control/new_session.hpp"
#include "fixture.hpp"
#include "protocol/rec/rec.hpp"
#include "protocol/server_message/sessions.hpp"
#include "tests/support/eventually.hpp"
#include "tests/util/platform/temp_dir.hpp"
#include "util/json/parser.hpp"

namespace wendro::daemon::session_control {
namespace {

namespace asio = boost::asio;

// A project whose workspace holds two layouts, the slot to find nested in the second.
db::ProjectRow project_with_slots(const Uuid& project_id, const Uuid& setup_slot, const Uuid& plain_slot) {
  // Builds a tree of a single command slot. The slots made here differ in just their id and their
  // setup step, and std::nullopt means the slot has no setup step.
  auto leaf = [](const Uuid& id, std::optional<std::string> setup) {
    return LayoutNode{LayoutNode::Leaf{LayoutSlot{.id = id, .name = "slot", .kind = SlotKind::Command, .setup = setup}}};
  };
  ProjectWorkspace workspace;
  workspace.layouts.push_back(WorkspaceLayout{.id = Uuid::v4(), .name = "one", .tree = leaf(plain_slot, std::nullopt)});
  // The slot with a setup step is the second child of a split in the second layout, so a lookup
  // has to get past the first layout and descend into the split. The spaces around the step test
  // where trimming happens. A shell prints inst''alled as "installed", so that word in a
  // terminal's output shows that the step ran and was not just echoed as typed.
  LayoutNode split{LayoutNode::Split{.direction = LayoutSplitDirection::Vertical, .ratio = 0.5f,
                                     .children = {leaf(Uuid::v4(), std::nullopt), leaf(setup_slot, "  echo inst''alled ")}}};
  workspace.layouts.push_back(WorkspaceLayout{.id = Uuid::v4(), .name = "two", .tree = split});
  db::ProjectRow row;
  row.id = project_id.to_string();
  // Tests that start a session under this project clear this list first, so that the session does
  // not depend on an account called builder on the machine.
  row.run_as_users = {{"*", "builder"}};
  // The row carries the workspace as JSON text, so find_layout_slot has to parse it back before it
  // can search.
  row.workspace_json = rec::to_json(workspace);
  return row;
}

// Runs the session control coroutines against a real manager, with one thread for blocking work
// and one for the sessions' own tasks. Tests change project_ or services_ before a request to set
// up their case.
class NewSession : public ::testing::Test, protected testing::ManagerFixture {
 protected:
  // The sessions' loop stops first: a pass of a terminal's containment may still be running on
  // the pool, and its answer must find the loop it goes back to (queued, never run).
  ~NewSession() override {
    // join() alone waits until a pool has no outstanding work, so stop() has to come first here.
    // The blocking pool is joined without a stop, which lets its queued work finish while
    // session_loop_ still exists to take the answers.
    session_loop_.stop();
    session_loop_.join();
    blocking_.join();
  }
  // Runs one coroutine to its end on a loop of its own, on the test's thread. io.run() returns
  // once the coroutine has finished, so done.get() does not wait; it yields the replies as JSON
  // texts or rethrows what the coroutine threw.
  template <class Task>
  std::vector<std::string> run_task(Task task) {
    asio::io_context io;
    auto done = asio::co_spawn(io, std::move(task), asio::use_future);
    io.run();
    return testing::texts(done.get());
  }
  std::vector<std::string> run(client_message::NewSession request) {
    return run_task(new_session(services_, std::move(request)));
  }
  asio::thread_pool blocking_{1};
  // The sessions' own tasks (their exit watch) run on a loop that outlives each request, as the
  // daemon's main loop does; a request's loop ends with its replies.
  asio::thread_pool session_loop_{1};
  // Members are initialised in the order they are declared: the ids have to come before project_,
  // which is built from them, and both pools before services_, which takes a pointer to one and
  // the executor of the other.
  Uuid project_id_ = Uuid::v4(), setup_slot_ = Uuid::v4(), plain_slot_ = Uuid::v4();
  db::ProjectRow project_ = project_with_slots(project_id_, setup_slot_, plain_slot_);
  ControlServices services_{.sessions = manager,
                            .blocking = &blocking_,
                            .session_loop = session_loop_.get_executor(),
                            .find_project = [this](const Uuid& id) -> std::optional<db::ProjectRow> {
                              // The lambda reads project_ when it is called, not when services_ is
                              // built, so a test may still edit the project after the fixture is
                              // constructed.
                              if (id == project_id_) return project_;
                              return std::nullopt;
                            }};
};

// Each refused request must give exactly one error reply. The session count is checked once at the
// end, after every request, so a session left behind by one of them would show there.
TEST_F(NewSession, RefusalsComeBeforeAnySessionExists) {
  const auto unknown = Uuid::v4(), node = Uuid::v4();
  auto assigned = project_;
  // A copy of the project that is assigned to a node. It is used after the table, where the
  // request itself names no node.
  assigned.node_id = Uuid::v4().to_string();
  struct Case {
    const char* what;
    client_message::NewSession request;
    std::string message;
  };
  const Case cases[] = {
      {"unknown project", {.project_id = unknown}, "project " + unknown.to_string() + " not found"},
      {"a node named outside a cluster", {.node_id = node}, "node_id targeting requires cluster mode"},
      {"a setup step without a command", {.project_id = project_id_, .layout_slot = setup_slot_},
       "a layout slot with a setup step needs a command to run after it"},
      {"a setup step with arguments",
       {.arguments = std::vector<std::string>{"-x"}, .command = "make", .project_id = project_id_, .layout_slot = setup_slot_},
       "a layout slot with a setup step takes its command as one command line, not arguments"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(run(c.request), std::vector<std::string>{R"({"type":"error","message":")" + c.message + R"("})"});
  }
  // From here on the lookup returns the assigned project for whatever id is asked. The request has
  // no node_id, yet it gets the same refusal as one that names a node, because the project's own
  // assignment counts as targeting too.
  services_.find_project = [&](const Uuid&) -> std::optional<db::ProjectRow> { return assigned; };
  EXPECT_EQ(run({.project_id = project_id_}),
            std::vector<std::string>{R"({"type":"error","message":"node_id targeting requires cluster mode"})"});
  EXPECT_EQ(manager->session_count(), 0u);
}

TEST_F(NewSession, ASetupStepRunsBeforeTheCommandAndTheKillEndsTheSession) {
  platform::testing::TempDir dir;
  services_.audit = audit::AuditLog::open(dir / "audit.log");
  project_.run_as_users.clear();  // the daemon's own account
  // The slot's setup step and this command are trimmed and chained, so "  echo inst''alled " and "
  // cat " become "echo inst''alled && cat". The tag is there to be found again in the reply.
  auto created = run({.working_dir = dir.path().string(),
                      .command = " cat ",
                      .project_id = project_id_,
                      .tags = {"build"},
                      .layout_slot = setup_slot_});
  ASSERT_EQ(created.size(), 1u);
  ASSERT_TRUE(created[0].starts_with(R"({"type":"session_created")")) << created[0];
  EXPECT_NE(created[0].find(R"("tags":["build"])"), std::string::npos) << created[0];
  auto doc = json::parse(created[0]);
  ASSERT_TRUE(doc);
  // The session's id is known from the reply alone; the lookup, the kill and the audit checks
  // below all use it.
  const auto id = *Uuid::parse(doc->find("session")->find("id")->as_string());
  auto session = manager->find_session(id);
  ASSERT_TRUE(session);
  // The setup step's output, then `cat` waits for input.
  std::string output;
  // Polls for up to 20 seconds, since the shell runs on its own time. The output is rebuilt from
  // the start on each try, so no chunk is counted twice, and the chunks are joined before the
  // search because a chunk may end in the middle of the word.
  EXPECT_TRUE(test_support::eventually(
      [&] {
        output.clear();
        for (const auto& chunk : testing::published(*session)) output += chunk;
        return output.find("installed") != std::string::npos;
      },
      std::chrono::seconds(20), "the setup step's output", [&] { return output; }));
  // The command after && is waiting for input, so the session has not ended by itself and the kill
  // below has something to end.
  EXPECT_TRUE(manager->session_is_live(id));

  EXPECT_EQ(run_task(kill_session(services_, id)),
            std::vector<std::string>{R"({"type":"session_killed","session_id":")" + id.to_string() + R"("})"});
  // The manager must have dropped the session by the time the kill has replied, not at some later
  // point.
  EXPECT_FALSE(manager->find_session(id));
  // Read after the kill so that both events can be in it. The checks look for substrings and so do
  // not fix the order or the other fields of the entries.
  const std::string audit = testing::slurp(dir / "audit.log");
  EXPECT_NE(audit.find(R"("session_created")"), std::string::npos) << audit;
  EXPECT_NE(audit.find(R"("session_killed")"), std::string::npos) << audit;
  EXPECT_NE(audit.find(id.to_string()), std::string::npos) << audit;
}

TEST_F(NewSession, AnOpenedTerminalWithoutACommandRunsTheDefaultShell) {
  platform::testing::TempDir dir;
  auto opened = run_task(open_terminal(services_, {.working_dir = dir.path().string(), .command = "", .args = std::nullopt}));
  ASSERT_EQ(opened.size(), 1u);
  ASSERT_TRUE(opened[0].starts_with(R"({"type":"terminal_opened")")) << opened[0];
  // The expected kind is built from the platform's default shell, so the test does not tie itself
  // to one shell. An empty command is reported as the shell that was chosen, and absent arguments
  // stay null.
  const std::string kind = R"("kind":{"type":"shell","command":")" + session::platform_default_shell() + R"(","args":null})";
  EXPECT_NE(opened[0].find(kind), std::string::npos) << opened[0];
  auto doc = json::parse(opened[0]);
  ASSERT_TRUE(doc);
  const auto id = *Uuid::parse(doc->find("session")->find("id")->as_string());
  ASSERT_TRUE(manager->find_session(id));
  // The same kind has to appear in a later update too, which shows that the session's record holds
  // the resolved shell and not just the first reply.
  EXPECT_NE(to_json(ServerMessage::make(server_message::SessionUpdated{manager->find_session(id)->info()})).find(kind),
            std::string::npos);
  // A shell waits for input and would not end by itself, so the test ends it.
  run_task(kill_session(services_, id));
}

TEST_F(NewSession, LayoutSlotsAreFoundInAnyLayoutAndTheSetupLineIsTrimmed) {
  auto found = find_layout_slot(project_, setup_slot_);
  ASSERT_TRUE(found);
  // The lookup hands back the setup step exactly as stored, outer spaces included; trimming is
  // left to chain_setup_command.
  EXPECT_EQ(found->setup, "  echo inst''alled ");
  EXPECT_TRUE(find_layout_slot(project_, plain_slot_));
  EXPECT_FALSE(find_layout_slot(project_, Uuid::v4()));
  // A project without a workspace and one whose workspace is not valid JSON both count as not
  // having the slot; neither is an error.
  db::ProjectRow bare;
  EXPECT_FALSE(find_layout_slot(bare, setup_slot_));
  bare.workspace_json = "not json";
  EXPECT_FALSE(find_layout_slot(bare, setup_slot_));
  // Whitespace is cut from both ends of each part, line feed included, while the spaces inside
  // stay. With && the command runs only if the setup step succeeds.
  EXPECT_EQ(chain_setup_command(" npm install\n", "  npm run dev "), "npm install && npm run dev");
}

TEST_F(NewSession, TheRunAsReasonIsCutOnCharacterBoundaries) {
  // The wrapper's output becomes the reason once escape sequences and outer whitespace are
  // removed. If nothing is left, as in the first two checks, a fixed sentence stands in so that
  // the reason is not blank.
  EXPECT_EQ(run_as_failure_reason(""), "the run-as wrapper exited immediately");
  EXPECT_EQ(run_as_failure_reason("\x1b[31m  \x1b[0m\r\n"), "the run-as wrapper exited immediately");
  EXPECT_EQ(run_as_failure_reason("\x1b[1msu: user builder does not exist\x1b[0m\r\n"), "su: user builder does not exist");

  // H and T mark the first and last byte, so the check also shows that both ends of a long text
  // survive.
  std::string plain(5000, 'a');
  plain.replace(0, 1, "H");
  plain.replace(4999, 1, "T");
  auto cut = run_as_failure_reason(plain);
  // The first 512 and the last 1536 bytes are kept, with an ellipsis on a line of its own between
  // them. Of 5000 bytes the 2952 in the middle are dropped.
  EXPECT_EQ(cut, plain.substr(0, 512) + "\n\u2026\n" + plain.substr(5000 - 1536));

  // "é" (two bytes) across both cut points: the head stops before it, the tail starts after it.
  std::string wide = std::string(511, 'x') + "\xC3\xA9" + std::string(3000, 'y') + "\xC3\xA9" + std::string(1535, 'z');
  // The text is 5050 bytes long. The head's cut at 512 falls inside the first é (bytes 511 and
  // 512) and moves back to 511. The tail would start at 5050 - 1536 = 3514, the second byte of the
  // other é, and moves on to 3515, which leaves 1535 bytes.
  auto wide_cut = run_as_failure_reason(wide);
  EXPECT_EQ(wide_cut, std::string(511, 'x') + "\n\u2026\n" + std::string(1535, 'z'));
}

// Served off the loop: a created session is told on the broadcast every connection follows
// (this one too); a connection the broadcast does not reach, and every refusal, hear directly.
TEST_F(NewSession, TheCreatedReplyGoesOnTheBroadcastAndTheRestToTheClient) {
  platform::testing::TempDir dir;
  project_.run_as_users.clear();
  std::vector<Uuid> broadcast;
  // Stands in for the broadcast to the connections: it records the id of each session announced.
  services_.session_created = [&](const SessionInfo& info) { broadcast.push_back(info.id); };
  auto channel = std::make_shared<server::WriterChannel>();
  server::ClientOutbound out(channel);
  // Empties the client's channel and returns the type of each message found, in order. Draining it
  // fully means that the next case starts with an empty channel.
  auto direct = [&] {
    std::vector<std::string> kinds;
    while (auto item = channel->try_pop()) {
      auto doc = json::parse(std::get<server::WriterItem::Text>(item->v).text);
      kinds.push_back(doc ? doc->find("type")->as_string() : "?");
    }
    return kinds;
  };
  // Runs one request to its end. The flag hears says whether the broadcast reaches the requesting
  // connection, and so whether a created session needs a direct reply as well.
  auto serve = [&](client_message::NewSession request, bool hears) {
    asio::io_context io;
    auto done = asio::co_spawn(io, run_new_session_offloop(services_, std::move(request), out, hears), asio::use_future);
    io.run();
    return done.get();
  };
  struct Case {
    const char* what;
    client_message::NewSession request;
    bool hears;
    std::size_t broadcasts;
    std::vector<std::string> direct;
  };
  // A refusal goes to the client even when the broadcast reaches it, and nothing is broadcast. A
  // created session is broadcast once in both other cases; the direct reply is added just where
  // the client would otherwise not hear of it.
  const Case cases[] = {
      {"a refusal", {.node_id = Uuid::v4()}, true, 0, {"error"}},
      {"a client the broadcast reaches", {.working_dir = dir.path().string(), .command = "cat", .project_id = project_id_}, true, 1, {}},
      {"a session credential", {.working_dir = dir.path().string(), .command = "cat", .project_id = project_id_}, false, 1, {"session_created"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    broadcast.clear();
    // A refused request returns true as well, so the result does not tell whether a session was
    // created.
    ASSERT_TRUE(serve(c.request, c.hears));
    EXPECT_EQ(broadcast.size(), c.broadcasts);
    EXPECT_EQ(direct(), c.direct);
    // The broadcast ids are used for the clean-up because the second case sends no direct reply to
    // take an id from.
    for (const auto& id : broadcast) run_task(kill_session(services_, id));
  }
}

}  // namespace
}  // namespace wendro::daemon::session_control
