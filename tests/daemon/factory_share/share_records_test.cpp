// Factory sharing below the network: the checks of share requests, the digests and the one-time
// join on the home, the frames a share connection may carry each way, what a partner's request
// may reach on the home, the guest's copy of a shared board, and which requests cross a share.

#include <gtest/gtest.h>

#include "daemon/db/general/record_tables.hpp"
#include "daemon/factory/engine/shared_board.hpp"
#include "daemon/factory_share/admission.hpp"
#include "daemon/factory_share/forward.hpp"
#include "daemon/factory_share/frames.hpp"
#include "daemon/factory_share/records.hpp"
#include "daemon/factory_share/registry.hpp"
#include "daemon/factory_share/scope.hpp"
#include "daemon/server/ws/client/share_frames.hpp"
#include "protocol/factory/share_link.hpp"
#include "protocol/rec/rec.hpp"
#include "tests/daemon/factory/board/engine_fixture.hpp"
#include "util/json/parser.hpp"
#include "util/pairing/pairing_secret.hpp"

namespace wendro::factory_share {
namespace {

using factory::testing::EngineFixture;

// The store tests put a home share straight into the fixture's database, run the join, grant, stop
// or listing functions on it, and reload the record to see what was kept and what was erased. The
// record itself carries the state between calls: the code digest, the failure count, then the
// credential digest. A successful join replaces the code digest with a credential digest, and
// stopping the share clears both. The first two tests need no database and check only text rules
// and digests.
const std::string kHomeIdentity(64, 'a');
const std::string kGuestIdentity(64, 'b');

TEST(ShareChecks, LabelsAddressesIdentitiesAndPartnerUsers) {
  EXPECT_EQ(check_share_label("  Acme  ").value(), "Acme");
  EXPECT_TRUE(check_share_label(std::string(60, 'x')));
  EXPECT_EQ(check_share_label(std::string(61, 'x')).error().to_string(), "a name may have at most 60 characters");
  std::string sixty_wide;
  for (int i = 0; i < 60; ++i) sixty_wide += "\xc3\xa9";  // 60 characters, 120 bytes
  EXPECT_TRUE(check_share_label(sixty_wide)) << "characters are counted, not bytes";
  EXPECT_EQ(check_share_label("   ").error().to_string(), "enter a name the partner sees you as");

  struct Case {
    std::string text;
    std::optional<std::pair<std::string, std::uint16_t>> expected;
  };
  // Brackets are stripped from an IPv6 host. The port must be present and fit 16 bits, so 70000 is
  // refused because it is past 65535. A plus sign before the port is accepted, a minus is not.
  const std::vector<Case> addresses{
      {"10.0.0.5:9178", std::pair<std::string, std::uint16_t>{"10.0.0.5", 9178}},
      {"[::1]:9178", std::pair<std::string, std::uint16_t>{"::1", 9178}},
      {"[fe80::1]:+80", std::pair<std::string, std::uint16_t>{"fe80::1", 80}},
      {"10.0.0.5:70000", std::nullopt},
      {"10.0.0.5", std::nullopt},
      {"host:", std::nullopt},
      {"host:-1", std::nullopt},
  };
  for (const auto& c : addresses) EXPECT_EQ(split_host_port(c.text), c.expected) << c.text;

  EXPECT_TRUE(decode_share_identity(kHomeIdentity));
  // One text is a digit short, one is a whole byte too long, and the last has the right 64
  // characters but ends in two that are not hex digits.
  for (std::string bad : {std::string(63, 'a'), std::string(66, 'a'), std::string(62, 'a') + "zz"})
    EXPECT_EQ(decode_share_identity(bad).error().to_string(), "malformed node identity") << bad;

  // The two spellings of wendro-factory-b are equal only after trimming, so trimming has to come
  // before duplicates are dropped. The result is sorted, whatever order was typed.
  EXPECT_EQ(check_partner_users({" wendro-factory-b ", "wendro-factory-a", "wendro-factory-b"}).value(),
            (std::vector<std::string>{"wendro-factory-a", "wendro-factory-b"}));
  EXPECT_EQ(check_partner_users({"root"}).error().to_string(),
            "'root' is not a factory user; a partner's projects run as wendro-factory-<name>");
}

TEST(ShareChecks, DigestsMatchOnlyTheirOwnText) {
  const std::string digest = share_code_hash("ABCDE");
  EXPECT_EQ(digest.size(), 64u);
  EXPECT_TRUE(share_secret_matches("ABCDE", digest));
  EXPECT_FALSE(share_secret_matches("ABCDF", digest));
  // An empty stored digest must match nothing, and one that lost its first character must fail on
  // its length instead of being compared over the part that remains.
  EXPECT_FALSE(share_secret_matches("ABCDE", ""));
  EXPECT_FALSE(share_secret_matches("ABCDE", digest.substr(1)));
}

class ShareStore : public EngineFixture {
 protected:
  // The base fixture is set up first, so that engine_ is ready when it is handed to services_.
  void SetUp() override {
    EngineFixture::SetUp();
    services_.engine = engine_;
    services_.registry = new_share_registry();
    services_.node.identity = kHomeIdentity;
    services_.flag_on = [] { return true; };
  }

