// A forge kind's account list and credentials across nodes, without a cluster: the stamps a
// local store gives, what a received credential or list does to this node's configuration,
// the host-list guard, the catch-up of a linking peer, and the relay task against fake links.

#include <deque>
#include <mutex>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <gtest/gtest.h>

#include "daemon/config/live_targets.hpp"
#include "daemon/forge/cluster/credential_sync.hpp"
#include "daemon/forge/cluster/secret_relay.hpp"
#include "protocol/peer_message/config_sync.hpp"
#include "protocol/rec/rec.hpp"

namespace wendro::forge {
namespace {

namespace asio = boost::asio;
namespace pm = peer_message;

// Records the forge core's log lines.
class LogLines final : public log::Output {
 public:
  // Every target is open down to debug, so a line is not held back for its level before it reaches
  // write.
  log::Level level_for(std::string_view) const override { return log::Level::debug; }
  // Lines of other targets are dropped before the lock is taken, so the counts in these tests
  // cover the forge core alone.
  void write(std::string_view target, log::Level, std::string_view line) override {
    if (target != "wendro_daemon::forge::core") return;
    std::lock_guard lock(mutex);
    lines.emplace_back(line);
  }
  // Counts the lines that contain the text, not its occurrences: a line that holds it twice counts
  // once.
  std::size_t count(std::string_view text) const {
    std::lock_guard lock(mutex);
    return std::count_if(lines.begin(), lines.end(), [&](const std::string& l) { return l.find(text) != std::string::npos; });
  }
  // Joins all lines into one text, so that a test can search the whole log for something that must
  // not be there and print it on failure.
  std::string all() const {
    std::lock_guard lock(mutex);
    std::string out;
    for (const auto& l : lines) out += l + "\n";
    return out;
  }
  // Mutable because count and all are const and still have to lock it while they read `lines`.
  mutable std::mutex mutex;
  std::vector<std::string> lines;
};

// One node's configuration with a saver that can be made to fail, and its forge nodes.
class CredentialSync : public testing::Test {
 protected:
  // The previous output is kept so that TearDown can put it back. The levels are refreshed after
  // the swap, with the new output already in place; TearDown keeps the same order.
  void SetUp() override {
    logs_ = std::make_shared<LogLines>();
    previous_ = log::set_output(logs_);
    log::refresh_levels();
  }
  // Without this, later tests in the same process would go on writing into this test's recorder.
  void TearDown() override {
    log::set_output(previous_);
    log::refresh_levels();
  }

  // `self_` is the node under test and the other two are its peers. The ids are new for each test,
  // so nothing may depend on how they sort.
  const Uuid self_ = Uuid::v4(), peer_b_ = Uuid::v4(), peer_c_ = Uuid::v4();
  config::SharedConfig live_{config::DaemonConfig{}};
  // Counts successful saves only; a save made to fail returns before the increment.
  int saves_ = 0;
  bool fail_save_ = false;
  // The lambda reads `fail_save_` at each call, so a test can let some stores succeed and then
  // switch to failure halfway through.
  SaveConfig save_ = [this](const config::DaemonConfig&) -> Result<void> {
    if (fail_save_) return fail("disk full");
    ++saves_;
    return {};
  };
  ForgeNodes nodes_;
  std::shared_ptr<LogLines> logs_;
  std::shared_ptr<log::Output> previous_;

