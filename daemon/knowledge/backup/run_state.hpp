#pragma once
// What this process remembers of its knowledge work, shared by the set-up checks, the back-up
// run and the AI set-up status: the checks of the last reconcile and the outcome of the last
// back-up. Nothing of it is stored; it starts empty with every start of the daemon.

#include <chrono>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "protocol/knowledge/ai_setup.hpp"
#include "util/timestamp.hpp"

namespace wendro::knowledge {

struct BackupRunFields {
  std::optional<Timestamp> last_backup_at;           // the last successful run's end
  std::optional<std::string> last_backup_error;      // the last failed run's text; a success clears it
  std::optional<std::string> last_backup_fingerprint;  // of the snapshot the last success wrote
};

// The last warning logged for a failing check: its detail and when.
struct WarnedCheck {
  std::optional<std::string> detail;
  std::chrono::steady_clock::time_point at;
};
inline constexpr std::chrono::hours kWarnAgainAfter{6};

// A failing check is warned about when it was not before, when its detail changed, or when the
// same detail was last warned about six hours ago or more.
bool should_warn_again(const WarnedCheck* last, const std::optional<std::string>& detail,
                       std::chrono::steady_clock::time_point now);

class SetupCheckRegistry {
 public:
  std::vector<AiSetupCheck> checks() const;
  void set_checks(std::vector<AiSetupCheck> checks);
  // The failing checks among `checks` that are due a warning now, each noted as warned.
  std::vector<AiSetupCheck> take_warnings(const std::vector<AiSetupCheck>& checks, std::chrono::steady_clock::time_point now);
  BackupRunFields backup() const;
  void backup_succeeded(Timestamp at, std::string fingerprint);
  void backup_failed(std::string error);
  // Saved back-up settings: the next run backs up whatever it finds.
  void settings_changed();
  // Forgets everything, as a new start of the daemon would.
  void clear();

 private:
  mutable std::mutex mutex_;
  std::vector<AiSetupCheck> checks_;
  std::map<std::string, WarnedCheck, std::less<>> warned_;
  BackupRunFields backup_;
};

// The process's one registry, made on first use.
SetupCheckRegistry& setup_check_registry();

// The failing row of one account: key "{key}@{user}", label "{label} ({user})".
AiSetupCheck account_error_check(std::string_view key, std::string_view label, std::string_view user, std::string detail);

}  // namespace wendro::knowledge