  db::Database& db() { return *db_; }

  // A home share with an open invite for `code` (normalised), valid until `expires`.
  StoredShare open_invite(const std::string& code, Timestamp expires) {
    // The record is written directly instead of through the call that creates invites, so a test
    // can choose the code and the expiry. Only the digest of the code is stored. It must be taken
    // from the normalised form, because a join normalises what was typed before comparing.
    StoredShare s;
    s.share.id = Uuid::v4();
    s.share.role = FactoryShareRole::Home;
    s.share.name = "Shared";
    s.share.home.label = "Home";
    s.share.home.identity = kHomeIdentity;
    s.share.project_ids = {Uuid::v4()};
    s.share.partner_users = {"wendro-factory-partner"};
    s.share.invite_expires_at = expires;
    s.code_hash = share_code_hash(code);
    EXPECT_TRUE(save_stored_share(db(), s));
    return s;
  }

  // The identity differs from the home's, as a join requires; a test of that rule overwrites it.
  FactoryShareSide guest(std::string label = "Partner") {
    FactoryShareSide g;
    g.label = std::move(label);
    g.identity = kGuestIdentity;
    return g;
  }

  // The first value() unwraps the load itself, the second the record, which may be absent.
  StoredShare reload(const Uuid& id) { return load_stored_share(db(), id).value().value(); }

