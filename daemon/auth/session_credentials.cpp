/*
 * Signs and checks the credentials that stand in for the admin token. The constructor derives one
 * key from the admin token and the scope; the issuing methods fill a SessionGrant and encode it
 * with that key, and verify decodes with the same key. The key does not change until the
 * destructor wipes it, so only the set of issued accounts needs the lock.
 */
#include "daemon/auth/session_credentials.hpp"

#include <cstdlib>
#include <mutex>

#include <pwd.h>
#include <unistd.h>

#include "util/crypto/secure.hpp"
#include "util/platform/programs/run_as.hpp"

namespace wendro::daemon {

std::string daemon_os_user() {
  // Looked up once: every new session's credential names it, the account lookup reads the
  // account database from the start each time, and the daemon's own account does not change.
  static const std::string user = [] {
    // USER wins over the account database; a variable that is set but empty counts as missing.
    if (const char* u = std::getenv("USER"); u && *u) return std::string(u);
    std::string buffer(16384, '\0');
    passwd entry{};
    passwd* found = nullptr;
    // getpwuid_r returns 0 with a null result when there is no such account, so both are checked.
    // The name points into buffer and has to be copied before that goes away.
    if (::getpwuid_r(::geteuid(), &entry, buffer.data(), buffer.size(), &found) == 0 && found && found->pw_name &&
        *found->pw_name)
      return std::string(found->pw_name);
    return std::string("unknown");
  }();
  return user;
}

bool names_superuser(std::string_view account) {
  if (::geteuid() != 0 || account.empty()) return false;
  auto found = platform::lookup_account(account);
  return found && found->uid == 0;
}

// Another admin token or scope gives another key, so credentials are bound to both.
SessionCredentials::SessionCredentials(std::string_view admin_token, std::string_view scope)
    : key_(session_signing_key(admin_token, scope)) {}

SessionCredentials::~SessionCredentials() { crypto::secure_zero(key_); }

std::string SessionCredentials::issue_session_credential(const Uuid& session_id,
                                                         const std::optional<std::string>& user,
                                                         const std::optional<CredentialChat>& chat) const {
  SessionGrant g;
  // Without a chat the grant is an Agent one, as it is for a chat that is not the assistant's.
  g.s = chat && chat->assistant ? SessionGrantKind::Assistant : SessionGrantKind::Agent;
  g.u = user ? *user : daemon_os_user();
  g.sid = session_id;
  if (chat) g.chat = chat->id;
  return encode_session_credential(key_, g);
}

std::string SessionCredentials::mint(SessionGrant grant) const {
  if (grant.u.empty()) grant.u = daemon_os_user();
  return encode_session_credential(key_, grant);
}

std::string SessionCredentials::issue_account_credential(const std::string& account) {
  {
    // The account is recorded before its credential exists, so whoever holds the credential finds
    // it listed. Encoding needs no lock and stays outside it.
    std::unique_lock lock(accounts_mutex_);
    issued_accounts_.insert(account);
  }
  SessionGrant g;
  g.s = SessionGrantKind::Agent;
  g.u = account;
  return encode_session_credential(key_, g);
}

bool SessionCredentials::is_issued_account(const std::string& account) const {
  std::shared_lock lock(accounts_mutex_);
  return issued_accounts_.contains(account);
}

// Forgets the accounts not in keep. verify does not consult this set, so a caller that wants a
// dropped account refused has to ask is_issued_account as well.
void SessionCredentials::retain_issued_accounts(const std::set<std::string>& keep) {
  std::unique_lock lock(accounts_mutex_);
  std::erase_if(issued_accounts_, [&](const std::string& a) { return !keep.contains(a); });
}

std::expected<SessionGrant, CredentialRefusal> SessionCredentials::verify(std::string_view text) const {
  return decode_session_credential(key_, text);
}

std::string session_credential_scope(const std::optional<std::string>& cluster_node_id) {
  return cluster_node_id ? *cluster_node_id : std::string("standalone");
}

}  // namespace wendro::daemon
