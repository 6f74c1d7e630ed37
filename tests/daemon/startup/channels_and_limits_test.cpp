/*
 * Exercises daemon start-up pieces directly, without a server or sockets: broadcast channels,
 * service creation, the state slot, the two connection limiters and the start configuration. Each
 * test builds its own objects and walks them through a sequence in which later expectations depend
 * on earlier steps, so statements can't be reordered freely. The limiter tests pass in times and
 * addresses as arguments, so nothing sleeps or connects. The one process-wide effect is the log
 * sink that the preferences test installs and removes.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <unistd.h>

#include <spdlog/sinks/ostream_sink.h>

#include "daemon/core/broadcast.hpp"
#include "daemon/core/logging.hpp"
#include "daemon/auth/rate_limits.hpp"
#include "daemon/startup/server_state.hpp"
#include "daemon/startup/services.hpp"
#include "daemon/startup/startup_config.hpp"
#include "tests/util/platform/temp_dir.hpp"

namespace wendro::daemon {
namespace {

using Kind = Broadcast<int>::Received::Kind;

TEST(Broadcast, EverySubscriberSeesLaterMessagesAndLaggersAreTold) {
  Broadcast<int> ch("test", 3);
  EXPECT_EQ(ch.send(0), 0u) << "a send without subscribers is not an error";
  auto fast = ch.subscribe();
  auto slow = ch.subscribe();
  EXPECT_EQ(fast.try_recv().kind, Kind::empty) << "a subscriber does not see earlier messages";
  for (int i = 1; i <= 5; ++i) {
    EXPECT_EQ(ch.send(i), 2u);
    auto r = fast.try_recv();
    ASSERT_EQ(r.kind, Kind::message);
    EXPECT_EQ(*r.message, i);
  }
  // Five sends into three slots push out 1 and 2 before `slow` reads. Its first receive reports
  // the gap (5 - 3 = 2) and delivers no message; reading then resumes at 3.
  auto lag = slow.try_recv();
  EXPECT_EQ(lag.kind, Kind::lagged);
  EXPECT_EQ(lag.skipped, 2u);
  EXPECT_EQ(slow.channel_name(), "test");
  for (int want : {3, 4, 5}) EXPECT_EQ(*slow.try_recv().message, want);
  ch.close();
  // `slow` was drained first, so the end shows as `closed` rather than `empty`. Both receivers
  // still exist, yet a send after the close reaches none.
  EXPECT_EQ(slow.try_recv().kind, Kind::closed);
  EXPECT_EQ(ch.send(6), 0u);
}

TEST(Broadcast, ServerChannelsHaveTheirCapacities) {
  ServerBroadcasts b;
  std::vector<std::size_t> caps = {
      b.sessions_changed.capacity(), b.projects_changed.capacity(),  b.teams_changed.capacity(),
      b.tasks_changed.capacity(),    b.agent_events.capacity(),      b.forge_events.capacity(),
      b.report_events.capacity(),    b.knowledge_events.capacity(),  b.factory_events.capacity(),
      b.cluster_events.capacity(),   b.notes_changed.capacity(),     b.session_events.capacity(),
      b.plugin_events.capacity(),    b.remote_update_available.capacity(), b.time_sync_events.capacity(),
      b.preferences_changed.capacity()};
  // The comparison is by position, so a value here must stay in step with the list above: 512 is
  // ninth for `factory_events`, 4 is fifteenth for `time_sync_events`.
  EXPECT_EQ(caps, (std::vector<std::size_t>{16, 16, 16, 16, 64, 64, 64, 64, 512, 64, 64, 64, 16, 64, 4, 16}));
}

// Unreadable cluster preferences never stop the start: they start empty, with a warning unless
// the file is simply not there.
TEST(DaemonServices, ClusterPreferencesStartEmptyWhenUnreadable) {
  namespace fs = std::filesystem;
  platform::testing::TempDir temp;
  const fs::path& dir = temp.path();
  std::ostringstream log;
  install_log_sinks({std::make_shared<spdlog::sinks::ostream_sink_mt>(log)}, LogFilter::parse("info"));
  const char* kWarning = "failed to load cluster preferences - starting empty";

  auto missing = create_daemon_services({}, dir);
  EXPECT_EQ(missing.cluster_preferences->preferences.updated_at, 0);
  // `log` is never cleared, so the absence of the warning has to be checked before the damaged
  // file below writes it.
  EXPECT_EQ(log.str().find(kWarning), std::string::npos) << log.str();

  // The temporary stream closes at the end of the statement, so the text is on disk before the
  // services read it. Reading back 7 shows that the later 0 comes from the failed parse.
  std::ofstream(dir / "cluster_preferences.json") << "{\"values\": {\"a\": 1}, \"updated_at\": 7}";
  EXPECT_EQ(create_daemon_services({}, dir).cluster_preferences->preferences.updated_at, 7);

  std::ofstream(dir / "cluster_preferences.json") << "{not json";
  auto damaged = create_daemon_services({}, dir);
  EXPECT_EQ(damaged.cluster_preferences->preferences.updated_at, 0);
  EXPECT_NE(log.str().find(kWarning), std::string::npos) << log.str();

  // The sink refers to the local `log`, so it must be replaced before that stream is destroyed.
  install_log_sinks({}, LogFilter::parse("off"));
}

TEST(ServerStateSlot, KeepsTheFirstHandleAndEmptiesWhenTheStateGoes) {
  ServerStateSlot slot;
  auto state = std::make_shared<ServerState>();
  EXPECT_EQ(slot.get(), nullptr);
  EXPECT_TRUE(slot.publish(state));
  EXPECT_FALSE(slot.publish(std::shared_ptr<ServerState>(state)));
  EXPECT_EQ(slot.get(), state);
  // This drops the last owner. The slot then returns null, so it must not keep the state alive
  // itself.
  state.reset();
  EXPECT_EQ(slot.get(), nullptr);
}

TEST(AuthRateLimiter, LocksOutAfterFailuresAndEvictsOnlyStaleRecords) {
  using namespace std::chrono_literals;
  AuthRateLimiter l(3, 60s, 300s);
  auto t0 = SteadyTime{} + 1000h;
  l.record_failure("a", t0);
  l.record_failure("a", t0 + 10s);
  EXPECT_FALSE(l.is_locked_out("a", t0 + 10s));
  l.record_failure("a", t0 + 20s);
  EXPECT_TRUE(l.is_locked_out("a", t0 + 20s));
  EXPECT_TRUE(l.is_locked_out("a", t0 + 319s));
  // The lockout runs from the third failure, not the first: 20s + 300s = 320s, and that instant is
  // already outside it.
  EXPECT_FALSE(l.is_locked_out("a", t0 + 320s));

  l.record_failure("b", t0);
  l.record_failure("b", t0 + 61s);  // a new window: the old failure no longer counts
  l.record_failure("b", t0 + 62s);
  EXPECT_FALSE(l.is_locked_out("b", t0 + 62s));

  // Past twice the window "a" is still locked out, so eviction keeps it; "b" is stale.
  EXPECT_EQ(l.evict_stale_entries(t0 + 61s + 121s), 1u);
  EXPECT_TRUE(l.is_locked_out("a", t0 + 182s));
  EXPECT_EQ(l.evict_stale_entries(t0 + 400s), 1u);
  EXPECT_EQ(l.size(), 0u);

  l.set_peer_whitelist({"peer"});
  // Five failures exceed the limit of three, but a whitelisted peer gets no record at all, hence
  // the size of 0.
  for (int i = 0; i < 5; ++i) l.record_failure("peer", t0);
  EXPECT_FALSE(l.is_locked_out("peer", t0));
  EXPECT_EQ(l.size(), 0u);
}

TEST(PreAuthLimiter, SourceKeysGroupAddresses) {
  namespace ip = boost::asio::ip;
  auto key = [](const char* a) { return pre_auth_source_key(ip::make_address(a)); };
  using K = PreAuthSourceKey::Kind;
  EXPECT_EQ(key("127.0.0.5").kind, K::loopback);
  EXPECT_EQ(key("::1").kind, K::loopback);
  EXPECT_EQ(key("::ffff:127.0.0.1").kind, K::loopback);
  EXPECT_EQ(key("::ffff:10.1.2.3"), key("10.1.2.3"));
  EXPECT_EQ(pre_auth_source_key(std::nullopt).kind, K::no_address);
  EXPECT_EQ(key("2001:db8::1"), key("2001:db8::2")) << "one /64 is one bucket";
  // The fourth group differs, so these fall in different /64 networks.
  EXPECT_NE(key("2001:db8:0:1::1"), key("2001:db8::1"));
  EXPECT_NE(key("fd7a:115c:a1e0::1"), key("fd7a:115c:a1e0::2")) << "Tailscale nodes each get their own";
}

TEST(PreAuthLimiter, CapsNodeWidePerSourceAndLoopbackAndGivesSlotsBack) {
  namespace ip = boost::asio::ip;
  // Limits are five permits node-wide, two per source and three for loopback.
  auto limiter = PreAuthLimiter::create(5, 2, 3);
  std::vector<PreAuthPermit> held;
  auto admit = [&](const char* a) -> std::optional<PreAuthRefusal> {
    auto p = limiter->try_admit(ip::make_address(a));
    if (!p) return p.error();
    // A permit gives its slot back when destroyed, so admitted ones are kept here to stay open.
    held.push_back(std::move(*p));
    return std::nullopt;
  };
  EXPECT_EQ(admit("10.0.0.1"), std::nullopt);
  EXPECT_EQ(admit("10.0.0.1"), std::nullopt);
  EXPECT_EQ(admit("10.0.0.1"), PreAuthRefusal::per_source);
  for (int i = 0; i < 3; ++i) EXPECT_EQ(admit("127.0.0.1"), std::nullopt);
  // 2 + 3 permits fill the node, and loopback is full too; the node-wide refusal is the one
  // reported.
  EXPECT_EQ(admit("::1"), PreAuthRefusal::node_wide);
  EXPECT_EQ(limiter->open_permits(), 5u);
  // Frees one slot of 10.0.0.1. The remaining permits are moved down in the vector, which must not
  // release theirs.
  held.erase(held.begin());
  EXPECT_EQ(limiter->open_permits(), 4u);
  EXPECT_EQ(admit("::1"), PreAuthRefusal::per_source) << "loopback bucket is full at 3";
  // The refusal just before took no slot, so this one fits: the source goes from 1 to 2 and the
  // node from 4 to 5.
  EXPECT_EQ(admit("10.0.0.1"), std::nullopt);
  held.clear();
  EXPECT_EQ(limiter->open_permits(), 0u);
  EXPECT_EQ(refusal_text(PreAuthRefusal::node_wide), "node-wide");
}

TEST(StartupConfig, TokenFingerprintIsAHashPrefix) {
  // These are the first eight hex digits of the SHA-256 of "abc".
  EXPECT_EQ(token_fingerprint("abc"), "ba7816bf");
  EXPECT_EQ(token_fingerprint(""), "e3b0c442");
  EXPECT_NE(token_fingerprint("abcdefgh12345678"), "abcdefgh");
}

TEST(StartupConfig, ClusterGate) {
  struct Case {
    bool section, flag, peers_empty, peer_nodes_empty, managed, want;
  };
  // Section and flag are both required. Beyond that, one peer or peer node is enough, and with
  // neither the start is clustered only when not managed by the app, as the last two rows show.
  const Case cases[] = {
      {false, true, false, false, false, false}, {true, false, false, false, false, false},
      {true, true, false, true, true, true},     {true, true, true, false, true, true},
      {true, true, true, true, false, true},     {true, true, true, true, true, false},
  };
  for (const auto& c : cases) {
    config::DaemonConfig loaded;
    loaded.cluster = config::ClusterSection{};
    if (!c.peers_empty) loaded.cluster->peers.emplace_back();
    if (!c.peer_nodes_empty) loaded.cluster->peer_nodes.emplace_back();
    loaded.managed_by_app = c.managed;
    StartupConfig cfg;
    cfg.cluster_section = c.section;
    cfg.cluster_start = c.flag;
    // Moves `loaded` into a const object, so its fields must be filled in before this.
    cfg.loaded = std::make_shared<const config::DaemonConfig>(std::move(loaded));
    EXPECT_EQ(is_cluster_start(cfg), c.want) << c.section << c.flag << c.peers_empty << c.peer_nodes_empty << c.managed;
  }
  EXPECT_FALSE(is_cluster_start(StartupConfig{})) << "a default start is standalone";
}

}  // namespace
}  // namespace wendro::daemon
