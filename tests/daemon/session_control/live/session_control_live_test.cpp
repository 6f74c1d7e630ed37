// A real daemon on a loopback port, driven over the WebSocket as a client drives it: sessions
// are created, listed, claimed, typed into, resized and killed, input and resizes from a
// connection without the claim are refused, and the daemon leaves the access file a client of
// the same account reads.

#include <sys/stat.h>

#include <algorithm>
#include <fstream>
#include <thread>

#include <gtest/gtest.h>

#include "daemon/db/engine/database.hpp"
#include "daemon/db/sessions/sessions.hpp"
#include "protocol/server_message/binary_frame.hpp"
#include "tests/daemon/startup/client_session/ws_client.hpp"
#include "tests/daemon/startup/daemon_process.hpp"
#include "tests/support/eventually.hpp"
#include "tests/support/process_scan.hpp"
#include "util/json/parser.hpp"

namespace wendro::daemon::process_test {
namespace {

using testing::WsClient;

const std::string kAuth = R"({"type":"auth","token":")" + kToken + R"(","client_name":"control test"})";

// The next text message of the given type, skipping others (named in the test's output when
// the one awaited does not come).
std::optional<std::string> next_of_type(WsClient& c, std::string_view type, std::chrono::milliseconds limit = 30s) {
  const std::string prefix = R"({"type":")" + std::string(type) + R"(")";
  std::string skipped;
  for (auto end = std::chrono::steady_clock::now() + limit; std::chrono::steady_clock::now() < end;) {
    auto text = c.next_text(std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now()));
    if (!text) break;
    if (text->starts_with(prefix)) return text;
    skipped += "\n  " + text->substr(0, 300);
  }
  ADD_FAILURE() << "no " << type << " arrived; skipped:" << skipped;
  return std::nullopt;
}

std::string session_id_of(const std::string& reply) {
  auto doc = json::parse(reply);
  if (!doc) return {};
  const json::Value* session = doc->find("session");
  const json::Value* id = session ? session->find("id") : nullptr;
  return id && id->is_string() ? id->as_string() : std::string();
}

// Processes whose command line names the session (its terminal holder).
int processes_naming(const std::string& session_id) {
  return static_cast<int>(wendro::test_support::processes_naming(session_id).size());
}

class SessionControlLive : public DaemonProcess {
 protected:
  std::unique_ptr<WsClient> authenticated() {
    auto c = std::make_unique<WsClient>(port_);
    EXPECT_TRUE(c->connected());
    c->send_text(kAuth);
    EXPECT_TRUE(next_of_type(*c, "auth_result"));
    EXPECT_TRUE(next_of_type(*c, "session_list"));
    return c;
  }
  // The session's stored output once it holds `text` (the store is written in the background).
  ::testing::AssertionResult stored_output_holds(const std::string& session_id, std::string_view text) {
    std::string all;
    return test_support::eventually(
        [&] {
          auto store = db::open_database(data_dir() / "data.sqlite3");
          if (!store) return false;
          auto rows = db::load_session_output(**store, session_id, -1);
          if (!rows) return false;
          all.clear();
          for (const auto& r : *rows) all += r;
          return all.find(text) != std::string::npos;
        },
        30s, "the stored output to hold " + std::string(text), [&] { return all; });
  }
};

TEST_F(SessionControlLive, ASessionIsCreatedClaimedTypedIntoResizedAndKilled) {
  start(0);
  ASSERT_TRUE(wait_for_log(0, "listening"));
  auto owner = authenticated();

  owner->send_text(R"({"type":"new_session","working_dir":")" + root_.string() +
                   R"(","mode":"pty","command":"/bin/sh"})");
  auto created = next_of_type(*owner, "session_created");
  ASSERT_TRUE(created) << slurp(stderr_of(0));
  const std::string id = session_id_of(*created);
  ASSERT_FALSE(id.empty()) << *created;
  const auto uuid = *Uuid::parse(id);

  owner->send_text(R"({"type":"open_terminal","working_dir":")" + root_.string() + R"(","command":"/bin/sh","args":null})");
  auto opened = next_of_type(*owner, "terminal_opened");
  ASSERT_TRUE(opened);
  EXPECT_NE(opened->find(R"("kind":{"type":"shell","command":"/bin/sh","args":null})"), std::string::npos) << *opened;
  const std::string shell_id = session_id_of(*opened);

  owner->send_text(R"({"type":"list_sessions"})");
  auto listed = next_of_type(*owner, "session_list");
  ASSERT_TRUE(listed);
  EXPECT_NE(listed->find(id), std::string::npos);
  EXPECT_NE(listed->find(shell_id), std::string::npos);

  // A watcher without the claim types and resizes: both refused, nothing reaches the terminal.
  auto watcher = authenticated();
  watcher->send_binary(encode_input_frame(uuid, "echo watcher-typed\n"));
  EXPECT_EQ(next_of_type(*watcher, "error"), R"({"type":"error","message":"session is read-only for this connection"})");
  const std::string resize = R"({"type":"resize_pty","session_id":")" + id +
                             R"(","request_id":"00000000-0000-4000-8000-000000000001","rows":30,"cols":100})";
  watcher->send_text(resize);
  auto refused = next_of_type(*watcher, "pty_resize_result");
  ASSERT_TRUE(refused);
  EXPECT_NE(refused->find(R"("status":"not_owner")"), std::string::npos) << *refused;

  owner->send_text(R"({"type":"claim_session","session_id":")" + id + R"(","reclaim_connection_ids":[],"force":false})");
  auto claimed = next_of_type(*owner, "session_updated");
  ASSERT_TRUE(claimed);
  EXPECT_NE(claimed->find(R"("claimed_by":"control test")"), std::string::npos) << *claimed;

  // Terminal input travels in binary input frames; the JSON form is refused.
  owner->send_text(R"({"type":"send_pty_input","session_id":")" + id + R"(","data":[104,105,10]})");
  EXPECT_EQ(next_of_type(*owner, "error"),
            R"({"type":"error","message":"invalid message: PTY input is sent as a binary input frame"})");
  // The quotes keep the echoed command line from holding the word; the padding makes the
  // session's output worth storing at once.
  owner->send_binary(encode_input_frame(uuid, "echo hel''lo; printf '%070000d\\n' 0\n"));
  EXPECT_TRUE(stored_output_holds(id, "hello"));

  owner->send_text(resize);
  auto applied = next_of_type(*owner, "pty_resize_result");
  ASSERT_TRUE(applied);
  EXPECT_NE(applied->find(R"("status":"applied","cols":100,"rows":30,"message":null)"), std::string::npos) << *applied;

  EXPECT_EQ(processes_naming(id), 1) << "one terminal holder";
  owner->send_text(R"({"type":"kill_session","session_id":")" + id + R"("})");
  EXPECT_EQ(next_of_type(*owner, "session_killed"), R"({"type":"session_killed","session_id":")" + id + R"("})");
  owner->send_text(R"({"type":"list_sessions"})");
  listed = next_of_type(*owner, "session_list");
  ASSERT_TRUE(listed);
  EXPECT_EQ(listed->find(id), std::string::npos) << *listed;
  EXPECT_NE(listed->find(shell_id), std::string::npos);
  EXPECT_TRUE(test_support::eventually([&] { return processes_naming(id) == 0; }, 10s, "the holder to end with the kill"));
}

