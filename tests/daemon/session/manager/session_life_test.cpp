// A terminal session's life through the manager, held and direct: creation (resize marker
// first, numbers from 1), typing, the worker storing output and the holder offset, a kill
// (code 137, rows gone, processes gone), a child that ends by itself (the status marker, then
// reaping), claimed input, and the events of an SDK session's ends.

#include <algorithm>
#include <stdexcept>

#include <gtest/gtest.h>

#include "daemon/db/sessions/pty_holders.hpp"
#include "daemon/db/sessions/sessions.hpp"
#include "daemon/server/async_queue.hpp"
#include "daemon/session/neighbours.hpp"
#include "daemon/session/lifecycle/process_liveness.hpp"
#include "daemon/session/access.hpp"
#include "daemon/session/lifecycle/create.hpp"
#include "daemon/session/events.hpp"
#include "daemon/session/lifecycle/kill.hpp"
#include "daemon/session/lifecycle/reaper.hpp"
#include "daemon/session/side_tables.hpp"
#include "tests/daemon/db/db_test_support.hpp"
#include "tests/daemon/pty_holder/holder_harness.hpp"
#include "tests/support/eventually.hpp"

namespace wendro::daemon::session {
namespace {

using namespace std::chrono_literals;
namespace ph = pty_holder::testing;

bool wait_until(const std::function<bool()>& done, std::chrono::milliseconds limit = 20s) {
  return static_cast<bool>(test_support::eventually(done, limit));
}

std::vector<OutputChunk> ring_of(const Session& s) {
  std::lock_guard lock(s.output().ring->mutex);
  const auto& f = s.output().ring->ring.frames;
  return {f.begin(), f.end()};
}

std::string text_of(const Session& s) {
  std::string t;
  for (auto& c : ring_of(s))
    if (!is_resize_marker(c.data)) t += c.data;
  return t;
}

template <class T>
std::vector<T> drain(typename Broadcast<T>::Receiver& r) {
  std::vector<T> out;
  for (auto got = r.try_recv(); got.kind == Broadcast<T>::Received::Kind::message; got = r.try_recv())
    out.push_back(*got.message);
  return out;
}

class SessionLife : public ph::HolderTest, public ::testing::WithParamInterface<bool> {
 protected:
  std::unique_ptr<SessionManager> manager(bool held) {
    SessionSettings settings{.db = db_,
                             .holders_dir = pty_holder::holders_dir(tmp_.path()),
                             .holder_program = ph::kDaemon};
    auto m = std::make_unique<SessionManager>(std::make_shared<SessionCredentialIssuer>("t", "standalone"),
                                              Broadcast<json::Value>("events", 64), std::move(settings));
    m->use_holders = held;
    return m;
  }
  std::shared_ptr<Session> create(SessionManager& m, std::uint16_t cols = 80, std::uint16_t rows = 24) {
    CreateSessionRequest req{.name = "life", .working_dir = "/", .command = wendro::testing::term_fixture_path(),
                             .pty_cols = cols, .pty_rows = rows};
    auto info = run(create_plain_session(m, req, blocking_));
    EXPECT_TRUE(info) << info.error().to_string();
    if (!info) throw std::runtime_error("create failed");
    auto holders = *db::load_pty_holders(*db_);
    for (const auto& h : holders)
      launched_.push_back({.holder_pid = h.holder_pid, .holder_started = h.holder_started});
    auto s = m.find_session(info->id);
    EXPECT_TRUE(wait_until([&] { return text_of(*s).find("ready") != std::string::npos; })) << text_of(*s);
    return s;
  }
  boost::asio::awaitable<bool> kill(SessionManager& m, Uuid id) {
    co_await kill_local_session(m, id, blocking_, db_);
    co_return true;
  }

