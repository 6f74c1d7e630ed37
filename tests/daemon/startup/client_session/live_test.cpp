// A live daemon and a client through the real handshake: the first frames after `auth`, a
// request, bad input with the daemon's memory afterwards, the outside ws client, and a stop
// with a client connected.
#include <signal.h>

#include <cstdio>
#include <fstream>
#include <set>

#include <gtest/gtest.h>

#include "bad_input.hpp"
#include "tests/daemon/startup/daemon_process.hpp"
#include "tests/support/eventually.hpp"
#include "ws_client.hpp"

namespace wendro::daemon::process_test {
namespace {

using testing::WsClient;
using testing::WsEvent;

const std::string kAuth = R"({"type":"auth","token":")" + kToken + R"(","client_name":"live test"})";

// Resident memory of a process, in KiB.
long rss_kib(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/status");
  for (std::string line; std::getline(in, line);) {
    if (line.starts_with("VmRSS:")) return std::stol(line.substr(6));
  }
  return -1;
}

class LiveClientSession : public DaemonProcess {
 protected:
  pid_t serve() {
    // Freed memory goes back at once, so the resident size says what the daemon still holds.
    ::setenv("ASAN_OPTIONS", "quarantine_size_mb=0:allocator_release_to_os_interval_ms=0:detect_leaks=0", 1);
    pid_t pid = start(0);
    EXPECT_TRUE(wait_for_log(0, "listening"));
    return pid;
  }
  // Authenticates and reads the initial pushes.
  std::unique_ptr<WsClient> authenticated() {
    auto c = std::make_unique<WsClient>(port_);
    EXPECT_TRUE(c->connected());
    c->send_text(kAuth);
    auto result = c->next_text();
    EXPECT_TRUE(result && result->starts_with(R"({"type":"auth_result")")) << result.value_or("nothing");
    return c;
  }
};

TEST_F(LiveClientSession, FirstFramesARequestAndAStopWithTheClientConnected) {
  pid_t pid = serve();
  auto c = authenticated();
  auto ping = c->next();
  ASSERT_TRUE(ping);
  EXPECT_EQ(ping->kind, WsEvent::Kind::ping);
  EXPECT_EQ(ping->data, std::string("\xC2\0\0\0\0\0\0\0\0", 9));
  auto flags = c->next_text();
  EXPECT_TRUE(flags && flags->starts_with(R"({"type":"feature_flags")")) << flags.value_or("nothing");
  EXPECT_EQ(c->next_text(), R"({"type":"session_list","sessions":[]})");
  c->send_text(R"({"type":"keepalive"})");
  EXPECT_EQ(c->next_text(), R"({"type":"keepalive_ack"})");
  c->send_text(R"({"type":"list_sessions"})");
  EXPECT_EQ(c->next_text(), R"({"type":"session_list","sessions":[]})");

  ASSERT_EQ(::kill(pid, SIGINT), 0);
  std::optional<WsEvent> last;
  for (;;) {
    last = c->next(50s);
    if (!last || last->kind == WsEvent::Kind::closed) break;
  }
  ASSERT_TRUE(last) << "the connection outlived the stop";
  EXPECT_EQ(wait_exit(pid, 30s), 0);
  expect_in_order(0, {"client authenticated", "client disconnected", "daemon stopped"});
}

TEST_F(LiveClientSession, BadInputIsAnsweredAndTheMemoryComesBack) {
  pid_t pid = serve();
  auto c = authenticated();
  for (int i = 0; i < 3; ++i) c->next();  // the probe and the initial pushes
  c->send_text(R"({"type":"keepalive"})");
  ASSERT_EQ(c->next_text(), R"({"type":"keepalive_ack"})");
  long before = rss_kib(pid);
  auto corpus = testing::bad_input_corpus(2000);
  for (std::size_t i = 0; i < corpus.size(); ++i) {
    corpus[i].text ? c->send_text(corpus[i].data) : c->send_binary(corpus[i].data);
    corpus[i].data.clear();
    corpus[i].data.shrink_to_fit();
    c->send_text(R"({"type":"keepalive"})");
    bool acked = false;
    for (int n = 0; n < 10 && !acked; ++n) {
      auto e = c->next(20s);
      ASSERT_TRUE(e) << "no answer after frame " << i;
      ASSERT_NE(e->kind, WsEvent::Kind::closed) << "closed after frame " << i;
      acked = e->kind == WsEvent::Kind::text && e->data == R"({"type":"keepalive_ack"})";
    }
    ASSERT_TRUE(acked) << "frame " << i;
  }
  long after = rss_kib(pid);
  EXPECT_TRUE(test_support::eventually([&] { return (after = rss_kib(pid)) <= before * 11 / 10; }, 10s,
                                       "the resident size to come back",
                                       [&] { return "KiB before " + std::to_string(before) + ", after " + std::to_string(after); }));
}

// Before sign-in a frame larger than any sign-in message closes the connection with 1009, so
// unauthenticated clients cannot make the daemon hold large messages; after it, the full
// message size holds again.
TEST_F(LiveClientSession, OnlySignedInClientsMaySendLargeFrames) {
  serve();
  // A frame just over the limit: the daemon reads its header, refuses it with 1009 and closes.
  // One far over it (still being sent when the daemon closes) may see the connection reset
  // before the close frame; either way the daemon does not wait for the rest.
  for (std::size_t size : {std::size_t{64 * 1024 + 1}, std::size_t{4u << 20}}) {
    WsClient c(port_);
    ASSERT_TRUE(c.connected());
    c.send_text(std::string(size, ' '));
    std::optional<WsEvent> e;
    while ((e = c.next()) && e->kind != WsEvent::Kind::closed) {
    }
    ASSERT_TRUE(e) << size;
    if (size == 64 * 1024 + 1 || e->close_code != 0) {
      EXPECT_EQ(e->close_code, 1009) << size << ": " << e->data;
    }
  }
  auto c = authenticated();
  c->send_text(std::string(4u << 20, ' '));
  c->send_text(R"({"type":"keepalive"})");
  std::optional<std::string> text;
  while ((text = c->next_text()) && *text != R"({"type":"keepalive_ack"})") {
  }
  EXPECT_TRUE(text) << "the signed-in connection did not answer after a large frame";
}

TEST_F(LiveClientSession, TheOutsideWsClientSeesTheSameFrames) {
  serve();
  const std::string script = std::string(WENDRO_TEST_SOURCE_DIR) + "/peers/ws_session_client.js";
  const std::string cmd = "node " + script + " ws://127.0.0.1:" + std::to_string(port_) + "/ws " + kToken +
                          " '{\"type\":\"keepalive\"}' 2>&1";
  FILE* p = ::popen(cmd.c_str(), "r");
  ASSERT_TRUE(p);
  std::string out;
  char buf[4096];
  while (std::size_t n = std::fread(buf, 1, sizeof buf, p)) out.append(buf, n);
  int status = ::pclose(p);
  ASSERT_NE(WEXITSTATUS(status), 77) << "the npm ws package is missing: run scripts/install-deps.sh";
  ASSERT_EQ(WEXITSTATUS(status), 0) << out;
  std::vector<std::string> lines;
  for (std::size_t at = 0; at < out.size();) {
    auto nl = out.find('\n', at);
    lines.push_back(out.substr(at, nl - at));
    at = nl == std::string::npos ? out.size() : nl + 1;
  }
  ASSERT_GE(lines.size(), 5u) << out;
  EXPECT_TRUE(lines[0].starts_with(R"({"type":"auth_result")")) << out;
  EXPECT_EQ(lines[1], "ping c20000000000000000") << out;
  EXPECT_TRUE(lines[2].starts_with(R"({"type":"feature_flags")")) << out;
  EXPECT_EQ(lines[3], R"({"type":"session_list","sessions":[]})") << out;
  EXPECT_EQ(lines[4], R"({"type":"keepalive_ack"})") << out;
}

// The next text message of the given type, skipping others.
std::optional<std::string> next_of_type(WsClient& c, std::string_view type) {
  const std::string prefix = R"({"type":")" + std::string(type) + R"(")";
  std::string skipped;
  while (auto text = c.next_text(30s)) {
    if (text->starts_with(prefix)) return text;
    skipped += "\n  " + text->substr(0, 200);
  }
  ADD_FAILURE() << "no " << type << " arrived; skipped:" << skipped;
  return std::nullopt;
}

// What one client does to a session reaches another client as it happens.
TEST_F(LiveClientSession, AnotherClientIsToldOfSessionsCreatedClaimedAndResized) {
  serve();
  auto actor = authenticated();
  auto watcher = authenticated();
  ASSERT_TRUE(next_of_type(*watcher, "session_list"));

  actor->send_text(R"({"type":"new_session","working_dir":")" + root_.string() + R"(","mode":"pty","command":"/bin/sh"})");
  auto created = next_of_type(*watcher, "session_created");
  ASSERT_TRUE(created) << slurp(stderr_of(0));
  const std::string marker = R"("id":")";
  auto at = created->find(marker);
  ASSERT_NE(at, std::string::npos) << *created;
  const std::string id = created->substr(at + marker.size(), 36);

  actor->send_text(R"({"type":"claim_session","session_id":")" + id + R"(","reclaim_connection_ids":[],"force":false})");
  auto claimed = next_of_type(*watcher, "session_claimed");
  ASSERT_TRUE(claimed);
  EXPECT_NE(claimed->find(id), std::string::npos) << *claimed;
  EXPECT_NE(claimed->find(R"("claimed_by":"live test")"), std::string::npos) << *claimed;

  actor->send_text(R"({"type":"resize_pty","session_id":")" + id +
                   R"(","request_id":"00000000-0000-4000-8000-000000000001","rows":31,"cols":101})");
  auto resized = next_of_type(*watcher, "session_updated");
  ASSERT_TRUE(resized);
  EXPECT_NE(resized->find(id), std::string::npos) << *resized;
  EXPECT_NE(resized->find(R"("pty_cols":101)"), std::string::npos) << *resized;

  actor->send_text(R"({"type":"kill_session","session_id":")" + id + R"("})");
  EXPECT_TRUE(next_of_type(*watcher, "session_killed"));
}

