// The swap under a service manager: the staged build is checked again and renamed in with the
// running file kept, or refused with the running file untouched; and when a service manager
// counts as running this process.

#include <unistd.h>

#include <cstdlib>
#include <map>
#include <fstream>

#include <gtest/gtest.h>

#include "tests/util/platform/temp_dir.hpp"
#include "util/crypto/hash.hpp"
#include "util/self_replace/guarded_swap.hpp"

namespace wendro::self_replace {
namespace {

namespace fs = std::filesystem;

std::string read(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}
void write(const fs::path& p, std::string_view text) { std::ofstream(p, std::ios::binary | std::ios::trunc) << text; }

TEST(ServiceSwap, AVerifiedBuildIsRenamedInAndAnyOtherRefused) {
  platform::testing::TempDir temp;
  const fs::path target = temp.path() / "wendrod", staged = temp.path() / "wendrod.new";
  struct Case {
    const char* what;
    std::string staged_bytes, signed_bytes;
    bool installed;
  };
  for (const auto& c : std::vector<Case>{{"digest differs", "new buil!", "new build", false},
                                         {"verified", "new build", "new build", true}}) {
    write(target, "running build");
    write(staged, c.staged_bytes);
    GuardedSwap swap{.target = target, .staged = staged,
                     .sha256 = crypto::sha256_hex(crypto::as_bytes(c.signed_bytes)), .size = c.signed_bytes.size()};
    auto done = swap_for_service_manager(swap);
    EXPECT_EQ(static_cast<bool>(done), c.installed) << c.what;
    EXPECT_EQ(read(target), c.installed ? "new build" : "running build") << c.what;
    EXPECT_EQ(fs::exists(kept_path(target)), c.installed) << c.what;
    EXPECT_FALSE(fs::exists(staged)) << c.what;
  }
  EXPECT_EQ(read(kept_path(target)), "running build");
}

TEST(ServiceSwap, OnlyTheProcessSystemdStartedCounts) {
  std::map<std::string, std::optional<std::string>> saved;
  for (const char* name : {"SYSTEMD_EXEC_PID", "INVOCATION_ID", "NOTIFY_SOCKET"}) {
    const char* v = std::getenv(name);
    saved[name] = v ? std::optional<std::string>(v) : std::nullopt;
  }
  const std::string me = std::to_string(::getpid()), parent = std::to_string(::getppid());
  struct Case {
    std::optional<std::string> exec_pid, invocation;
    bool expected;
  };
  for (const auto& c : std::vector<Case>{{std::nullopt, std::nullopt, false},
                                         {me, "abc", true},
                                         {parent, "abc", false},  // inherited from the unit's process
                                         {std::nullopt, "abc", ::getppid() == 1}}) {
    for (auto [name, value] : {std::pair{"SYSTEMD_EXEC_PID", c.exec_pid}, std::pair{"INVOCATION_ID", c.invocation}}) {
      if (value) ::setenv(name, value->c_str(), 1);
      else ::unsetenv(name);
    }
    ::unsetenv("NOTIFY_SOCKET");
    EXPECT_EQ(under_service_manager(), c.expected) << c.exec_pid.value_or("-") << " " << c.invocation.value_or("-");
  }
  for (const auto& [name, value] : saved) {
    if (value) ::setenv(name.c_str(), value->c_str(), 1);
    else ::unsetenv(name.c_str());
  }
}

}  // namespace
}  // namespace wendro::self_replace
