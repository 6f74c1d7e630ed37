// A session's own credential over a live daemon: the program inside a session created on
// request finds its signed grant in WENDRO_TOKEN, authenticates with it, may work on its own
// session only, and loses its connection when its session is killed.

#include <fstream>
#include <thread>

#include <gtest/gtest.h>

#include "daemon/auth/gate.hpp"
#include "tests/daemon/startup/client_session/ws_client.hpp"
#include "tests/daemon/startup/daemon_process.hpp"
#include "util/json/parser.hpp"

namespace wendro::daemon::process_test {
namespace {

using wendro::testing::WsClient;
using wendro::testing::WsEvent;

std::string auth_frame(std::string_view token) { return R"({"type":"auth","token":")" + std::string(token) + R"("})"; }

// The error reply that refuses `kind` to a session credential.
std::string error_json(std::string_view kind) {
  return R"({"type":"error","message":")" + std::string(kind) + std::string(kSessionCredentialRefusal) + R"("})";
}

std::string session_id_of(const std::string& reply) {
  auto doc = json::parse(reply);
  const json::Value* session = doc ? doc->find("session") : nullptr;
  const json::Value* id = session ? session->find("id") : nullptr;
  return id && id->is_string() ? id->as_string() : std::string();
}

// Whether the connection ends (a close, or the socket closing) within `limit`.
bool closes_within(WsClient& c, std::chrono::milliseconds limit) {
  for (auto end = std::chrono::steady_clock::now() + limit; std::chrono::steady_clock::now() < end;) {
    auto e = c.next(std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now()));
    if (!e) return false;
    if (e->kind == WsEvent::Kind::closed) return true;
  }
  return false;
}

class SessionCredentialLive : public DaemonProcess {
 protected:
  std::unique_ptr<WsClient> connect(std::string_view token) {
    auto c = std::make_unique<WsClient>(port_);
    EXPECT_TRUE(c->connected());
    c->send_text(auth_frame(token));
    return c;
  }
  // A shell terminal opened by `admin`; with `grant_file`, it first writes its WENDRO_TOKEN there.
  std::string open_terminal(WsClient& admin, const std::optional<fs::path>& grant_file) {
    std::string script = "exec sleep 600";
    if (grant_file)
      script = "printf %s \\\"$WENDRO_TOKEN\\\" > " + grant_file->string() + ".tmp && mv " + grant_file->string() +
               ".tmp " + grant_file->string() + "; " + script;
    admin.send_text(R"({"type":"open_terminal","working_dir":")" + root_.string() +
                    R"(","command":"/bin/sh","args":["-c",")" + script + R"("]})");
    auto opened = admin.next_of_type("terminal_opened");
    return opened ? session_id_of(*opened) : std::string();
  }
};

TEST_F(SessionCredentialLive, AGrantWorksOnItsOwnSessionOnlyAndEndsWithIt) {
  start(0);
  ASSERT_TRUE(wait_for_log(0, "listening"));
  auto admin = connect(kToken);
  ASSERT_TRUE(admin->next_of_type("auth_result"));

  const fs::path grant_file = root_ / "grant";
  const std::string own = open_terminal(*admin, grant_file);
  const std::string other = open_terminal(*admin, std::nullopt);
  ASSERT_FALSE(own.empty()) << slurp(stderr_of(0));
  ASSERT_FALSE(other.empty());
  ASSERT_TRUE(wait_for_text(grant_file, ".")) << "the session's program sees its grant";
  const std::string grant = slurp(grant_file);
  EXPECT_EQ(grant.find(kToken), std::string::npos) << "the admin token never reaches a session";

  auto session = connect(grant);
  auto result = session->next_of_type("auth_result");
  ASSERT_TRUE(result) << slurp(stderr_of(0));
  EXPECT_NE(result->find(R"("success":true)"), std::string::npos) << *result;
  EXPECT_EQ(result->find("cluster_token"), std::string::npos) << "a session credential is not given the cluster token";

  auto history = [](const std::string& id) {
    return R"({"type":"get_session_history","session_id":")" + id +
           R"(","request_id":"00000000-0000-4000-8000-000000000007","limit":10})";
  };
  // Its own session: answered.
  session->send_text(history(own));
  auto answered = session->next_of_type("session_history");
  ASSERT_TRUE(answered);
  EXPECT_NE(answered->find(own), std::string::npos) << *answered;

  struct Refused {
    const char* name;
    std::string frame;
    std::string message;
  };
  const Refused refused[] = {
      {"another session's id", history(other),
       error_json("GetSessionHistory")},
      {"a kind outside the list, on its own session", R"({"type":"kill_session","session_id":")" + own + R"("})",
       error_json("KillSession")},
      {"a kind outside the list", R"({"type":"new_session","working_dir":"/","mode":"pty","command":"/bin/sh"})",
       error_json("NewSession")},
  };
  for (const Refused& r : refused) {
    session->send_text(r.frame);
    EXPECT_EQ(session->next_of_type("error"), r.message) << r.name;
  }
  // The refusals changed nothing: the session the credential tried to kill still runs.
  admin->send_text(R"({"type":"list_sessions"})");
  auto listed = admin->next_of_type("session_list");
  ASSERT_TRUE(listed);
  EXPECT_NE(listed->find(own), std::string::npos);

  // Killing another session leaves the connection open; killing its own ends it.
  admin->send_text(R"({"type":"kill_session","session_id":")" + other + R"("})");
  ASSERT_TRUE(admin->next_of_type("session_killed"));
  session->send_text(R"({"type":"keepalive"})");
  EXPECT_FALSE(closes_within(*session, 1s));
  admin->send_text(R"({"type":"kill_session","session_id":")" + own + R"("})");
  ASSERT_TRUE(admin->next_of_type("session_killed"));
  EXPECT_TRUE(closes_within(*session, 10s));
  EXPECT_TRUE(wait_for_log(0, "ws: closing a session-credential connection - its session ended"));

  // And the grant of an ended session no longer authenticates.
  auto late = connect(grant);
  auto refused_late = late->next_of_type("auth_result");
  ASSERT_TRUE(refused_late);
  EXPECT_NE(refused_late->find(R"("success":false)"), std::string::npos) << *refused_late;
}

