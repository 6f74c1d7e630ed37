#pragma once
// What the factory's issue sync keeps between passes on this node: when the last pass began,
// the repositories whose Issues are turned off (GitHub refused an issue there with 410), not
// asked again for an hour, and the column each card's issue was last labelled for. One lock
// (the "issue sync lock") guards them all.

#include <chrono>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "daemon/factory/issue_sync/goal_mirror.hpp"
#include "protocol/factory/enums.hpp"
#include "util/clock.hpp"
#include "util/timestamp.hpp"
#include "util/uuid.hpp"

namespace wendro::factory {

inline constexpr std::chrono::seconds kIssuesOffFor{3600};
inline constexpr std::chrono::seconds kIssueSyncSpacing{60};

class IssueSyncState {
 public:
  explicit IssueSyncState(Clock& clock = Clock::real()) : clock_(&clock) {}

  // True while a 410 for the repository (any letter case) is younger than an hour; an older
  // entry is dropped.
  bool issues_off(std::string_view repo);
  void note_issues_off(std::string_view repo);

  // True when a pass may begin now (none began in the last 60 s); its start is then recorded,
  // so a pass that fails also waits.
  bool begin_pass();

  // The card's own lock for opening its issue: whoever opens one (the sync pass, a run's claim,
  // a hold) holds it from reading the card's latest copy to storing the new issue on it, so two
  // of them never open an issue for one card. Taken off the event loop only.
  std::unique_lock<std::mutex> lock_card_issue(const Uuid& card_id);

  // Runs the owner stopped whose claim comment the next forge sync step releases, without
  // waiting for the 60 s spacing of the pass.
  void note_stopped_run(const Uuid& run_id);
  std::vector<Uuid> take_stopped_runs();

  void issue_sync_insert(const Uuid& card_id, FactoryColumn column);
  std::optional<FactoryColumn> labelled_column(const Uuid& card_id) const;

  // The goal mirror's view of each goal issue as last read or written, by project and number.
  std::optional<SyncedIssue> issue_snapshot(const Uuid& project_id, std::uint64_t number) const;
  void keep_issue_snapshot(const Uuid& project_id, const SyncedIssue& issue);
  // Where each project's listing of changed issues and of new comments goes on from.
  std::optional<Timestamp> issue_cursor(const Uuid& project_id) const;
  void set_issue_cursor(const Uuid& project_id, Timestamp at);
  std::optional<Timestamp> comment_cursor(const Uuid& project_id) const;
  void set_comment_cursor(const Uuid& project_id, Timestamp at);
  // The journal entries of a goal known to stand as comments on its issue; none until read.
  std::optional<std::set<Uuid>> mirrored_entries(const Uuid& goal_id) const;
  void set_mirrored_entries(const Uuid& goal_id, std::set<Uuid> ids);
  void add_mirrored_entry(const Uuid& goal_id, const Uuid& entry_id);

 private:
  Clock* clock_;
  mutable std::mutex mutex_;
  std::optional<Clock::SteadyTime> last_pass_;
  std::map<std::string, Clock::SteadyTime> issues_off_;
  std::map<Uuid, FactoryColumn> columns_;
  std::map<std::pair<Uuid, std::uint64_t>, SyncedIssue> snapshots_;
  std::map<Uuid, Timestamp> issue_cursors_, comment_cursors_;
  std::map<Uuid, std::set<Uuid>> mirrored_;
  std::map<Uuid, std::shared_ptr<std::mutex>> card_issue_locks_;
  std::set<Uuid> stopped_runs_;
};

}  // namespace wendro::factory
