#pragma once
// Names of the configuration types, for headers that only pass a configuration along (by
// reference, pointer or snapshot). daemon_config.hpp and live_targets.hpp make each includer
// instantiate the containers of every configuration record; the files that read a
// configuration's values include those themselves.

#include <memory>

namespace wendro::config {

struct DaemonConfig;
class SharedConfig;

// One loaded configuration, never changed once made; readers keep the one they took.
using ConfigSnapshot = std::shared_ptr<const DaemonConfig>;

}  // namespace wendro::config