// What a grant may start: a slot of a layout the owner saved, exactly as saved, and nothing else.
TEST_F(SessionCredentialLive, AGrantStartsOnlyASavedSlotAsSaved) {
  start(0);
  ASSERT_TRUE(wait_for_log(0, "listening"));
  auto admin = connect(kToken);
  ASSERT_TRUE(admin->next_of_type("auth_result"));
  const fs::path shop = root_ / "shop";
  fs::create_directories(shop / "web");
  admin->send_text(R"({"type":"create_project","name":"shop","working_dir":")" + shop.string() + R"("})");
  auto created = admin->next_of_type("project_created");
  ASSERT_TRUE(created) << slurp(stderr_of(0));
  auto doc = json::parse(*created);
  const std::string project = doc->find("project")->find("id")->as_string();
  const std::string slot = "00000000-0000-4000-8000-0000000000a1";
  admin->send_text(R"({"type":"update_project","project_id":")" + project +
                   R"(","layouts":{"layouts":[{"id":"00000000-0000-4000-8000-0000000000b1","name":"dev",)"
                   R"("tree":{"type":"leaf","slot":{"id":")" + slot + R"(","name":"web","kind":"shell","cwd":"web"}}}]}})");
  ASSERT_TRUE(admin->next_of_type("project_updated")) << slurp(stderr_of(0));

  const fs::path grant_file = root_ / "grant";
  ASSERT_FALSE(open_terminal(*admin, grant_file).empty());
  ASSERT_TRUE(wait_for_text(grant_file, "."));
  auto session = connect(slurp(grant_file));
  ASSERT_TRUE(session->next_of_type("auth_result"));

  auto start_slot = [&](const std::string& folder) {
    return R"({"type":"new_session","working_dir":")" + folder + R"(","mode":"pty","name":"web","project_id":")" +
           project + R"(","layout_slot":")" + slot + R"("})";
  };
  // The saved slot starts. (Where the tests run as root the grant's account is root: the
  // slot runs as the daemon's own account, not through the run-as helper, which refuses root.)
  session->send_text(start_slot((shop / "web").string()));
  std::optional<std::string> answer;
  while (!answer) {
    auto text = session->next_text(30s);
    ASSERT_TRUE(text) << slurp(stderr_of(0));
    if (text->find(R"("type":"session_created")") != std::string::npos || text->find(R"("type":"error")") != std::string::npos)
      answer = text;
  }
  ASSERT_NE(answer->find(R"("type":"session_created")"), std::string::npos) << *answer;
  EXPECT_NE(answer->find(R"("layout_slot":")" + slot), std::string::npos) << *answer;

  session->send_text(start_slot("/"));
  EXPECT_EQ(session->next_of_type("error"),
            R"({"type":"error","message":"NewSession is refused: slot `web` runs `the workspace shell` in )" +
                (shop / "web").string() + R"(, as the user saved it."})");
}

}  // namespace
}  // namespace wendro::daemon::process_test