  // An account's host list, as the tests use the term, is the host followed by the standby nodes.
  static GithubAccountConfig github_account(const Uuid& id, const Uuid& host, std::vector<Uuid> standby = {}) {
    GithubAccountConfig a;
    a.id = id;
    a.name = "work";
    a.host_node_id = host;
    a.standby_node_ids = std::move(standby);
    return a;
  }
  // Replaces the whole GitHub section in a copy of the current configuration and puts it live
  // without calling the saver, so `saves_` counts only what the code under test saves.
  void put_github(std::vector<GithubAccountConfig> accounts, std::map<std::string, GithubToken> tokens, std::int64_t stamp = 10) {
    auto next = std::make_shared<config::DaemonConfig>(*live_.snapshot());
    next->github = config::GithubSection{std::move(accounts), stamp, std::move(tokens)};
    live_.replace(std::move(next));
  }
  // Returns a copy, as the snapshot it reads from is released on return. An empty optional means
  // that no entry exists, which differs from a cleared credential: that one is an entry with an
  // empty text.
  std::optional<GithubToken> github_token(const Uuid& id) const {
    auto s = live_.snapshot();
    if (!s->github) return std::nullopt;
    auto it = s->github->tokens.find(id.to_string());
    if (it == s->github->tokens.end()) return std::nullopt;
    return it->second;
  }
  static GithubToken token(std::string text, std::int64_t stamp) {
    GithubToken t;
    t.token = std::move(text);
    t.updated_at = stamp;
    return t;
  }
  // The updates sent since `rx` subscribed.
  static std::vector<CredentialUpdate> drained(daemon::Broadcast<CredentialUpdate>::Receiver& rx) {
    std::vector<CredentialUpdate> out;
    // Takes what is already waiting and stops at the first receive without a message. Taking
    // removes, so a second call returns only what was sent since the first.
    for (auto got = rx.try_recv(); got.message; got = rx.try_recv()) out.push_back(std::move(*got.message));
    return out;
  }
};

// Stamps must grow even when the clock does not, because a receiving node ignores a credential
// whose stamp is equal or older. With the times 5000, 5000, 10 and 10 the stored stamps are 5000,
// 5001, 5002 and 5003.
TEST_F(CredentialSync, StoredStampsGrowStrictlyAndEveryChangeIsAnnounced) {
  const Uuid id = Uuid::v4();
  // Subscribed before the first store, since a receiver sees only what is sent afterwards.
  auto rx = nodes_.secret_updates().subscribe();
  // No section yet: the store makes it; the account is not listed, so the update names no hosts.
  ASSERT_TRUE((store_forge_credential<GithubForge>(live_, save_, nodes_, id, token("ghp_a", 0), "GitHub token", 5000)));
  EXPECT_EQ(github_token(id)->updated_at, 5000);
  // The same millisecond again, then a clock behind a stored stamp: one more each time.
  ASSERT_TRUE((store_forge_credential<GithubForge>(live_, save_, nodes_, id, token("ghp_b", 0), "GitHub token", 5000)));
  EXPECT_EQ(github_token(id)->updated_at, 5001);
  ASSERT_TRUE((store_forge_credential<GithubForge>(live_, save_, nodes_, id, token("ghp_c", 0), "GitHub token", 10)));
  EXPECT_EQ(github_token(id)->updated_at, 5002);
  // Clearing stores the empty credential under a new stamp, and still goes out.
  ASSERT_TRUE((store_forge_credential<GithubForge>(live_, save_, nodes_, id, std::nullopt, "GitHub token", 10)));
  // The entry stays, with an empty text. Its stamp is what lets the clearing win over the older
  // token on other nodes.
  EXPECT_EQ(github_token(id)->token, "");
  EXPECT_EQ(github_token(id)->updated_at, 5003);

  auto updates = drained(rx);
  // One update for each of the four successful stores, the clearing included.
  ASSERT_EQ(updates.size(), 4u);
  EXPECT_TRUE(updates[0].hosts.empty());
  EXPECT_EQ(updates[3].updated_at, 5003);
  EXPECT_EQ(updates[3].kind, ForgeKind::Github);
  EXPECT_EQ(updates[1].secret.find("token")->as_string(), "ghp_b");

  // A failed save keeps nothing new in the live configuration and announces nothing.
  fail_save_ = true;
  // The time 9000 is far ahead of the stored stamp, so if anything of this attempt were kept, the
  // stamp check below would show it.
  auto failed = store_forge_credential<GithubForge>(live_, save_, nodes_, id, token("ghp_d", 0), "GitHub token", 9000);
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().to_string(), "failed to save the GitHub token: disk full");
  EXPECT_EQ(github_token(id)->updated_at, 5003);
  EXPECT_TRUE(drained(rx).empty());
}

// A credential from the az command line belongs to the node where the sign-in was made. The test
// goes through each way a credential could travel: the store's announcement, the relay after a
// list change, the catch-up of a peer, and the receiving side.
TEST_F(CredentialSync, AnAzSignInStaysOnItsNode) {
  const Uuid id = Uuid::v4();
  auto rx = nodes_.secret_updates().subscribe();
  AzureDevopsCredential az;
  az.source = AzureDevopsAuthSource::AzCli;
  az.run_as_user = "dev";
  // Storing succeeds as usual; only the announcement is left out.
  ASSERT_TRUE((store_forge_credential<AzureDevopsForge>(live_, save_, nodes_, id, az, "Azure DevOps credential", 100)));
  EXPECT_TRUE(drained(rx).empty());
  AzureDevopsCredential pat;
  pat.token = "ado-pat";
  // The same account at the same time, but with a token of its own, is announced. This shows that
  // the silence above came from the credential's source.
  ASSERT_TRUE((store_forge_credential<AzureDevopsForge>(live_, save_, nodes_, id, pat, "Azure DevOps credential", 100)));
  EXPECT_EQ(drained(rx).size(), 1u);

  // Neither the catch-up nor a list change relays an az sign-in; a received one is refused.
  AzureDevopsAccountConfig account;
  account.id = id;
  account.host_node_id = self_;
  account.standby_node_ids = {peer_b_};
  // The account lists peer B as a standby, so its host list would allow sending. Only the az
  // source can explain why the next checks find nothing.
  config::AzureDevopsSection section{{account}, 1, {{id.to_string(), az}}};
  relay_forge_credentials<AzureDevopsForge>(nodes_, section, section.accounts);
  EXPECT_TRUE(drained(rx).empty());
  auto next = std::make_shared<config::DaemonConfig>();
  next->azure_devops = section;
  live_.replace(next);
  EXPECT_TRUE(credential_updates_for_peer<AzureDevopsForge>(live_, peer_b_).empty());
  // The credential's own stamp is set to the 50 that the message carries, and this node hosts the
  // account, so neither a stamp mismatch nor the host list can be the cause of the refusal.
  az.updated_at = 50;
  auto refused = accept_synced_credential<AzureDevopsForge>(live_, save_, self_, id, 50, rec::to_value(az));
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().to_string(), "a Azure DevOps secret bound to its node cannot be synced");
}

