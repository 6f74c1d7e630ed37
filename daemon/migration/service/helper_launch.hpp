#pragma once
// The detached helper that carries out a migration: this product's daemon started by systemd as
// the transient unit "wendro-layout-migration" with "migrate-layout --helper --journal-dir
// <folder>", restarted on failure and removed once it ended. Launching does not wait for it.

#include "daemon/core/layout.hpp"
#include "daemon/migration/service/layer.hpp"
#include "util/error.hpp"

namespace wendro::migration {

inline constexpr std::string_view kHelperUnit = "wendro-layout-migration";

Result<void> launch_migration_helper(const MigrationPaths& paths, const ServiceLayer& services);

}  // namespace wendro::migration
