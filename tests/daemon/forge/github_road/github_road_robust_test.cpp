// The GitHub stand-in misbehaving while the daemon polls and refreshes four accounts: one
// answered after 10 s, one with a 502, one with JSON cut short, one with 10,000 repositories.
// Meanwhile /health and list_sessions keep answering within 50 ms (p99), each snapshot says
// what failed, and the daemon's resident memory stays bounded.

#include <algorithm>
#include <fstream>
#include <thread>

#include <gtest/gtest.h>

#include "protocol/client_message/client_message.hpp"
#include "protocol/client_message/forges.hpp"
#include "protocol/server_message/binary_frame.hpp"
#include "protocol/server_message/forges.hpp"
#include "protocol/server_message/server_message.hpp"
#include "tests/daemon/forge/github_road/github_fake.hpp"
#include "tests/daemon/startup/client_session/ws_client.hpp"
#include "tests/daemon/startup/daemon_process.hpp"
#include "tests/support/process_group.hpp"

namespace wendro::daemon::process_test {
namespace {

namespace cm = client_message;
namespace sm = server_message;
using github_road::GithubFake;
using github_road::write_endpoints;
using testing::WsClient;

// Runs a real daemon against a fake forge and measures it from outside while its polls are
// outstanding. Each mode string serves as token suffix, account name and key into `ids`, which
// ties a final assertion to its account. One socket carries the account setup and receives the
// snapshots; a second carries the timed list_sessions round trips, so large snapshots do not queue
// ahead of them. The modes are set before the daemon starts, and the memory baseline is taken
// before the refreshes go out. Memory is read from /proc, so this needs Linux.
std::uint64_t rss_kib(pid_t pid) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  // For a line such as "VmRSS:   1234 kB", cutting six characters leaves padding that stoull
  // skips; it then stops at the unit and yields 1234.
  for (std::string line; std::getline(status, line);)
    if (line.starts_with("VmRSS:")) return std::stoull(line.substr(6));
  // Reached when the status file cannot be opened or has no VmRSS line; a zero sample cannot raise
  // the peak.
  return 0;
}

// Sorts its own copy. With 600 samples the index is 594, so five slower ones are tolerated; with
// 100 or fewer it is the last, so a single slow sample decides the result.
double p99_ms(std::vector<double> samples) {
  if (samples.empty()) return 0;
  std::sort(samples.begin(), samples.end());
  return samples[std::min(samples.size() - 1, samples.size() * 99 / 100)];
}

// The next whole message: a text frame, or a large one joined from its chunk frames.
std::optional<std::string> next_message(WsClient& c, std::map<std::uint32_t, std::string>& partial,
                                        std::chrono::milliseconds limit) {
  // One deadline covers the whole call: skipped frames and partial chunks use up the limit instead
  // of renewing it.
  for (auto end = std::chrono::steady_clock::now() + limit; std::chrono::steady_clock::now() < end;) {
    auto event = c.next(std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now()));
    if (!event) return std::nullopt;
    if (event->kind == testing::WsEvent::Kind::text) return event->data;
    if (event->kind != testing::WsEvent::Kind::binary) continue;
    auto frame = decode_binary_frame(event->data);
    const auto* chunk = frame ? std::get_if<BinaryFrame::Chunk>(&frame->v) : nullptr;
    if (!chunk) continue;
    // Pieces are kept per stream id in the caller's map, so interleaved streams stay apart and a
    // half-received message survives a timed-out call.
    auto& joined = partial[chunk->stream_id];
    joined += chunk->piece;
    if (!chunk->last) continue;
    // Moved out before the erase, because `joined` refers to the map entry being removed.
    std::string whole = std::move(joined);
    partial.erase(chunk->stream_id);
    return whole;
  }
  return std::nullopt;
}

class GithubRoadRobust : public DaemonProcess {
 protected:
  GithubFake fake_;
};

