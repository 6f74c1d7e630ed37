/*
 * Keeps the latest set-up checks, the warnings already given and the last back-up's outcome in
 * memory behind one mutex. Readers get copies made under the lock, so what they hold cannot change
 * under them.
 */
#include "daemon/knowledge/backup/run_state.hpp"

#include <fmt/format.h>

namespace wendro::knowledge {

std::vector<AiSetupCheck> SetupCheckRegistry::checks() const {
  std::lock_guard lock(mutex_);
  return checks_;
}

void SetupCheckRegistry::set_checks(std::vector<AiSetupCheck> checks) {
  std::lock_guard lock(mutex_);
  checks_ = std::move(checks);
}

bool should_warn_again(const WarnedCheck* last, const std::optional<std::string>& detail,
                       std::chrono::steady_clock::time_point now) {
  // The detail is compared as an optional, so gaining or losing one also counts as a change. With
  // the same detail warned about at 0 h, 5 h stays silent and exactly 6 h warns again.
  if (!last || last->detail != detail) return true;
  return now - last->at >= kWarnAgainAfter;
}

std::vector<AiSetupCheck> SetupCheckRegistry::take_warnings(const std::vector<AiSetupCheck>& checks,
                                                            std::chrono::steady_clock::time_point now) {
  std::lock_guard lock(mutex_);
  std::vector<AiSetupCheck> due;
  for (const AiSetupCheck& check : checks) {
    if (check.state != AiSetupCheckState::Error) continue;
    auto found = warned_.find(check.key);
    if (!should_warn_again(found == warned_.end() ? nullptr : &found->second, check.detail, now)) continue;
    // Noted under the same lock as the test, so two callers at once cannot both be given the same
    // warning.
    warned_[check.key] = WarnedCheck{check.detail, now};
    due.push_back(check);
  }
  return due;
}

BackupRunFields SetupCheckRegistry::backup() const {
  std::lock_guard lock(mutex_);
  return backup_;
}

void SetupCheckRegistry::backup_succeeded(Timestamp at, std::string fingerprint) {
  std::lock_guard lock(mutex_);
  backup_.last_backup_at = at;
  backup_.last_backup_error.reset();
  backup_.last_backup_fingerprint = std::move(fingerprint);
}

// The time and fingerprint of the last success stay, so the gap and the unchanged test still refer
// to a back-up that was really written.
void SetupCheckRegistry::backup_failed(std::string error) {
  std::lock_guard lock(mutex_);
  backup_.last_backup_error = std::move(error);
}

// Without a fingerprint the next snapshot cannot count as unchanged. `last_backup_at` stays, so
// automatic runs still keep their hourly gap.
void SetupCheckRegistry::settings_changed() {
  std::lock_guard lock(mutex_);
  backup_.last_backup_error.reset();
  backup_.last_backup_fingerprint.reset();
}

void SetupCheckRegistry::clear() {
  std::lock_guard lock(mutex_);
  checks_.clear();
  warned_.clear();
  backup_ = {};
}

// The language makes the first use of a local static thread-safe, so no extra lock is needed.
SetupCheckRegistry& setup_check_registry() {
  static SetupCheckRegistry registry;
  return registry;
}

AiSetupCheck account_error_check(std::string_view key, std::string_view label, std::string_view user, std::string detail) {
  return AiSetupCheck{fmt::format("{}@{}", key, user), fmt::format("{} ({})", label, user), AiSetupCheckState::Error,
                      std::move(detail)};
}

}  // namespace wendro::knowledge
