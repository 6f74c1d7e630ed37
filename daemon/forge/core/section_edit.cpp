/*
 * Copies the whole installed configuration, so an edit leaves the live snapshot untouched.
 */
#include "daemon/forge/core/section_edit.hpp"

namespace wendro::forge {

std::shared_ptr<config::DaemonConfig> config_copy_for_edit(const config::SharedConfig& live) {
  return std::make_shared<config::DaemonConfig>(*live.snapshot());
}

}  // namespace wendro::forge
