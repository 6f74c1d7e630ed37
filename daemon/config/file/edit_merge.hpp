#pragma once
// Keeping an edit of config.toml made outside the daemon: the daemon's change of the
// configuration it last read is applied over the file as it now stands.

#include <string>
#include <vector>

#include "daemon/config/daemon_config.hpp"
#include "util/error.hpp"

namespace wendro::config {

struct MergedEdit {
  DaemonConfig config;
  // The keys (dotted paths) that both the daemon and the outside edit changed, each to its own
  // value: the daemon's value is kept.
  std::vector<std::string> both_changed;
};

// `ours` is `base` with the daemon's change, `theirs` the file as edited since the daemon read
// `base`. Every key the daemon changed (set, changed or removed) takes its value from `ours`;
// every other key stays as `theirs` has it. Tables merge key by key; arrays (the command list,
// the peer nodes) are one value each.
Result<MergedEdit> merge_outside_edit(const DaemonConfig& base, const DaemonConfig& ours, const DaemonConfig& theirs);

}  // namespace wendro::config
