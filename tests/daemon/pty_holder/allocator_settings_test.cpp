// The allocator settings a daemon starts a holder with leave the holder's environment (which a
// child started without a base environment inherits) when, and only when, they carry the mark.
#include <cstdlib>
#include <optional>
#include <string>

#include <gtest/gtest.h>

#include "daemon/pty_holder/holder/server.hpp"

namespace wendro::daemon::pty_holder {
namespace {

std::optional<std::string> env(const char* name) {
  const char* value = std::getenv(name);
  return value ? std::optional<std::string>(value) : std::nullopt;
}

TEST(AllocatorSettings, OnlyTheMarkedSettingsLeaveTheEnvironment) {
  struct Case {
    const char* what;
    const char* mark;  // the variable set to "1", or none
    std::optional<std::string> left;
  };
  const Case cases[] = {
      {"the daemon's settings with their mark", "WENDRO_HOLDER_ALLOCATOR_SET", std::nullopt},
      {"the mark under the former prefix", "ZAPH_HOLDER_ALLOCATOR_SET", std::nullopt},
      {"the user's own settings", nullptr, "glibc.malloc.tcache_count=0"},
  };
  const auto saved = env("GLIBC_TUNABLES");
  for (const auto& c : cases) {
    ::setenv("GLIBC_TUNABLES", "glibc.malloc.tcache_count=0", 1);
    if (c.mark) ::setenv(c.mark, "1", 1);
    forget_allocator_settings();
    EXPECT_EQ(env("GLIBC_TUNABLES"), c.left) << c.what;
    EXPECT_FALSE(env("WENDRO_HOLDER_ALLOCATOR_SET")) << c.what;
    EXPECT_FALSE(env("ZAPH_HOLDER_ALLOCATOR_SET")) << c.what;
  }
  if (saved) ::setenv("GLIBC_TUNABLES", saved->c_str(), 1);
  else ::unsetenv("GLIBC_TUNABLES");
}

}  // namespace
}  // namespace wendro::daemon::pty_holder
