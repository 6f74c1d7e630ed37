#pragma once
// The security audit log: one compact JSON object per line, appended to the file that the
// operator names. A disabled log swallows every entry.

#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include <boost/asio/ip/address.hpp>

#include "daemon/core/logging.hpp"

namespace wendro::audit {

class AuditLog {
 public:
  AuditLog() = default;  // disabled
  // Appends to `path` (file and a missing parent folder created owner-only); a log that
  // cannot be opened is disabled, with a warning. It rotates by size as the daemon's own log
  // does: into `<path>.1` (newest) up to `<path>.<keep_files-1>`, so a flood of entries cannot
  // fill the disk.
  static AuditLog open(const std::filesystem::path& path, std::uint64_t max_bytes = kMaxBytes,
                       int keep_files = kKeepFiles);
  static constexpr std::uint64_t kMaxBytes = daemon::RotatingLogFile::kMaxBytes;
  static constexpr int kKeepFiles = daemon::RotatingLogFile::kKeepFiles;
  bool enabled() const { return state_ != nullptr; }

  // Writes and flushes one entry; never fails (a failed write loses the entry).
  void write(std::string_view event, const std::optional<boost::asio::ip::address>& peer,
             const std::optional<std::string_view>& detail) const;

 private:
  struct State {
    explicit State(daemon::RotatingLogFile f) : file(std::move(f)) {}
    std::mutex mutex;
    daemon::RotatingLogFile file;
  };
  std::shared_ptr<State> state_;
};

// The entry's line without the line feed, for the given time.
std::string format_audit_entry(std::int64_t unix_ms, std::string_view event,
                               const std::optional<boost::asio::ip::address>& peer,
                               const std::optional<std::string_view>& detail);

using Peer = boost::asio::ip::address;

inline AuditLog open_audit_log(const std::filesystem::path& path) { return AuditLog::open(path); }

void write_audit_entry(const AuditLog& log, std::string_view event, const std::optional<Peer>& peer,
                       const std::optional<std::string_view>& detail);

void audit_pairing_set(const AuditLog& log, std::string_view how);
void audit_auth_failure(const AuditLog& log, const Peer& peer, std::string_view reason);
void audit_auth_success(const AuditLog& log, const Peer& peer, std::string_view credential);
void audit_cluster_init(const AuditLog& log, const std::optional<Peer>& peer);
void audit_daemon_update(const AuditLog& log, std::string_view by);
void audit_factory_share(const AuditLog& log, std::string_view action, std::string_view share_id, const Peer& peer);
void audit_daemon_restart(const AuditLog& log, std::string_view text);
void audit_pairing_locked(const AuditLog& log, std::int64_t until_ms);
void audit_session_killed(const AuditLog& log, std::string_view session_id);
void audit_pairing_cleared(const AuditLog& log);
void audit_pairing_failure(const AuditLog& log, const Peer& peer, std::string_view reason);
void audit_pairing_success(const AuditLog& log, const Peer& peer);
void audit_session_adopted(const AuditLog& log, std::uint32_t pid);
void audit_session_created(const AuditLog& log, const std::optional<std::string_view>& text);
void audit_auth_rate_limited(const AuditLog& log, const Peer& peer);
void audit_agent_shell_started(const AuditLog& log, std::string_view text);
void audit_cluster_node_adopted(const AuditLog& log, std::string_view text);
void audit_cluster_node_removed(const AuditLog& log, std::string_view node_id);
void audit_peer_address_removed(const AuditLog& log, std::string_view text);
void audit_watch_terminal_input(const AuditLog& log, const Peer& peer, std::string_view text);
void audit_cluster_token_rotated(const AuditLog& log, std::string_view text);
void audit_peer_identity_trusted(const AuditLog& log, std::string_view node_id, std::string_view identity);
void audit_cluster_config_updated(const AuditLog& log);
void audit_cluster_member(const AuditLog& log, bool admitted, std::string_view first, std::string_view second);
void audit_peer_identity_conflict(const AuditLog& log, std::string_view first, std::string_view second);

}  // namespace wendro::audit