TEST_F(GithubRoadRobust, TheDaemonStaysResponsiveWhileGithubMisbehaves) {
  write_endpoints(root_ / "endpoints", fake_.base());
  const std::vector<std::string> modes = {"slow", "5xx", "truncated", "many"};
  for (const auto& mode : modes) {
    fake_.accept("ghp_robust_" + mode);
    fake_.set_mode("ghp_robust_" + mode, mode);
  }
  const pid_t pid = test_support::start_isolated({
      .program = kDaemon,
      .argv = {"wendrod", "--config", config_.string()},
      .env = test_support::environment_with({"HOME=" + root_.string(), "XDG_DATA_HOME=" + (root_ / "xdg-data").string(),
                                             "XDG_CONFIG_HOME=" + (root_ / "xdg-config").string(), "NO_COLOR=1",
                                             "WENDRO_LOG=info",
                                             "WENDRO_TEST_FORGE_ENDPOINTS=" + (root_ / "endpoints").string()}),
      .stderr_file = stderr_of(0),
  });
  // Recorded before the first ASSERT, so an early return still leaves the pid with the fixture.
  children_.push_back(pid);
  ASSERT_TRUE(wait_for_log(0, "listening", 60s)) << slurp(stderr_of(0));
  auto connect = [&] {
    auto c = std::make_unique<WsClient>(port_);
    c->send_text(R"({"type":"auth","token":")" + kToken + R"(","client_name":"github robustness"})");
    // EXPECT rather than ASSERT, since ASSERT returns void and this lambda returns the client.
    EXPECT_TRUE(c->next_of_type("auth_result", 60s));
    return c;
  };
  auto client = connect();
  auto probe = connect();

  std::map<std::string, Uuid> ids;
  for (const auto& mode : modes) {
    GithubAccountConfig account;
    account.id = Uuid::v4();
    account.name = mode;
    // An hour, far longer than the test's own waits, so a second scheduled poll stays out of the
    // measurements.
    account.poll_interval_secs = 3600;
    ids[mode] = account.id;
    client->send_text(to_json(ClientMessage::make(cm::SaveGithubAccount{account})));
    // Waiting for each reply ensures the account is saved before its token is sent.
    ASSERT_TRUE(client->next_of_type("github_accounts"));
    client->send_text(to_json(ClientMessage::make(cm::SetGithubToken{account.id, "ghp_robust_" + mode, GithubTokenSource::Pasted})));
    ASSERT_TRUE(client->next_of_type("github_token_saved"));
  }
  const std::uint64_t rss_before = rss_kib(pid);
  // Sent without waiting for answers, so all four refreshes are outstanding together; the replies
  // are read after the probing.
  for (const auto& mode : modes) client->send_text(to_json(ClientMessage::make(cm::RefreshGithub{ids[mode]})));

  // While the refreshes (and the poller) wait on the stand-in: /health and list_sessions.
  std::vector<double> health, sessions;
  std::uint64_t rss_peak = rss_before;
  // Two seconds longer than the slow answer's delay, so probing spans that whole wait.
  const auto probe_until = std::chrono::steady_clock::now() + 12s;
  while (std::chrono::steady_clock::now() < probe_until) {
    auto t0 = std::chrono::steady_clock::now();
    auto reply = request(port_, http::verb::get, "/health");
    // Ends the /health sample and starts the list_sessions one.
    auto t1 = std::chrono::steady_clock::now();
    ASSERT_TRUE(reply);
    EXPECT_EQ(reply->status, 200u);
    health.push_back(std::chrono::duration<double, std::milli>(t1 - t0).count());
    probe->send_text(R"({"type":"list_sessions"})");
    ASSERT_TRUE(probe->next_of_type("session_list"));
    auto t2 = std::chrono::steady_clock::now();
    sessions.push_back(std::chrono::duration<double, std::milli>(t2 - t1).count());
    rss_peak = std::max(rss_peak, rss_kib(pid));
    std::this_thread::sleep_for(20ms);  // samples spread over the real daemon's polling
  }

  std::map<Uuid, GithubSnapshot> answered;
  std::map<std::uint32_t, std::string> partial;
  for (auto end = std::chrono::steady_clock::now() + 240s; answered.size() < modes.size() && std::chrono::steady_clock::now() < end;) {
    auto text = next_message(*client, partial, 30s);
    // A quiet 30 seconds is not a failure; the loop goes on until its overall deadline.
    if (!text) continue;
    auto message = read_server_message(*text);
    if (!message) continue;
    if (const auto* s = message->get<sm::GithubSnapshot>()) {
      // A refresh's answer comes after its poll; a poller broadcast of the same account may
      // come first, so keep the latest of each account that has been fetched or failed.
      if (s->snapshot.last_error || s->snapshot.fetched_at) answered[s->snapshot.account_id] = s->snapshot;
    }
  }
  rss_peak = std::max(rss_peak, rss_kib(pid));
  // Must stop the test here: operator[] below would insert an empty snapshot for a missing
  // account.
  ASSERT_EQ(answered.size(), modes.size()) << fake_.forge().received().size() << " requests reached the stand-in";
  const auto& bad_gateway = answered[ids["5xx"]];
  ASSERT_TRUE(bad_gateway.last_error.has_value());
  EXPECT_NE(bad_gateway.last_error->find("502"), std::string::npos) << *bad_gateway.last_error;
  const auto& truncated = answered[ids["truncated"]];
  ASSERT_TRUE(truncated.last_error.has_value());
  EXPECT_FALSE(truncated.last_error->empty());
  const auto& slow = answered[ids["slow"]];
  // A late answer must still count as a success, not as a timeout.
  EXPECT_FALSE(slow.last_error.has_value()) << slow.last_error.value_or("");
  EXPECT_EQ(answered[ids["many"]].repos.size(), 1000u);  // the listing stops after ten pages

  const double health_p99 = p99_ms(health), sessions_p99 = p99_ms(sessions);
  std::printf("health p99 %.1f ms over %zu, list_sessions p99 %.1f ms over %zu; RSS %lu KiB before, %lu KiB peak\n",
              health_p99, health.size(), sessions_p99, sessions.size(), static_cast<unsigned long>(rss_before),
              static_cast<unsigned long>(rss_peak));
  EXPECT_LT(health_p99, 50.0);
  EXPECT_LT(sessions_p99, 50.0);
  // The peak starts at the baseline and only rises, so the unsigned subtraction cannot wrap; the
  // bound is 256 MiB of growth.
  EXPECT_LT(rss_peak - rss_before, 256u * 1024u);
}

}  // namespace
}  // namespace wendro::daemon::process_test