// The node's default session account is read at each request: a reload that changes it
// applies to the next session, without a restart.
TEST_F(LiveClientSession, AReloadedDefaultSessionUserAppliesToTheNextSession) {
  const std::string base = "bind = \"127.0.0.1\"\nport = " + std::to_string(port_) + "\ntoken = \"" + kToken +
                           "\"\n[update]\nfetch_flags = false\n";
  std::ofstream(config_) << "default_session_user = \"nobody\"\n" << base;
  serve();
  ASSERT_TRUE(wait_for_log(0, "config watcher started")) << slurp(stderr_of(0));
  auto c = authenticated();
  std::set<std::string> seen;  // the reply and the announcement both tell of a new session
  // The account the daemon chose, from the session it created, or from its refusal when that
  // account cannot run the build's run-as relay (a clone in a folder only its owner may enter).
  auto session_as = [&]() -> std::string {
    c->send_text(R"({"type":"new_session","working_dir":"/tmp","mode":"pty","command":"/bin/sh"})");
    for (;;) {
      std::optional<std::string> created;
      while (auto text = c->next_text(30s)) {
        if (text->starts_with(R"({"type":"session_created")")) {
          created = std::move(text);
          break;
        }
        const std::string refused = "could not start as run-as user `";
        if (auto at = text->find(refused); text->starts_with(R"({"type":"error")") && at != std::string::npos) {
          at += refused.size();
          return text->substr(at, text->find('`', at) - at);
        }
      }
      if (!created) return "no session: " + slurp(stderr_of(0));
      const auto id_at = created->find(R"("id":")");
      const std::string id = created->substr(id_at + 6, 36);
      if (!seen.insert(id).second) continue;
      const std::string marker = R"("run_as_user":")";
      auto at = created->find(marker);
      if (at == std::string::npos) return "no run-as user: " + *created;
      auto end = created->find('"', at + marker.size());
      c->send_text(R"({"type":"kill_session","session_id":")" + id + R"("})");
      return created->substr(at + marker.size(), end - at - marker.size());
    }
  };
  EXPECT_EQ(session_as(), "nobody");
  // The daemon saves its own changes too (each one reloaded): the edit's reload is the one that
  // comes after it.
  auto reloads = [&] {
    const std::string log = slurp(stderr_of(0));
    std::size_t n = 0;
    for (auto at = log.find("config hot-reload complete"); at != std::string::npos;
         at = log.find("config hot-reload complete", at + 1))
      ++n;
    return n;
  };
  const std::size_t before = reloads();
  std::ofstream(config_) << "default_session_user = \"daemon\"\n" << base;
  ASSERT_TRUE(test_support::eventually([&] { return reloads() > before; }, 30s, "the edit to be reloaded"))
      << slurp(stderr_of(0));
  EXPECT_TRUE(test_support::eventually([&] { return session_as() == "daemon"; }, 10s, "sessions as the new user"));
}

}  // namespace
}  // namespace wendro::daemon::process_test
