#pragma once
// The node's one issuer of session credentials: what a session, an agent back end or a set-up
// OS account presents instead of the admin token. Every credential is a signed grant naming
// its user (and session), never the admin token itself, so a program inside a session can do
// no more than the grant allows. The handshake asks it back whether a text is one of its own.

#include <expected>
#include <functional>
#include <optional>
#include <set>
#include <shared_mutex>
#include <string>
#include <string_view>

#include "protocol/session/credential.hpp"
#include "util/crypto/bytes.hpp"
#include "util/uuid.hpp"

namespace wendro::daemon {

// The daemon's own OS user name, what a credential without a user of its own names ("unknown"
// when it cannot be read).
std::string daemon_os_user();

// Whether an account name is the superuser's (uid 0). Only a daemon running as root has
// sessions of that account, so a daemon of any other account answers false without a lookup.
bool names_superuser(std::string_view account);

struct CredentialChat {
  bool assistant = false;
  Uuid id;
};

class SessionCredentials {
 public:
  // `scope`: the node id text in a cluster, else "standalone".
  SessionCredentials(std::string_view admin_token, std::string_view scope);
  ~SessionCredentials();
  SessionCredentials(const SessionCredentials&) = delete;
  SessionCredentials& operator=(const SessionCredentials&) = delete;

  // `user` none: the daemon's own OS user ("unknown" when that cannot be read).
  std::string issue_session_credential(const Uuid& session_id, const std::optional<std::string>& user,
                                       const std::optional<CredentialChat>& chat) const;
  std::string issue_account_credential(const std::string& account);
  // The credential for a grant the caller built; an empty user is the daemon's own.
  std::string mint(SessionGrant grant) const;
  bool is_issued_account(const std::string& account) const;
  void retain_issued_accounts(const std::set<std::string>& keep);

  std::expected<SessionGrant, CredentialRefusal> verify(std::string_view text) const;

 private:
  crypto::Key32 key_{};
  mutable std::shared_mutex accounts_mutex_;
  std::set<std::string> issued_accounts_;
};

// The scope text credentials are signed under.
std::string session_credential_scope(const std::optional<std::string>& cluster_node_id);

}  // namespace wendro::daemon
