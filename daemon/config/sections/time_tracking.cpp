#include "daemon/config/sections/time_tracking.hpp"

#include "protocol/rec/declare.hpp"

namespace wendro::config {

REC_RECORD(TimeTrackingSection, F(toggl_api_base).def())

}  // namespace wendro::config
