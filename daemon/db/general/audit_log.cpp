#include "daemon/db/general/audit_log.hpp"

#include <fmt/format.h>

#include "daemon/db/engine/log.hpp"

#include "daemon/db/engine/json_text.hpp"
#include "daemon/db/engine/time_text.hpp"

namespace wendro::audit {

AuditLog AuditLog::open(const std::filesystem::path& path, std::uint64_t max_bytes, int keep_files) {
  auto log = db::logger(db::kAuditTarget);
  if (path.has_parent_path()) {
    std::error_code ec;
    std::filesystem::path parent = path.parent_path();
    bool existed = std::filesystem::exists(parent, ec);
    if (!existed && std::filesystem::create_directories(parent, ec))
      std::filesystem::permissions(parent, std::filesystem::perms::owner_all, ec);
    if (ec) {
      log.warn("failed to create audit log directory", {daemon::kv("path", path.string()), daemon::kv("error", ec.message())});
      return AuditLog();
    }
  }
  auto file = daemon::RotatingLogFile::open(path, max_bytes, keep_files);
  if (!file) {
    log.warn("failed to open audit log file", {daemon::kv("path", path.string()), daemon::kv("error", file.error().to_string())});
    return AuditLog();
  }
  AuditLog audit;
  audit.state_ = std::make_shared<State>(std::move(*file));
  log.info("audit log opened", {daemon::kv("path", path.string())});
  return audit;
}

std::string format_audit_entry(std::int64_t unix_ms, std::string_view event,
                               const std::optional<boost::asio::ip::address>& peer,
                               const std::optional<std::string_view>& detail) {
  json::Object o;
  o.push_back({"timestamp", json::Value(db::format_time_millis(Timestamp::from_unix_ms(unix_ms)))});
  o.push_back({"event", json::Value(event)});
  if (peer) o.push_back({"peer_ip", json::Value(peer->to_string())});
  if (detail) o.push_back({"detail", json::Value(*detail)});
  return json::to_compact(json::Value(std::move(o)));
}

void AuditLog::write(std::string_view event, const std::optional<boost::asio::ip::address>& peer,
                     const std::optional<std::string_view>& detail) const {
  if (!state_) return;
  std::string line = format_audit_entry(db::utc_now().unix_ms(), event, peer, detail);
  line += '\n';
  std::lock_guard lock(state_->mutex);
  (void)state_->file.write(line);  // a failed write loses the entry, as documented
}

void write_audit_entry(const AuditLog& log, std::string_view event, const std::optional<Peer>& peer,
                       const std::optional<std::string_view>& detail) {
  log.write(event, peer, detail);
}

void audit_pairing_set(const AuditLog& log, std::string_view how) { log.write("pairing_set", {}, how); }
void audit_auth_failure(const AuditLog& log, const Peer& peer, std::string_view reason) {
  log.write("auth_failure", peer, reason);
}
void audit_auth_success(const AuditLog& log, const Peer& peer, std::string_view credential) {
  log.write("auth_success", peer, credential);
}
void audit_cluster_init(const AuditLog& log, const std::optional<Peer>& peer) { log.write("cluster_init", peer, {}); }
void audit_daemon_update(const AuditLog& log, std::string_view by) { log.write("daemon_update", {}, by); }
void audit_factory_share(const AuditLog& log, std::string_view action, std::string_view share_id, const Peer& peer) {
  if (!log.enabled()) return;
  log.write(fmt::format("factory_share_{}", action), peer, share_id);
}
void audit_daemon_restart(const AuditLog& log, std::string_view text) { log.write("daemon_restart", {}, text); }
void audit_pairing_locked(const AuditLog& log, std::int64_t until_ms) {
  if (!log.enabled()) return;
  log.write("pairing_locked", {}, std::to_string(until_ms));
}
void audit_session_killed(const AuditLog& log, std::string_view session_id) {
  log.write("session_killed", {}, session_id);
}
void audit_pairing_cleared(const AuditLog& log) { log.write("pairing_cleared", {}, {}); }
void audit_pairing_failure(const AuditLog& log, const Peer& peer, std::string_view reason) {
  log.write("pairing_failure", peer, reason);
}
void audit_pairing_success(const AuditLog& log, const Peer& peer) { log.write("pairing_success", peer, {}); }
void audit_session_adopted(const AuditLog& log, std::uint32_t pid) {
  if (!log.enabled()) return;
  log.write("session_adopted", {}, std::to_string(pid));
}
void audit_session_created(const AuditLog& log, const std::optional<std::string_view>& text) {
  log.write("session_created", {}, text.value_or("-"));
}
void audit_auth_rate_limited(const AuditLog& log, const Peer& peer) { log.write("auth_rate_limited", peer, {}); }
void audit_agent_shell_started(const AuditLog& log, std::string_view text) {
  log.write("agent_shell_started", {}, text);
}
void audit_cluster_node_adopted(const AuditLog& log, std::string_view text) {
  log.write("cluster_node_adopted", {}, text);
}
void audit_cluster_node_removed(const AuditLog& log, std::string_view node_id) {
  log.write("cluster_node_removed", {}, node_id);
}
void audit_peer_address_removed(const AuditLog& log, std::string_view text) {
  log.write("peer_address_removed", {}, text);
}
void audit_watch_terminal_input(const AuditLog& log, const Peer& peer, std::string_view text) {
  log.write("watch_terminal_input", peer, text);
}
void audit_cluster_token_rotated(const AuditLog& log, std::string_view text) {
  log.write("cluster_token_rotated", {}, text);
}
void audit_peer_identity_trusted(const AuditLog& log, std::string_view node_id, std::string_view identity) {
  if (!log.enabled()) return;
  log.write("peer_identity_trusted", {}, fmt::format("{} {}", node_id, identity));
}
void audit_cluster_config_updated(const AuditLog& log) { log.write("cluster_config_updated", {}, {}); }
void audit_cluster_member(const AuditLog& log, bool admitted, std::string_view first, std::string_view second) {
  if (!log.enabled()) return;
  log.write(admitted ? "cluster_member_admitted" : "cluster_member_revoked", {}, fmt::format("{} {}", first, second));
}
void audit_peer_identity_conflict(const AuditLog& log, std::string_view first, std::string_view second) {
  if (!log.enabled()) return;
  log.write("peer_identity_conflict", {}, fmt::format("{} {}", first, second));
}

}  // namespace wendro::audit
