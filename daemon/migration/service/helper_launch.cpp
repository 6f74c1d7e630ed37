#include "daemon/migration/service/helper_launch.hpp"

#include <unistd.h>

#include <fmt/format.h>

#include "util/text/unicode.hpp"

namespace wendro::migration {

Result<void> launch_migration_helper(const MigrationPaths& paths, const ServiceLayer& services) {
  if (paths.platform != LayoutPlatform::linux) return fail("detached migration helper is unsupported");
  // A node installed for one account has its units in that account's manager.
  std::string scope = ::geteuid() == 0 ? "--system" : "--user";
  std::vector<std::string> args = {std::move(scope),
                                   fmt::format("--unit={}", kHelperUnit),
                                   "--collect",
                                   "--service-type=exec",
                                   "--property=Restart=on-failure",
                                   "--property=RestartSec=2s",
                                   "--property=StartLimitBurst=20",
                                   text::lossy_utf8(paths.current.daemon_path.native()),
                                   "migrate-layout",
                                   "--helper",
                                   "--journal-dir",
                                   text::lossy_utf8(paths.journal_dir.native())};
  return services.run("systemd-run", args);
}

}  // namespace wendro::migration