// Renaming a session and setting its layout slot change the stored row and what a listing
// shows; an unknown session is refused, with the slot's failure in `layout_slot_set`.
TEST_F(SessionControlLive, ASessionIsRenamedAndGivenALayoutSlot) {
  start(0);
  ASSERT_TRUE(wait_for_log(0, "listening"));
  auto c = authenticated();
  c->send_text(R"({"type":"open_terminal","working_dir":")" + root_.string() + R"(","command":"/bin/sh","args":null})");
  auto opened = next_of_type(*c, "terminal_opened");
  ASSERT_TRUE(opened);
  const std::string id = session_id_of(*opened);
  const std::string slot = "00000000-0000-4000-8000-00000000beef", request = "00000000-0000-4000-8000-000000000042";

  c->send_text(R"({"type":"rename_session","session_id":")" + id + R"(","name":"build log"})");
  auto renamed = next_of_type(*c, "session_updated");
  ASSERT_TRUE(renamed);
  EXPECT_NE(renamed->find(R"("name":"build log")"), std::string::npos) << *renamed;
  c->send_text(R"({"type":"set_layout_slot","request_id":")" + request + R"(","target":{"kind":"session","session_id":")" +
               id + R"("},"slot":")" + slot + R"("})");
  EXPECT_EQ(next_of_type(*c, "layout_slot_set"), R"({"type":"layout_slot_set","request_id":")" + request + R"("})");
  c->send_text(R"({"type":"list_sessions"})");
  auto listed = next_of_type(*c, "session_list");
  ASSERT_TRUE(listed);
  EXPECT_NE(listed->find(R"("name":"build log")"), std::string::npos) << *listed;
  EXPECT_NE(listed->find(R"("layout_slot":")" + slot + "\""), std::string::npos) << *listed;
  {
    auto store = db::open_database(data_dir() / "data.sqlite3");
    ASSERT_TRUE(store);
    auto rows = db::load_sessions(**store);
    ASSERT_TRUE(rows);
    auto row = std::find_if(rows->begin(), rows->end(), [&](const db::SessionRow& r) { return r.id == id; });
    ASSERT_NE(row, rows->end());
    EXPECT_EQ(row->name, "build log");
    EXPECT_EQ(row->layout_slot, slot);
  }

  const std::string unknown = "00000000-0000-4000-8000-0000000000ff";
  c->send_text(R"({"type":"rename_session","session_id":")" + unknown + R"(","name":"x"})");
  EXPECT_EQ(next_of_type(*c, "error"), R"({"type":"error","message":"session )" + unknown + R"( not found"})");
  c->send_text(R"({"type":"set_layout_slot","request_id":")" + request + R"(","target":{"kind":"session","session_id":")" +
               unknown + R"("},"slot":null})");
  EXPECT_EQ(next_of_type(*c, "layout_slot_set"),
            R"({"type":"layout_slot_set","request_id":")" + request + R"(","error":"could not set the layout slot of session )" +
                unknown + ": session " + unknown + R"( not found"})");
  c->send_text(R"({"type":"kill_session","session_id":")" + id + R"("})");
  EXPECT_TRUE(next_of_type(*c, "session_killed"));
}

TEST_F(SessionControlLive, TheDaemonWritesItsAccessFileOwnerOnly) {
  start(0);
  ASSERT_TRUE(wait_for_log(0, "listening"));
  const auto file = root_ / "xdg-config" / "wendro" / "local-daemon.toml";
  ASSERT_TRUE(wait_for_text(file, "token"));
  struct stat st{};
  ASSERT_EQ(::stat(file.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  const std::string text = slurp(file);
  EXPECT_TRUE(text.starts_with("# Written by the Wendro daemon so local agents can reach it. Do not share.\nhost = \"127.0.0.1\"\n"))
      << text;
  EXPECT_NE(text.find("\nport = " + std::to_string(port_) + "\ntls = false\ntoken = \"" + kToken + "\"\n"),
            std::string::npos)
      << text;
}

}  // namespace
}  // namespace wendro::daemon::process_test
