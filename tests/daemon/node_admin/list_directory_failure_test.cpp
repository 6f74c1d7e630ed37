// A folder listing whose directory stream cannot be made (fdopendir failing, as it does when
// memory runs out) answers with the error and keeps no descriptor open. The test program's own
// fdopendir stands in front of the C library's and fails while a failure is asked for.

#include <dirent.h>
#include <dlfcn.h>

#include <atomic>
#include <cerrno>
#include <filesystem>

#include <gtest/gtest.h>

#include "daemon/node_admin/host/system_info.hpp"
#include "protocol/server_message/auth.hpp"
#include "protocol/server_message/files/projects.hpp"
#include "tests/util/platform/temp_dir.hpp"

namespace {
std::atomic<bool> fail_fdopendir{false};
}  // namespace

extern "C" DIR* fdopendir(int fd) {
  if (fail_fdopendir.load()) {
    errno = ENOMEM;
    return nullptr;
  }
  using Real = DIR* (*)(int);
  static const auto real = reinterpret_cast<Real>(::dlsym(RTLD_NEXT, "fdopendir"));
  return real(fd);
}

namespace wendro::daemon::node_admin {
namespace {

namespace fs = std::filesystem;

std::size_t open_descriptors() {
  std::size_t n = 0;
  for ([[maybe_unused]] const auto& e : fs::directory_iterator("/proc/self/fd")) ++n;
  return n;
}

TEST(NodeAdminBrowse, AStreamThatCannotBeMadeLeaksNoDescriptor) {
  platform::testing::TempDir home;
  fs::create_directory(home / "inner");
  config::DaemonConfig config;
  config.default_working_dir = home.path().string();
  ASSERT_TRUE(handle_list_directory(config, "").get<server_message::DirectoryListing>());

  const auto before = open_descriptors();
  fail_fdopendir = true;
  auto reply = handle_list_directory(config, "");
  fail_fdopendir = false;
  const auto* err = reply.get<server_message::Error>();
  ASSERT_TRUE(err) << to_json(reply);
  EXPECT_EQ(err->message, "cannot open " + home.path().string() + ": Cannot allocate memory");
  EXPECT_EQ(open_descriptors(), before);
}

}  // namespace
}  // namespace wendro::daemon::node_admin
