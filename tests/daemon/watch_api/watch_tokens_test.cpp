// The node's watch tokens as a client manages them, on a real store: the creation rules, what
// the token text carries, and revocation.

#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>

#include "daemon/db/general/watch_tokens.hpp"
#include "daemon/watch_api/token_requests.hpp"
#include "tests/daemon/watch_api/watch_token_fixture.hpp"
#include "util/base64.hpp"
#include "util/crypto/bytes.hpp"
#include "util/watch/watch_token.hpp"

namespace wendro::daemon::watch_api {
namespace {

namespace asio = boost::asio;
namespace cm = client_message;
using testing::WatchTokens;


TEST_F(WatchTokens, CreationRules) {
  using S = WatchScope;
  std::string accented;
  for (int i = 0; i < 64; ++i) accented += "\xc3\xa9";
  EXPECT_EQ(refusal(create(accented, {S::Read})), "created");
  EXPECT_EQ(refusal(create(accented + "e", {S::Read})), "the label must be 1 to 64 characters");
  EXPECT_EQ(refusal(create("   ", {S::Read})), "the label must be 1 to 64 characters");
  EXPECT_EQ(refusal(create("a\tb", {S::Read})), "the label must be 1 to 64 characters");
  EXPECT_EQ(refusal(create("phone", {})), "name at least one scope (read, act, message)");
  const Timestamp now = Timestamp::now();
  EXPECT_EQ(refusal(create("phone", {S::Read}, Timestamp(now.seconds() - 1, 0))), "the expiry must be in the future");

  auto off = services_;
  off.auth = new_watch_auth_state(std::nullopt);
  cm::CreateWatchToken request{.label = "x", .scopes = {S::Read}};
  auto refused = run([&] { return handle_create_watch_token(off, request); });
  EXPECT_EQ(refused.error().chain().front(),
            "the watch API is off because watch.key is unreadable (see the daemon log)");
  off.db = nullptr;
  refused = run([&] { return handle_create_watch_token(off, request); });
  EXPECT_EQ(refused.error().chain().front(), "watch tokens need the node database");
}

TEST_F(WatchTokens, TheTokenTextCarriesSignedClaimsAndTheKey) {
  using S = WatchScope;
  const Timestamp expiry(Timestamp::now().seconds() + 3600, 750000000);
  auto created = create("  phone  ", {S::Message, S::Read, S::Read}, expiry);
  ASSERT_TRUE(created) << created.error().to_string();
  EXPECT_EQ(created->token.label, "phone");
  EXPECT_EQ(created->token.scopes, (std::vector<S>{S::Read, S::Message}));
  const std::string& secret = created->secret;
  ASSERT_TRUE(secret.starts_with("wch1."));
  const auto last_dot = secret.rfind('.');
  const std::string capability = secret.substr(5, last_dot - 5);
  auto claims = watch::verify_capability(capability, services_.identity->pair.public_key());
  ASSERT_TRUE(claims) << claims.error().to_string();
  EXPECT_EQ(claims->tid, created->token.id);
  EXPECT_EQ(claims->scopes, (std::vector<std::string>{"read", "message"}));
  EXPECT_EQ(claims->exp, expiry.seconds());
  auto key = base64::decode_url(secret.substr(last_dot + 1));
  ASSERT_TRUE(key);
  const auto expected = *watch_token_key(*services_.auth, claims->tid);
  EXPECT_TRUE(std::equal(key->begin(), key->end(), expected.begin(), expected.end()));
  auto payload = base64::decode_url(capability.substr(0, capability.find('.')));
  ASSERT_TRUE(payload);
  EXPECT_TRUE(crypto::as_text(*payload).starts_with(R"({"v":1,"node":")"));

  auto stored = db::load_watch_token(*services_.db, claims->tid);
  ASSERT_TRUE(stored && *stored);
  EXPECT_EQ((*stored)->expires_at, Timestamp(expiry.seconds(), 750000000));
}

TEST_F(WatchTokens, RevokeOnce) {
  auto created = create("phone", {WatchScope::Read});
  ASSERT_TRUE(created);
  auto revoke = [&](std::string id) {
    cm::RevokeWatchToken request{.token_id = std::move(id)};
    return run([&] { return handle_revoke_watch_token(services_, request); });
  };
  auto first = revoke(created->token.id);
  ASSERT_TRUE(first) << first.error().to_string();
  ASSERT_EQ(first->tokens.size(), 1u);
  EXPECT_TRUE(first->tokens[0].revoked_at);
  EXPECT_EQ(revoke(created->token.id).error().chain().front(), "no live watch token has this id");
  std::string upper = created->token.id;
  for (auto& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  EXPECT_EQ(revoke(upper).error().chain().front(), "not a watch token id");
  auto listed = run([&] { return handle_list_watch_tokens(services_); });
  ASSERT_TRUE(listed);
  EXPECT_EQ(listed->tokens.size(), 1u);
}

}  // namespace
}  // namespace wendro::daemon::watch_api
