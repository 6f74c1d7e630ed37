/*
 * Exchanges an invite code for a credential, and later turns a presented credential into the
 * rights it grants. Both work on the share's stored row: a join loads it, replaces the code's
 * digest with the credential's and saves it, all under one lock. The grant check reads the row
 * again on each call, so it goes by what the row holds at that moment.
 */
#include "daemon/factory_share/admission.hpp"

#include <mutex>

#include "daemon/factory_share/records.hpp"
#include "protocol/factory/share_link.hpp"
#include "util/crypto/hex.hpp"
#include "util/pairing/pairing_secret.hpp"
#include "util/pairing/proofs.hpp"

namespace wendro::factory_share {

namespace {

constexpr std::string_view kInviteNotValid = "this invite is not valid any more; ask for a new link";

// One join at a time across every share of the node: one code admits one guest, and the count
// of wrong codes stays exact.
std::mutex& join_lock() {
  static std::mutex m;
  return m;
}

bool invite_open(const StoredShare& s, Timestamp now) {
  // An invite without an expiry time counts as closed, and one with it is closed from that very
  // moment on.
  return s.share.role == FactoryShareRole::Home && !s.share.revoked_at && !s.share.accepted_at && s.share.invite_expires_at &&
         *s.share.invite_expires_at > now && s.join_failures < kMaxJoinFailures && s.code_hash;
}

}  // namespace

Result<daemon::ShareJoined> join_factory_share(db::Database& db, const Uuid& share_id, const std::string& code,
                                               const FactoryShareSide& guest, Timestamp now) {
  std::lock_guard lock(join_lock());
  auto loaded = load_stored_share(db, share_id);
  if (!loaded) return std::unexpected(std::move(loaded.error()));
  if (!*loaded || !invite_open(**loaded, now)) return fail(std::string(kInviteNotValid));
  StoredShare stored = std::move(**loaded);
  auto normalized = pairing::normalize_pairing_code(code);
  const std::string presented = normalized ? *normalized : std::string();
  if (!share_secret_matches(presented, *stored.code_hash)) {
    ++stored.join_failures;
    // With four failures stored, one more makes five and removes the code's digest. The count is
    // saved before the error goes out, so the next join sees it.
    if (stored.join_failures >= kMaxJoinFailures) stored.code_hash.reset();
    if (auto saved = save_stored_share(db, stored); !saved) return std::unexpected(std::move(saved.error()));
    return fail("wrong invite code");
  }
  // The checks from here on come after the code has matched but before anything is saved, so a
  // refusal leaves the invite open and its count unchanged.
  if (guest.identity == stored.share.home.identity) return fail("a node cannot join its own share");
  auto label = check_share_label(guest.label);
  if (!label) return std::unexpected(std::move(label.error()));
  auto secret = pairing::random_nonce();
  if (!secret) return fail("system random number generator failed");
  const std::string credential = share_credential_text(ShareCredential{share_id, crypto::hex32(*secret)});
  // Clearing the digest spends the code. Of the credential too only a digest is stored, so its
  // text leaves here once, in the result below.
  stored.code_hash.reset();
  stored.credential_hash = share_code_hash(credential);
  stored.share.guest = guest;
  stored.share.accepted_at = now;
  stored.share.invite_expires_at.reset();
  stored.share.updated_at = now;
  if (auto saved = save_stored_share(db, stored); !saved) return std::unexpected(std::move(saved.error()));
  return daemon::ShareJoined{std::move(stored.share), credential};
}

std::optional<daemon::ShareGrant> share_credential_grant(db::Database& db, const std::string& credential) {
  auto parsed = parse_share_credential(credential);
  if (!parsed) return std::nullopt;
  auto loaded = load_stored_share(db, parsed->share_id);
  if (!loaded || !*loaded) return std::nullopt;
  const StoredShare& s = **loaded;
  // A row that no guest has joined yet has no credential digest and gives no rights, like a
  // revoked one.
  if (s.share.revoked_at || !s.credential_hash || s.share.role != FactoryShareRole::Home) return std::nullopt;
  if (!share_secret_matches(credential, *s.credential_hash)) return std::nullopt;
  if (!s.share.guest) return std::nullopt;
  return daemon::ShareGrant{s.share.account_ids, s.share.project_ids, s.share.partner_users, s.share.guest->label, s.share.id};
}

}  // namespace wendro::factory_share