// Two outcomes other than storing are kept apart: an old stamp or an account not held here is
// ignored without an error, while a malformed message is refused with one.
TEST_F(CredentialSync, AReceivedCredentialIsStoredOnlyWhenNewerAndHeldHere) {
  // This node is a standby of `mine`, is missing from the host list of `elsewhere`, and does not
  // know `unknown` at all.
  const Uuid mine = Uuid::v4(), elsewhere = Uuid::v4(), unknown = Uuid::v4();
  put_github({github_account(mine, peer_b_, {self_}), github_account(elsewhere, peer_b_, {peer_c_})},
             {{mine.to_string(), token("ghp_old", 1000)}});
  struct Case {
    const char* what;
    Uuid id;
    std::int64_t message_stamp;
    json::Value secret;
    std::optional<SyncedCredential> result;  // none: refused with `error`
    std::string error;
  };
  // The rows share one configuration and run in order. The stored stamp starts at 1000, the
  // "newer" row raises it to 1001, and the cleared credential must then beat that with 1002. The
  // refused rows also use 1001, so a refusal that stored its stamp would make the "newer" row
  // fail.
  const std::vector<Case> cases = {
      {"same stamp", mine, 1000, rec::to_value(token("ghp_x", 1000)), SyncedCredential::ignored, ""},
      {"older stamp", mine, 999, rec::to_value(token("ghp_x", 999)), SyncedCredential::ignored, ""},
      {"unknown account", unknown, 5000, rec::to_value(token("ghp_x", 5000)), SyncedCredential::ignored, ""},
      {"not in the host list", elsewhere, 5000, rec::to_value(token("ghp_x", 5000)), SyncedCredential::ignored, ""},
      {"mismatched stamp", mine, 1001, rec::to_value(token("ghp_x", 1002)), std::nullopt,
       "synced GitHub secret has a mismatched timestamp"},
      {"unreadable", mine, 1001, json::Value("text"), std::nullopt, "invalid synced GitHub secret"},
      {"newer", mine, 1001, rec::to_value(token("ghp_new", 1001)), SyncedCredential::stored, ""},
      // A cleared credential spreads like a set one.
      {"newer and cleared", mine, 1002, rec::to_value(token("", 1002)), SyncedCredential::stored, ""},
  };
  for (const auto& c : cases) {
    auto got = accept_synced_credential<GithubForge>(live_, save_, self_, c.id, c.message_stamp, c.secret);
    if (c.result) {
      ASSERT_TRUE(got) << c.what << ": " << got.error().to_string();
      EXPECT_EQ(*got, *c.result) << c.what;
    } else {
      ASSERT_FALSE(got) << c.what;
      // rfind with position 0 checks that the message starts with the expected text, so the reader
      // may add details after it.
      EXPECT_EQ(got.error().to_string().rfind(c.error, 0), 0u) << c.what << ": " << got.error().to_string();
    }
  }
  EXPECT_EQ(github_token(mine)->updated_at, 1002);
  EXPECT_EQ(github_token(mine)->token, "");
  EXPECT_FALSE(github_token(elsewhere));
  EXPECT_FALSE(github_token(unknown));
  // One save for each of the two stored rows; ignored and refused messages do not touch the disk.
  EXPECT_EQ(saves_, 2);
}