  ShareServices services_;
};

TEST_F(ShareStore, FourWrongCodesThenTheRightOneJoinAndTheFifthDisablesTheInvite) {
  auto code = pairing::generate_pairing_code().value();
  // The generated code is in the form a person types, while the stored digest needs the normalised
  // one. Both are kept, because the joins below use the typed form.
  const std::string normal = pairing::normalize_pairing_code(code).value();
  const Timestamp later(Timestamp::now().seconds() + 600, 0);
  const auto s = open_invite(normal, later);
  // Four is one below the limit, so the invite must still be open afterwards. The count is kept in
  // the stored record and so adds up over separate calls.
  for (int i = 0; i < 4; ++i)
    EXPECT_EQ(join_factory_share(db(), s.share.id, "WRONG-CODE0-00000-00000", guest(), Timestamp::now()).error().to_string(),
              "wrong invite code");
  EXPECT_EQ(reload(s.share.id).join_failures, 4u);
  // Typed in another form: the code normalises to the same characters.
  std::string typed = code;
  // tolower is undefined for negative values, hence the cast to unsigned char first.
  for (auto& ch : typed) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
  auto joined = join_factory_share(db(), s.share.id, typed, guest(), Timestamp::now());
  ASSERT_TRUE(joined) << joined.error().to_string();
  const StoredShare after = reload(s.share.id);
  EXPECT_FALSE(after.code_hash);
  ASSERT_TRUE(after.credential_hash);
  EXPECT_EQ(*after.credential_hash, share_code_hash(joined->credential)) << "only the digest of the credential is kept";
  EXPECT_FALSE(after.credential);
  EXPECT_TRUE(after.share.accepted_at);
  EXPECT_FALSE(after.share.invite_expires_at);
  // The right code fails the second time because the join erased its digest. The answer is the
  // same as for an expired invite.
  EXPECT_EQ(join_factory_share(db(), s.share.id, code, guest(), Timestamp::now()).error().to_string(),
            "this invite is not valid any more; ask for a new link");

  // The same code opens a second share, whose failure count starts at zero: failures belong to a
  // share, not to a code.
  const auto second = open_invite(normal, later);
  // Text that does not even have the shape of a code counts as a failure too.
  for (int i = 0; i < 5; ++i) (void)join_factory_share(db(), second.share.id, "nope", guest(), Timestamp::now());
  EXPECT_FALSE(reload(second.share.id).code_hash) << "the fifth wrong code disables the invite";
  EXPECT_EQ(join_factory_share(db(), second.share.id, code, guest(), Timestamp::now()).error().to_string(),
            "this invite is not valid any more; ask for a new link");
}

TEST_F(ShareStore, AJoinIsRefusedFromTheHomeItselfAtTheExpiryAndWithABadLabel) {
  const std::string code = pairing::normalize_pairing_code(pairing::generate_pairing_code().value()).value();
  const Timestamp expiry(Timestamp::now().seconds() + 600, 0);
  const auto s = open_invite(code, expiry);
  // The code is right, so the identity alone causes the refusal.
  FactoryShareSide self = guest();
  self.identity = kHomeIdentity;
  EXPECT_EQ(join_factory_share(db(), s.share.id, code, self, Timestamp::now()).error().to_string(), "a node cannot join its own share");
  EXPECT_EQ(reload(s.share.id).join_failures, 0u) << "not counted as a wrong code";
  EXPECT_EQ(join_factory_share(db(), s.share.id, code, guest(" "), Timestamp::now()).error().to_string(),
            "enter a name the partner sees you as");
  // The expiry passed as the current time is already too late: an invite is valid strictly before
  // that second. The refusals above left the code unspent, so only the time can cause this one.
  EXPECT_EQ(join_factory_share(db(), s.share.id, code, guest(), expiry).error().to_string(),
            "this invite is not valid any more; ask for a new link");
  EXPECT_EQ(join_factory_share(db(), Uuid::v4(), code, guest(), Timestamp::now()).error().to_string(),
            "this invite is not valid any more; ask for a new link");
}

TEST_F(ShareStore, ACredentialGrantsItsShareUntilTheShareStops) {
  const std::string code = pairing::normalize_pairing_code(pairing::generate_pairing_code().value()).value();
  const auto s = open_invite(code, Timestamp(Timestamp::now().seconds() + 600, 0));
  auto joined = join_factory_share(db(), s.share.id, code, guest(), Timestamp::now());
  ASSERT_TRUE(joined);
  auto grant = share_credential_grant(db(), joined->credential);
  ASSERT_TRUE(grant);
  EXPECT_EQ(grant->share_id, s.share.id);
  EXPECT_EQ(grant->guest_label, "Partner");
  EXPECT_EQ(grant->partner_users, s.share.partner_users);
  std::string altered = joined->credential;
  // The replacement differs from the last character whatever that was: a '0' becomes '1', anything
  // else becomes '0'.
  altered.back() = altered.back() == '0' ? '1' : '0';
  EXPECT_FALSE(share_credential_grant(db(), altered));
  EXPECT_FALSE(share_credential_grant(db(), "wfs1.not-a-share"));

  // The same credential stored as a guest share here grants nothing.
  StoredShare as_guest = reload(s.share.id);
  // A new id makes this a second record, so the home share stays in place for the stop below.
  as_guest.share.id = Uuid::v4();
  as_guest.share.role = FactoryShareRole::Guest;
  ASSERT_TRUE(save_stored_share(db(), as_guest));
  EXPECT_FALSE(share_credential_grant(db(), share_credential_text(ShareCredential{as_guest.share.id, "x"})));

  // The share is reloaded because s still holds the state before the join.
  ASSERT_TRUE(stop_factory_share(services_, reload(s.share.id)));
  EXPECT_FALSE(share_credential_grant(db(), joined->credential));
  const StoredShare stopped = reload(s.share.id);
  // Stopping keeps the record, marked with the time, and erases only its secrets.
  EXPECT_TRUE(stopped.share.revoked_at);
  EXPECT_FALSE(stopped.code_hash || stopped.credential_hash || stopped.credential);
}

TEST_F(ShareStore, ListingShowsNoSecretsNewestFirst) {
  EXPECT_TRUE(list_factory_shares(services_).value().empty());
  // A code as short as "A" will do, since open_invite only hashes it and nobody joins here.
  auto a = open_invite("A", Timestamp(Timestamp::now().seconds() + 60, 0));
  // Fixed creation times make the order certain; two shares created within the same second could
  // tie. Saving again under the same id replaces the record, so two are listed, not four.
  a.share.created_at = Timestamp(100, 0);
  ASSERT_TRUE(save_stored_share(db(), a));
  auto b = open_invite("B", Timestamp(Timestamp::now().seconds() + 60, 0));
  b.share.created_at = Timestamp(200, 0);
  ASSERT_TRUE(save_stored_share(db(), b));
  auto listed = list_factory_shares(services_);
  ASSERT_TRUE(listed);
  ASSERT_EQ(listed->size(), 2u);
  EXPECT_EQ((*listed)[0].id, b.share.id);
  std::string text;
  for (const auto& share : *listed) text += rec::to_json(share);
  // The digest sits beside the share in StoredShare, not inside it, so the listed share must not
  // carry it into its JSON.
  EXPECT_EQ(text.find(*a.code_hash), std::string::npos);
}

}  // namespace
}  // namespace wendro::factory_share
