/*
 * Checks what the platform code reports about its machine: a digest of the machine id, the host's
 * identity, the platform name and the installed shells. The digest and shell cases use made-up
 * input, while the identity case asks the live system and fits its expectations to the effective
 * uid and to /etc/machine-id. The shell case changes SHELL for the whole process and puts the old
 * value back at its end.
 */
#include "util/platform/host.hpp"

#include <stdlib.h>
#include <unistd.h>

#include <fstream>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "temp_dir.hpp"

namespace wendro::platform {
namespace {
namespace fs = std::filesystem;
using testing::TempDir;

TEST(Host, MachineIdIsADigestIndependentOfCaseAndSpacing) {
  auto lower = machine_id_from("3d1219c7c4c5404aaa1f6d2a48adfda4");
  ASSERT_TRUE(lower);
  // 64 lowercase hex digits are 256 bits, twice the length of the 32-digit input.
  EXPECT_EQ(lower->size(), 64u);
  EXPECT_EQ(lower->find_first_not_of("0123456789abcdef"), std::string::npos);
  EXPECT_EQ(machine_id_from("  3D1219C7C4C5404AAA1F6D2A48ADFDA4\n"), lower);
  EXPECT_NE(machine_id_from("3d1219c7c4c5404aaa1f6d2a48adfda5"), lower);
  EXPECT_EQ(lower->find("3d1219c7"), std::string::npos);  // the raw id does not show through
  // A blank id gives no value instead of a digest of nothing, which machines without an id would
  // all share.
  EXPECT_FALSE(machine_id_from(""));
  EXPECT_FALSE(machine_id_from(" \n"));
}

TEST(Host, IdentityOfThisMachine) {
  auto host = read_host_identity();
  EXPECT_EQ(host.scope, ::geteuid() == 0 ? "system" : "user");
  EXPECT_TRUE(host.os_user);
  EXPECT_TRUE(host.hostname);
  // A file of one byte or less can hold no more than a newline, for which no id is expected.
  if (fs::exists("/etc/machine-id") && fs::file_size("/etc/machine-id") > 1) {
    EXPECT_TRUE(host.machine_id);
  }
}

TEST(Host, PlatformIdentifier) {
#if defined(__x86_64__)
  EXPECT_EQ(kPlatformId, "linux-x64");
#elif defined(__aarch64__)
  EXPECT_EQ(kPlatformId, "linux-arm64");
#endif
}

TEST(Host, ShellsComeFromShellThenTheListOnceEachAndOnlyIfTheyExist) {
  TempDir tmp;
  fs::create_directories(tmp / "real");
  fs::create_directory_symlink(tmp / "real", tmp / "alias");  // like /bin -> /usr/bin
  for (const char* name : {"bash", "sh", "zsh"}) {
    std::ofstream(tmp / "real" / name) << "";
    fs::permissions(tmp / "real" / name, fs::perms::owner_all);
  }
  // Written without an execute bit, unlike the three shells above, so it exists but must not be
  // listed.
  std::ofstream(tmp / "real/noexec") << "";
  std::ofstream(tmp / "shells") << "# comment\n\n" << (tmp / "real/sh").string() << "\n"
                                << (tmp / "alias/bash").string() << "\n"  // same as $SHELL
                                << (tmp / "real/missing").string() << "\n"
                                << (tmp / "real/noexec").string() << "\n"
                                << "relative/sh\n"
                                << "  " << (tmp / "alias/zsh").string() << "  \n"
                                << (tmp / "real/sh").string() << "\n";
  const char* old = ::getenv("SHELL");
  // Copied at once, because the setenv below may invalidate the pointer that getenv returned.
  std::string saved = old ? old : "";
  ::setenv("SHELL", (tmp / "real/bash").c_str(), 1);
  auto shells = detect_shells(tmp / "shells");
  // $SHELL comes first, then the list in its order. alias/bash is dropped as the same file as
  // real/bash, and the repeated sh is dropped too, but zsh keeps the alias path it was listed
  // with. The missing, non-executable and relative entries yield nothing.
  EXPECT_EQ(shells, (std::vector<Shell>{{"bash", tmp / "real/bash"}, {"sh", tmp / "real/sh"}, {"zsh", tmp / "alias/zsh"}}));

  ::setenv("SHELL", (tmp / "real/missing").c_str(), 1);
  // A $SHELL that does not exist is passed over, so the first usable line of the list leads.
  EXPECT_EQ(detect_shells(tmp / "shells").front().name, "sh");
  ::unsetenv("SHELL");
  EXPECT_TRUE(detect_shells(tmp / "no-such-file").empty());
  if (old) ::setenv("SHELL", saved.c_str(), 1);
}

}  // namespace
}  // namespace wendro::platform
