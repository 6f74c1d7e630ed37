// `create_directory`: missing parents made, an existing folder taken as made, the reply naming
// the folder's canonical path; a file in the way is the request's error.

#include <gtest/gtest.h>

#include "daemon/files/create_directory.hpp"
#include "protocol/server_message/auth.hpp"
#include "protocol/server_message/files/projects.hpp"
#include "tests/daemon/files/files_fixture.hpp"

namespace wendro::daemon::files {
namespace {

using testing::FilesFixture;
namespace sm = server_message;
namespace fs = std::filesystem;

// Calls create_directory_reply directly with paths in the fixture's temporary folder, then checks
// the reply. Paths that should work run as a table of asked and expected names and are also looked
// up on disk; blocked ones must give an Error with a fixed prefix.
class CreateDirectory : public FilesFixture {};

TEST_F(CreateDirectory, MakesTheFolderAndNamesItsCanonicalPath) {
  // Resolved first, so that a link somewhere above the temporary folder cannot make the expected
  // names differ from the canonical ones in the reply.
  const auto root = fs::canonical(temp_.path());
  fs::create_directory_symlink(root / "outside", root / "link");
  struct Case {
    const char* name;
    fs::path asked;
    fs::path named;
  };
  const Case cases[] = {
      {"missing parents", root / "a" / "b" / "c", root / "a" / "b" / "c"},
      {"already there", root / "project", root / "project"},
      {"through a link and a dot-dot", root / "link" / "x" / ".." / "y", root / "outside" / "y"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const ServerMessage reply = create_directory_reply(c.asked.string());
    EXPECT_EQ(testing::as<sm::DirectoryCreated>(reply).path, c.named.string());
    EXPECT_TRUE(fs::is_directory(c.named));
  }
}

TEST_F(CreateDirectory, AFileInTheWayIsRefused) {
  testing::write(outside_ / "file", "x");
  // The first path is the file itself; the second needs that file as its parent folder.
  for (const fs::path& asked : {outside_ / "file", outside_ / "file" / "below"}) {
    const ServerMessage reply = create_directory_reply(asked.string());
    EXPECT_TRUE(testing::as<sm::Error>(reply).message.starts_with("failed to create directory: ")) << testing::text_of(reply);
  }
}

}  // namespace
}  // namespace wendro::daemon::files
