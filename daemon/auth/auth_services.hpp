#pragma once
// What the credential checks need of the daemon: the admin token, the live configuration,
// the failure limiter, the audit log, the node's key and the session credentials. Start-up
// builds one and every check (handshake, HTTP token check) reads it.

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>

#include <boost/asio/awaitable.hpp>
#include <boost/asio/thread_pool.hpp>

#include "daemon/server/identity.hpp"
#include "daemon/auth/pairing.hpp"
#include "daemon/auth/rate_limits.hpp"
#include "daemon/config/fwd.hpp"
#include "daemon/db/general/audit_log.hpp"
#include "daemon/auth/session_credentials.hpp"
#include "daemon/auth/share_admission.hpp"
#include "util/crypto/bytes.hpp"

namespace wendro::daemon {

struct AuthServices {
  std::string admin_token;  // secret
  std::shared_ptr<config::SharedConfig> config;
  std::filesystem::path config_path;  // where a consumed single-use pairing secret is saved
  std::shared_ptr<AuthRateLimiter> limiter;
  audit::AuditLog audit;
  crypto::Key32 node_key{};  // the node's public identity key, which the proofs bind
  std::string build_date;
  std::shared_ptr<PairingLock> pairing_lock = std::make_shared<PairingLock>();
  std::shared_ptr<const SessionCredentials> credentials;
  // Whether a session credential's session (or, unbound, its token) is still live here.
  std::function<bool(const SessionCredentialIdentity&)> credential_live;
  // Awaited before a session credential is checked: after a restart the held sessions come
  // back while the daemon already answers, and until then a live session's credential would
  // look expired. None: checked at once.
  std::function<boost::asio::awaitable<void>()> sessions_restored;
  // Feature flags read when a connection authenticates.
  std::function<bool()> members_enabled = [] { return false; };
  std::function<bool()> factory_share_enabled = [] { return false; };
  // Joins and credentials of factory shares; filled in once the factory is built, before serving.
  std::shared_ptr<ShareAdmission> shares = std::make_shared<ShareAdmission>();
  // Key derivation and configuration saves run here, never on a connection's executor.
  boost::asio::thread_pool* blocking = nullptr;
  // Each handshake message must arrive within this time.
  std::chrono::milliseconds message_timeout{std::chrono::seconds(10)};
};

}  // namespace wendro::daemon
