#pragma once
// What this process remembers of its knowledge work, shared by the set-up checks, the back-up
// run and the AI set-up status: the checks of the last reconcile and the outcome of the last
// back-up. Nothing of it is stored; it starts empty with every start of the daemon.

#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "protocol/knowledge/ai_setup.hpp"
#include "util/timestamp.hpp"

namespace wendro::knowledge {

struct BackupRunFields {
  std::optional<Timestamp> last_backup_at;           // the last successful run's end
  std::optional<std::string> last_backup_error;      // the last failed run's text; a success clears it
  std::optional<std::string> last_backup_fingerprint;  // of the snapshot the last success wrote
};

class SetupCheckRegistry {
 public:
  std::vector<AiSetupCheck> checks() const;
  void set_checks(std::vector<AiSetupCheck> checks);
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
  BackupRunFields backup_;
};

// The process's one registry, made on first use.
SetupCheckRegistry& setup_check_registry();

}  // namespace wendro::knowledge
