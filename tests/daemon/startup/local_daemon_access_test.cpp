// The local daemon access file: where a client dials, the file's exact text, and its writing
// (owner-only, left alone when unchanged, put right when its mode was widened).

#include "daemon/startup/endpoints/local_daemon_access.hpp"

#include <sys/stat.h>

#include <gtest/gtest.h>

#include "tests/util/platform/temp_dir.hpp"
#include "util/platform/files/private_files.hpp"

namespace wendro::daemon {
namespace {

namespace ip = boost::asio::ip;

TEST(LocalDaemonAccess, ClientsDialLoopbackInPlainTextAndOtherAddressesWithTls) {
  struct Case {
    const char* bound;
    const char* host;
    bool tls;
  };
  const Case cases[] = {
      {"0.0.0.0", "127.0.0.1", false}, {"::", "::1", false},           {"127.0.0.1", "127.0.0.1", false},
      {"::1", "::1", false},           {"192.168.1.7", "192.168.1.7", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.bound);
    auto access = local_daemon_access({ip::make_address(c.bound), 9178}, "t", "id");
    EXPECT_EQ(access.host, c.host);
    EXPECT_EQ(access.tls, c.tls);
    EXPECT_EQ(access.port, 9178);
  }
}

TEST(LocalDaemonAccess, TheFileTextAndItsWriting) {
  LocalDaemonAccess access{.host = "127.0.0.1", .port = 9178, .token = "se\"cret", .tls = false, .identity = "ab12"};
  EXPECT_EQ(render_local_daemon_access(access),
            "# Written by the Wendro daemon so local agents can reach it. Do not share.\n"
            "host = \"127.0.0.1\"\nidentity = \"ab12\"\nport = 9178\ntls = false\ntoken = \"se\\\"cret\"\n");

  platform::testing::TempDir dir;
  const auto file = dir / "config" / "wendro" / "local-daemon.toml";
  ASSERT_TRUE(write_local_daemon_access(file, access));
  EXPECT_TRUE(platform::check_private_file(file));
  struct stat first{};
  ASSERT_EQ(::stat(file.c_str(), &first), 0);
  // Unchanged: the same file stays (an atomic rewrite would replace the inode).
  ASSERT_TRUE(write_local_daemon_access(file, access));
  struct stat again{};
  ASSERT_EQ(::stat(file.c_str(), &again), 0);
  EXPECT_EQ(first.st_ino, again.st_ino);
  // Widened by someone: rewritten owner-only even though the text matches.
  ASSERT_EQ(::chmod(file.c_str(), 0644), 0);
  ASSERT_TRUE(write_local_daemon_access(file, access));
  EXPECT_TRUE(platform::check_private_file(file));
}

}  // namespace
}  // namespace wendro::daemon