// Only a node already in an account's current host list may change that list. Other fields, new
// accounts and removed accounts are accepted from any sender.
TEST_F(CredentialSync, TheHostListGuard) {
  const Uuid a = Uuid::v4(), other = Uuid::v4();
  // The first account is held by this node and B, the second by this node alone. C is in neither
  // list and plays the outsider.
  const std::vector<GithubAccountConfig> current = {github_account(a, self_, {peer_b_}), github_account(other, self_)};
  auto moved = current;
  // C becomes the host here, yet as a sender it is still refused: membership is judged by the
  // current list, not by the received one.
  moved[0].host_node_id = peer_c_;
  auto renamed = current;
  renamed[0].name = "renamed";
  auto added = current;
  added.push_back(github_account(Uuid::v4(), peer_c_));
  auto both_moved = current;
  // This changes only the standby list of the first account, which counts as a changed host list
  // just like a new host does.
  both_moved[0].standby_node_ids = {peer_c_};
  both_moved[1].host_node_id = peer_c_;
  struct Case {
    const char* what;
    std::vector<GithubAccountConfig> received;
    Uuid sender;
    bool refused;
    std::size_t warnings;
  };
  // The warnings are counted per account: one changed list from outside gives one, two give two,
  // although the received list is refused as a whole.
  const std::vector<Case> cases = {
      {"moved by the host", moved, self_, false, 0},
      {"moved by a standby", moved, peer_b_, false, 0},
      {"moved by a node outside", moved, peer_c_, true, 1},
      {"other fields, from anyone", renamed, peer_c_, false, 0},
      {"a new account, from anyone", added, peer_c_, false, 0},
      {"two moved from outside", both_moved, peer_c_, true, 2},
      {"empty list", {}, peer_c_, false, 0},
  };
  for (const auto& c : cases) {
    // The recorder collects lines over all rows, so each row compares the growth of the count and
    // not the total.
    const auto before = logs_->count("refused a GitHub account list that changes a host list from a node outside it");
    // The function returns true for a refusal, not for an accepted list.
    EXPECT_EQ(check_synced_host_lists<GithubForge>(current, c.received, c.sender), c.refused) << c.what;
    EXPECT_EQ(logs_->count("refused a GitHub account list that changes a host list from a node outside it") - before, c.warnings)
        << c.what;
  }
}

