#pragma once
// `[time_tracking]`: where the Toggl import asks (absent: the public Toggl Track API).

#include <optional>
#include <string>

#include "protocol/rec/declared.hpp"

namespace wendro::config {

struct TimeTrackingSection {
  std::optional<std::string> toggl_api_base;  // up to and including "/api/v9"
  bool operator==(const TimeTrackingSection&) const = default;
};

REC_DECLARE(TimeTrackingSection)

}  // namespace wendro::config
