#pragma once
// What the factory's issue sync keeps between passes on this node: when the last pass began,
// the repositories whose Issues are turned off (GitHub refused an issue there with 410), not
// asked again for an hour, and the column each card's issue was last labelled for. One lock
// (the "issue sync lock") guards them all.

#include <chrono>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "protocol/factory/enums.hpp"
#include "util/clock.hpp"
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

  void issue_sync_insert(const Uuid& card_id, FactoryColumn column);
  std::optional<FactoryColumn> labelled_column(const Uuid& card_id) const;

 private:
  Clock* clock_;
  mutable std::mutex mutex_;
  std::optional<Clock::SteadyTime> last_pass_;
  std::map<std::string, Clock::SteadyTime> issues_off_;
  std::map<Uuid, FactoryColumn> columns_;
};

}  // namespace wendro::factory
