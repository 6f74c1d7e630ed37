// The listing `wendro file ls` prints.

#include <gtest/gtest.h>

#include "client/file_commands.hpp"

namespace wendro::client {
namespace {

TEST(FileListing, Columns) {
  const std::vector<FsEntry> entries = {
      {"lib.rs", "src/lib.rs", FsEntryKind::File, 4096, {}, false},
      {"components", "src/components", FsEntryKind::Dir, 0, {}, false},
      {"current", "src/current", FsEntryKind::Symlink, 0, {}, true},
      {"big", "big.bin", FsEntryKind::File, 123456789012, {}, false},  // wider than its column: not cut
  };
  EXPECT_EQ(file_listing_text("src", entries),
            std::string("file         4096  src/lib.rs\n") +
            "dir" + std::string(16, ' ') + "src/components/\n" +  // the size column left blank
                "link" + std::string(15, ' ') + "src/current/\n" +
                "file   123456789012  big.bin\n");
  EXPECT_EQ(file_listing_text("", {}), "/: empty\n");
  EXPECT_EQ(file_listing_text("src", {}), "src: empty\n");
}

}  // namespace
}  // namespace wendro::client
