// Which program a holder runs as: the holder's own beside the daemon when it can be run there.
#include <sys/stat.h>

#include <fstream>

#include <gtest/gtest.h>

#include "daemon/pty_holder/daemon_side/launcher.hpp"
#include "tests/util/platform/temp_dir.hpp"

namespace wendro::daemon::pty_holder {
namespace {

TEST(HolderProgram, TheHolderBesideTheDaemonIsChosenOnlyWhenItCanRun) {
  // The last two kinds put something at the holder's path that cannot be run, so a check for mere
  // existence would fail here. A folder normally has execute bits too, so those alone do not
  // settle it either.
  enum class Beside { nothing, executable, not_executable, folder };
  struct Case {
    const char* what;
    Beside beside;
    bool chosen;
  };
  const Case cases[] = {
      {"no holder program", Beside::nothing, false},
      {"an executable holder program", Beside::executable, true},
      {"a holder program without execute bits", Beside::not_executable, false},
      {"a folder of that name", Beside::folder, false},
  };
  platform::testing::TempDir tmp;
  int n = 0;
  for (const auto& c : cases) {
    // Each case gets its own folder, 0 to 3, so a holder from one case cannot be found by the
    // next.
    const auto dir = tmp.path() / std::to_string(n++);
    std::filesystem::create_directories(dir);
    const auto daemon = dir / "wendrod";
    const auto holder = dir / kHolderProgram;
    std::ofstream(daemon) << "#!/bin/sh\n";
    ::chmod(daemon.c_str(), 0755);
    if (c.beside == Beside::folder) std::filesystem::create_directory(holder);
    if (c.beside == Beside::executable || c.beside == Beside::not_executable) {
      // The temporary stream closes at the end of this statement, so the file is complete before
      // its mode is set.
      std::ofstream(holder) << "#!/bin/sh\n";
      ::chmod(holder.c_str(), c.beside == Beside::executable ? 0755 : 0644);
    }
    // The fallback is the daemon's own path, not an error or an empty path.
    EXPECT_EQ(holder_executable(daemon), c.chosen ? holder : daemon) << c.what;
  }
}

}  // namespace
}  // namespace wendro::daemon::pty_holder