// Follows one node through a stale, an accepted and a refused list. Credentials are not part of
// the list, so applying it must also hand over or drop those of accounts that this node no longer
// holds.
TEST_F(CredentialSync, AReceivedListIsAppliedWhenNewerAndCredentialsFollowIt) {
  const Uuid kept = Uuid::v4(), leaving = Uuid::v4(), deleted = Uuid::v4();
  put_github({github_account(kept, self_, {peer_b_}), github_account(leaving, self_), github_account(deleted, self_)},
             {{kept.to_string(), token("ghp_kept", 7)}, {leaving.to_string(), token("ghp_leaving", 8)},
              {deleted.to_string(), token("ghp_deleted", 9)}},
             100);
  // Gives the forge nodes this node's own id before any list is applied.
  nodes_.join_peers(std::make_shared<ForgePeers>(ForgePeers{.local_node_id = self_}));
  auto rx = nodes_.secret_updates().subscribe();

  // Not newer than this node's stamp: nothing changes.
  SharedGithubConfig stale{{github_account(kept, self_)}, 100};
  // The list carries 100, equal to the stored stamp, so equality is already stale. Without that
  // rule two nodes could go on applying each other's lists.
  EXPECT_EQ(*apply_synced_account_list<GithubForge>(live_, save_, nodes_, self_, stale, nullptr), SyncedList::stale);
  EXPECT_EQ(live_.snapshot()->github->accounts.size(), 3u);

  // From the host, a newer list moving `leaving` to C (this node leaves its host list) and
  // dropping `deleted`: the moved credential goes to C first, then this node forgets it.
  auto moved = github_account(leaving, peer_c_);
  // The sender below is this node's own id, which is in the host list of all three accounts, so
  // the guard lets the move through.
  SharedGithubConfig fresh{{github_account(kept, self_, {peer_b_}), moved}, 200};
  std::vector<Uuid> changed;
  EXPECT_EQ(*apply_synced_account_list<GithubForge>(live_, save_, nodes_, self_, fresh, &changed), SyncedList::applied);
  // Only the account whose host list changed is reported. The unchanged `kept` and the removed
  // `deleted` are not.
  EXPECT_EQ(changed, std::vector<Uuid>{leaving});
  auto section = *live_.snapshot()->github;
  EXPECT_EQ(section.updated_at, 200);
  EXPECT_EQ(section.accounts.size(), 2u);
  EXPECT_TRUE(github_token(kept));
  EXPECT_FALSE(github_token(leaving));
  EXPECT_FALSE(github_token(deleted));
  auto updates = drained(rx);
  ASSERT_EQ(updates.size(), 2u);
  EXPECT_EQ(updates[1].account_id, leaving);
  // The hosts are those of the new list, so C receives the credential even though this node is no
  // longer in it. If the credential were dropped before the relay, nothing would be left to send.
  EXPECT_EQ(updates[1].hosts, std::vector<Uuid>{peer_c_});
  EXPECT_EQ(updates[1].updated_at, 8);  // the stored stamp, unchanged

  // From a node outside the host list, a move is refused whole.
  SharedGithubConfig hostile{{github_account(kept, peer_c_)}, 300};
  // C names itself as the new host, which does not help, as it is not in the current host list.
  EXPECT_EQ(*apply_synced_account_list<GithubForge>(live_, save_, nodes_, peer_c_, hostile, nullptr), SyncedList::refused);
  // The stamp stays at 200 and does not move to 300, so a refused list cannot make later valid
  // ones look stale.
  EXPECT_EQ(live_.snapshot()->github->updated_at, 200);
}

// A peer gets a credential only if it is in the account's host list and a credential is stored
// here. Of the four accounts, `none` fails the first condition and `absent` the second.
TEST_F(CredentialSync, ALinkingPeerIsCaughtUpWithWhatItMayHold) {
  const Uuid standby = Uuid::v4(), host = Uuid::v4(), none = Uuid::v4(), absent = Uuid::v4();
  put_github({github_account(standby, self_, {peer_b_}), github_account(host, peer_b_), github_account(none, self_),
              github_account(absent, peer_b_)},
             {{standby.to_string(), token("ghp_1", 11)}, {host.to_string(), token("", 12)}, {none.to_string(), token("ghp_3", 13)}});
  auto updates = credential_updates_for_peer<GithubForge>(live_, peer_b_);
  ASSERT_EQ(updates.size(), 2u);
  EXPECT_EQ(updates[0].account_id, standby);
  // The update names the complete host list, host first, and not just the peer being caught up.
  EXPECT_EQ(updates[0].hosts, (std::vector<Uuid>{self_, peer_b_}));
  EXPECT_EQ(updates[0].updated_at, 11);
  EXPECT_EQ(updates[1].account_id, host);  // an empty credential is sent too
  EXPECT_TRUE(credential_updates_for_peer<GithubForge>(live_, peer_c_).empty());
}

// Fake links: which peers are up, and every message sent.
struct FakeLinks {
  std::set<Uuid> linked;
  std::set<Uuid> failing;
  std::mutex mutex;
  std::vector<std::pair<Uuid, PeerMessage>> sent;
  std::size_t sent_count() {
    std::lock_guard lock(mutex);
    return sent.size();
  }
  // The callbacks hold a pointer to this object, so it must outlive the peers it hands out. They
  // look up `linked` and `failing` at each call, so later changes to the sets take effect.
  std::shared_ptr<const ForgePeers> peers(const Uuid& self) {
    auto p = std::make_shared<ForgePeers>();
    p->local_node_id = self;
    p->is_peer_linked = [this](const Uuid& n) { return linked.contains(n); };
    // A coroutine made from a lambda reads its captures through the lambda object, so the returned
    // peers must stay alive until each send has ended.
    p->send_critical = [this](Uuid n, PeerMessage m) -> asio::awaitable<Result<void>> {
      // A failing peer returns before anything is recorded, so `sent` holds only messages that
      // were delivered.
      if (failing.contains(n)) co_return fail("peer outbound channel closed");
      std::lock_guard lock(mutex);
      sent.emplace_back(n, std::move(m));
      co_return Result<void>{};
    };
    return p;
  }
};