  db::testing::TempDir store_dir_;
  db::DatabaseHandle db_ = *db::testing::open_fresh_store(store_dir_.file("store.sqlite3"));
};

TEST_P(SessionLife, CreatedTypedStoredAndKilled) {
  auto m = manager(GetParam());
  auto completions = m->completions().subscribe();
  auto s = create(*m, 100, 30);
  const auto id = s->id();
  auto chunks = ring_of(*s);
  ASSERT_FALSE(chunks.empty());
  EXPECT_EQ(chunks.front(), (OutputChunk{1, resize_marker(100, 30)}));
  EXPECT_TRUE(m->is_live_owned(id));
  EXPECT_EQ(m->live_session_ids(), std::vector<std::string>{id.to_string()});
  auto info = s->info();
  ASSERT_TRUE(std::holds_alternative<TerminalKind::Shell>(info.kind.v));
  EXPECT_EQ(info.pty_cols, 100);
  EXPECT_TRUE(m->side_tables().spawn_specs.get(id));

  auto sub = subscribe_session_output(*m, id);
  ASSERT_TRUE(sub);
  ASSERT_TRUE(type_into_local_terminal(*m, id, "echo marker\r"));
  EXPECT_TRUE(wait_until([&] {
    for (auto& c : drain<OutputChunk>(**sub))
      if (c.data.find("marker") != std::string::npos) return true;
    return false;
  }));

  // More than 64 KiB wakes the worker: rows are stored (and the holder's offset moves).
  ASSERT_TRUE(m->send_pty_input(id, "flood 200000\r"));
  ASSERT_TRUE(wait_until([&] { return text_of(*s).find("flood done") != std::string::npos; }));
  EXPECT_TRUE(wait_until([&] { return db::load_session_output(*db_, id.to_string(), -1)->size() > 1; }));
  if (GetParam()) {
    EXPECT_TRUE(wait_until([&] { return (*db::load_pty_holders(*db_))[0].source_offset > 0; }));
  }

  std::optional<pid_t> holder;
  std::optional<std::int64_t> holder_started;
  if (GetParam()) {
    auto h = (*db::load_pty_holders(*db_))[0];
    holder = static_cast<pid_t>(h.holder_pid);
    holder_started = h.holder_started;
  }
  // Once the session has ended, nothing that read or wrote its output keeps the ring (and the
  // output it held) alive, client subscriptions included.
  const std::weak_ptr<SharedOutputRing> ring = s->output().ring;
  s.reset();
  run(kill(*m, id));
  EXPECT_TRUE(wait_until([&] { return ring.expired(); })) << "the ring outlived its killed session";
  EXPECT_FALSE(m->find_session(id));
  EXPECT_FALSE(m->is_live_owned(id));
  EXPECT_FALSE(m->side_tables().spawn_specs.get(id));
  auto done = drain<SessionCompletion>(completions);
  ASSERT_EQ(done.size(), 1u);
  EXPECT_EQ(done[0].exit_code, kKilledExitCode);
  EXPECT_TRUE(wait_until([&] { return db::load_sessions(*db_)->empty() && db::load_pty_holders(*db_)->empty(); }));
  // The output goes after the row, in the background's batches.
  while (*db::remove_orphaned_output(*db_) > 0) {
  }
  EXPECT_TRUE(db::load_session_output(*db_, id.to_string(), -1)->empty());
  if (holder) {
    EXPECT_TRUE(wait_until([&] { return !process_is_alive(*holder, holder_started); }));
  }
  // The child's end reaches the event loop after the kill and finds nothing.
  std::this_thread::sleep_for(200ms);
  EXPECT_TRUE(drain<SessionCompletion>(completions).empty());
}

TEST_P(SessionLife, AChildThatEndsIsMarkedThenReaped) {
  auto m = manager(GetParam());
  auto completions = m->completions().subscribe();
  auto s = create(*m);
  const auto id = s->id();
  // The flood leaves output in the terminal when the child ends, for the end to wait for.
  ASSERT_TRUE(m->send_pty_input(id, "flood 100000\rexit 3\r"));
  ASSERT_TRUE(wait_until([&] { return s->with_state([](const SessionState& st) { return st.exited_at.has_value(); }); }));
  // Held or direct, the child's last output (the echo of the line that ended it) comes before
  // the end marker, so a client that stops at the marker misses nothing.
  auto chunks = ring_of(*s);
  EXPECT_EQ(chunks.back().data, session_killed_marker(id));
  EXPECT_NE(text_of(*s).find("flood done"), std::string::npos);
  auto done = drain<SessionCompletion>(completions);
  ASSERT_EQ(done.size(), 1u);
  EXPECT_EQ(done[0].exit_code, 3);
  EXPECT_TRUE(m->list_session_infos().empty());
  EXPECT_TRUE(wait_until([&] { return db::load_sessions(*db_)->empty(); }));

  // The reaper keeps it for 30 seconds after the end.
  const auto ended = *s->with_state([](const SessionState& st) { return st.exited_at; });
  EXPECT_TRUE(reap_dead_sessions(*m, ended + 29s).empty());
  EXPECT_TRUE(m->find_session(id));
  EXPECT_TRUE(m->side_tables().spawn_specs.get(id));
  const std::weak_ptr<SharedOutputRing> ring = s->output().ring;
  s.reset();
  EXPECT_EQ(reap_dead_sessions(*m, ended + 30s), std::vector<Uuid>{id});
  EXPECT_FALSE(m->find_session(id));
  EXPECT_FALSE(m->side_tables().spawn_specs.get(id)) << "the spawn spec outlived its reaped session";
  EXPECT_TRUE(wait_until([&] { return ring.expired(); })) << "the ring outlived its reaped session";
}

TEST_P(SessionLife, ClaimedInputNeedsTheClaimAndRenewsIt) {
  auto m = manager(GetParam());
  auto s = create(*m);
  const auto id = s->id();
  EXPECT_EQ(send_claimed_pty_input(*m, id, "echo x\r", "conn").error().to_string(), kReadOnly);
  s->with_state([](SessionState& st) { st.claim_connection = "conn"; });
  EXPECT_EQ(send_claimed_pty_input(*m, id, "echo x\r", "other").error().to_string(), kReadOnly);
  EXPECT_FALSE(s->with_state([](const SessionState& st) { return st.claimed_at.has_value(); }));
  ASSERT_TRUE(send_claimed_pty_input(*m, id, "echo claimed\r", "conn"));
  EXPECT_TRUE(s->with_state([](const SessionState& st) { return st.claimed_at > std::chrono::steady_clock::now() + 50s; }));
  EXPECT_TRUE(wait_until([&] { return text_of(*s).find("claimed\r\nclaimed") != std::string::npos; }));
  EXPECT_TRUE(m->side_tables().pending_inputs.get(id));
  run(kill(*m, id));
}

INSTANTIATE_TEST_SUITE_P(HeldAndDirect, SessionLife, ::testing::Bool(),
                         [](const auto& info) { return info.param ? "Held" : "Direct"; });

class Records : public ::testing::Test {
 protected:
  std::shared_ptr<Session> add(SessionMode mode, AgentProvider provider = AgentProvider::Claude) {
    SessionState st;
    st.info.id = Uuid::v4();
    st.info.mode = mode;
    st.info.provider = provider;
    auto s = std::make_shared<Session>(std::move(st));
    m_.insert_session(s);
    return s;
  }
  SessionManager m_{std::make_shared<SessionCredentialIssuer>("t", "standalone"), Broadcast<json::Value>("e", 64)};
};

TEST_F(Records, ATerminalSessionWithoutTerminalIsMarkedDeadOnce) {
  auto s = add(SessionMode::Pty);
  s->with_state([](SessionState& st) { st.claim_connection = "c"; });
  for (int i = 0; i < 2; ++i) {
    auto sent = send_claimed_pty_input(m_, s->id(), "x", "c");
    ASSERT_FALSE(sent);
    EXPECT_EQ(sent.error().to_string(), "session " + s->id().to_string() + " has no active PTY process");
  }
  auto chunks = ring_of(*s);
  ASSERT_EQ(chunks.size(), 1u);
  EXPECT_EQ(chunks[0].data, "__STATUS__:{\"type\":\"session_killed\",\"session_id\":\"" + s->id().to_string() + "\"}");
  EXPECT_TRUE(wait_until([&] { return m_.removal_queue().size() == 0; }));  // taken, and dropped with no cluster
}

TEST_F(Records, TerminalInputToOtherModesIsRefusedAndLeavesThemAlone) {
  for (auto mode : {SessionMode::Sdk, SessionMode::Adopted}) {
    auto s = add(mode);
    s->with_state([](SessionState& st) { st.claim_connection = "c"; });
    auto sent = send_claimed_pty_input(m_, s->id(), "x", "c");
    ASSERT_FALSE(sent);
    EXPECT_NE(sent.error().to_string().find("is not a terminal session"), std::string::npos);
    EXPECT_FALSE(s->with_state([](const SessionState& st) { return st.exited_at.has_value(); }));
    EXPECT_TRUE(ring_of(*s).empty());
    EXPECT_EQ(type_into_local_terminal(m_, s->id(), "x").error().to_string(),
              "session " + s->id().to_string() + " has no running terminal");
  }
}

TEST_F(Records, SdkEndsPublishTheirLinesAndStayRegistered) {
  auto codex = add(SessionMode::Sdk, AgentProvider::Codex);
  auto claude = add(SessionMode::Sdk, AgentProvider::Claude);
  auto completions = m_.completions().subscribe();
  // A superseded generation is ignored.
  codex->with_state([](SessionState& st) { st.generation = 2; });
  m_.post_session_event({.session_id = codex->id(), .generation = 1, .exit_code = 0});
  m_.post_session_event({.session_id = codex->id(), .generation = 2, .exit_code = 1});
  m_.post_session_event({.session_id = claude->id(), .exit_code = std::nullopt});
  ASSERT_TRUE(wait_until([&] { return ring_of(*claude).size() == 1; }));
  auto c = ring_of(*codex);
  ASSERT_EQ(c.size(), 2u);
  EXPECT_EQ(c[0].data, R"({"exit_code":1,"success":false,"type":"wendro_result"})");
  EXPECT_EQ(c[1].data, "__STATUS__:{\"type\":\"session_completed\",\"session_id\":\"" + codex->id().to_string() +
                           "\",\"exit_code\":1}");
  EXPECT_EQ(drain<SessionCompletion>(completions).size(), 2u);
  EXPECT_TRUE(m_.find_session(codex->id()));
  EXPECT_FALSE(codex->with_state([](const SessionState& st) { return st.exited_at.has_value(); }));
  EXPECT_EQ(result_line(std::nullopt), R"({"exit_code":null,"success":false,"type":"wendro_result"})");
}

// A back end whose closing fails the way a faulty one might.
struct ThrowingBackend : AgentBackend {
  void close() override { throw std::runtime_error("close failed"); }
};

TEST_F(Records, AFailureHandlingOneProcessEndLeavesTheLoopRunning) {
  auto faulty = add(SessionMode::Sdk);
  faulty->with_state([](SessionState& st) { st.backend = std::make_shared<ThrowingBackend>(); });
  auto next = add(SessionMode::Sdk);
  m_.post_session_event({.session_id = faulty->id(), .exit_code = 0});
  m_.post_session_event({.session_id = next->id(), .exit_code = 0});
  // The second end is still handled: its completion line reaches its ring.
  ASSERT_TRUE(wait_until([&] { return ring_of(*next).size() == 1; }));
  EXPECT_TRUE(ring_of(*faulty).empty());
}

TEST(OutputStatusLine, InBandLinesPassOthersAreWrapped) {
  auto id = Uuid::v4();
  EXPECT_EQ(encode_output_status_line(id, 4, "__STATUS__:{}"), "__STATUS__:{}");
  EXPECT_EQ(encode_output_status_line(id, 4, "__WENDRO_RESIZE__:1x2"), "__WENDRO_RESIZE__:1x2");
  EXPECT_EQ(encode_output_status_line(id, 4, ""),
            "__STATUS__:{\"type\":\"output\",\"session_id\":\"" + id.to_string() + "\",\"seq\":4,\"data\":\"\"}");
}

TEST(RestartArguments, ClaudeContinuesUnlessItResumes) {
  using W = std::vector<std::string>;
  EXPECT_EQ(continue_args_for_restart("/x/Claude.EXE", {"-p"}, "claude"), (W{"-p", "--continue"}));
  EXPECT_EQ(continue_args_for_restart("claude", {"--resume", "abc"}, "claude"), (W{"--resume", "abc"}));
  EXPECT_EQ(continue_args_for_restart("claude", {"--resume=abc"}, "claude"), (W{"--resume=abc", "--continue"}));
  EXPECT_EQ(continue_args_for_restart("claude-tools", {}, "claude"), W{});
  EXPECT_EQ(continue_args_for_restart("/bin/bash", {"-l"}, "claude"), W{"-l"});
}

}  // namespace
}  // namespace wendro::daemon::session
