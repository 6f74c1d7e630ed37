// The `file` record read from the command line, and the listing `wendro file ls` prints.

#include <gtest/gtest.h>

#include "client/commands/projects/file_commands.hpp"
#include "tests/client/cli/cli_fixture.hpp"

namespace wendro::client {
namespace {

// Checks both ends of the file command: the record read from a command line, and the text printed
// for a folder. The reader is fed first by the real parser and then by matches built by hand,
// which bypass the parser and bring out the reader's own errors. The listing is compared character
// by character, blanks included.
TEST(FileCommandReader, FromTheParsedCommandLine) {
  const std::string id = "01234567-89ab-4def-8123-456789abcdef";
  // std::get throws if the parser returns something other than a command line, which fails the
  // test.
  auto read = [](std::vector<std::string> words) {
    return read_file_command(std::get<cli::CommandLine>(cli::testing::parse(words)).command);
  };
  auto ls = read({"file", "ls", id});
  ASSERT_TRUE(ls) << ls.error().to_string();
  EXPECT_EQ(ls->path, "");  // the project's root
  auto mv = read({"file", "mv", id, "a", "b"});
  ASSERT_TRUE(mv);
  EXPECT_EQ(std::pair(mv->from, mv->to), std::pair(std::string("a"), std::string("b")));
  auto write = read({"file", "write", id, "x.txt"});
  ASSERT_TRUE(write);
  EXPECT_FALSE(write->force);
  cli::Matches none;
  none.path = {"file"};
  EXPECT_EQ(read_file_command(none).error().to_string(), "a subcommand is required but one was not provided");
  cli::Matches no_path;
  no_path.path = {"file", "rm"};
  no_path.args["project_id"].values = {id};
  EXPECT_EQ(read_file_command(no_path).error().to_string(), "the following required argument was not provided: path");
}

TEST(FileListing, Columns) {
  const std::vector<FsEntry> entries = {
      {"lib.rs", "src/lib.rs", FsEntryKind::File, 4096, {}, false},
      {"components", "src/components", FsEntryKind::Dir, 0, {}, false},
      {"current", "src/current", FsEntryKind::Symlink, 0, {}, true},
      {"big", "big.bin", FsEntryKind::File, 123456789012, {}, false},  // wider than its column: not cut
  };
  // Paths start after 19 characters: "dir" plus 16 blanks, "link" plus 15. The 12-digit size
  // pushes its own path to 21.
  EXPECT_EQ(file_listing_text("src", entries),
            std::string("file         4096  src/lib.rs\n") +
            "dir" + std::string(16, ' ') + "src/components/\n" +  // the size column left blank
                "link" + std::string(15, ' ') + "src/current/\n" +
                "file   123456789012  big.bin\n");
  // An empty path is the root and prints as "/".
  EXPECT_EQ(file_listing_text("", {}), "/: empty\n");
  EXPECT_EQ(file_listing_text("src", {}), "src: empty\n");
}

}  // namespace
}  // namespace wendro::client