// The first update names four nodes, each a different case: this node itself, a linked peer, an
// unlinked one and a linked peer whose send fails. Only B may end up with a message.
TEST_F(CredentialSync, TheRelaySendsToTheLinkedPeersOfTheHostListOnly) {
  FakeLinks links;
  links.linked = {peer_b_, peer_c_};
  links.failing = {peer_c_};
  const Uuid d = Uuid::v4();  // in the list, not linked
  daemon::Broadcast<CredentialUpdate> channel("test updates", kSecretUpdatesCapacity);
  // Subscribed before the sends, as the channel gives a receiver only what follows its
  // subscription.
  auto rx = channel.subscribe();
  const Uuid a = Uuid::v4();
  channel.send(CredentialUpdate{.hosts = {self_, peer_b_, d, peer_c_}, .secret = rec::to_value(token("ghp_r", 5)),
                                .account_id = a, .updated_at = 5, .kind = ForgeKind::Gitlab});
  // This update names only the sending node and the next one names none, so neither may cause a
  // send.
  channel.send(CredentialUpdate{.hosts = {self_}, .secret = rec::to_value(token("ghp_s", 6)), .account_id = a, .updated_at = 6});
  channel.send(CredentialUpdate{.hosts = {}, .secret = rec::to_value(token("ghp_t", 7)), .account_id = a, .updated_at = 7});
  channel.close();  // the relay drains what is held, then ends
  asio::io_context io;
  asio::co_spawn(io, run_forge_secret_relay(std::move(rx), links.peers(self_), daemon::server::WaitStop{}), asio::detached);
  // Returns once the relay coroutine has ended. This depends on the channel being closed above, as
  // an open one would keep the relay waiting for more.
  io.run();
  ASSERT_EQ(links.sent.size(), 1u);
  EXPECT_EQ(links.sent[0].first, peer_b_);
  // The pointer is null if the message is of another type, hence the ASSERT before it is used.
  const auto* secret = links.sent[0].second.get<pm::SyncForgeSecret>();
  ASSERT_TRUE(secret);
  EXPECT_EQ(secret->kind, ForgeKind::Gitlab);
  EXPECT_EQ(secret->updated_at, 5);
  EXPECT_EQ(secret->secret.value.find("token")->as_string(), "ghp_r");
  // One line for C, whose send failed. The unlinked node adds none, so not being linked is not
  // reported as a failure.
  EXPECT_EQ(logs_->count("failed to send a forge secret to a host-list peer"), 1u);
  // All three tokens of this test start with "ghp_", so one search over the whole log shows that
  // no secret was written, not even along with the failed send.
  EXPECT_EQ(logs_->all().find("ghp_"), std::string::npos) << logs_->all();
}

TEST_F(CredentialSync, ARelayThatFellBehindSaysHowManyItLost) {
  FakeLinks links;
  links.linked = {peer_b_};
  daemon::Broadcast<CredentialUpdate> channel("test updates", kSecretUpdatesCapacity);
  auto rx = channel.subscribe();
  // The stamps count from 1 to 33, so each message shows its place in the sequence. Nothing is
  // received during the loop, so the channel has to give up what exceeds its capacity.
  for (int i = 1; i <= 33; ++i)
    channel.send(CredentialUpdate{.hosts = {peer_b_}, .secret = rec::to_value(token("t", i)), .account_id = Uuid::v4(), .updated_at = i});
  channel.close();
  asio::io_context io;
  asio::co_spawn(io, run_forge_secret_relay(std::move(rx), links.peers(self_), daemon::server::WaitStop{}), asio::detached);
  io.run();
  // One of the 33 updates is gone and the rest are still delivered: falling behind does not end
  // the relay.
  ASSERT_EQ(links.sent.size(), 32u);
  // The first delivered stamp is 2, so the oldest update was the one lost and the newest are kept.
  EXPECT_EQ(links.sent.front().second.get<pm::SyncForgeSecret>()->updated_at, 2);
  EXPECT_EQ(logs_->count("forge secret relay lagged; peers catch up on their next link skipped=1"), 1u) << logs_->all();
}

}  // namespace
}  // namespace wendro::forge
