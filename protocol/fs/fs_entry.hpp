#pragma once
// Entries of a directory listing and files of a recursive listing on a node.

#include <cstdint>
#include <optional>
#include <string>

#include "protocol/rec/declared.hpp"

namespace wendro {

// "symlink" is a link (symbolic link or junction) reported as the link itself; "file" is
// anything that is neither a directory nor a link.
enum class FsEntryKind : std::uint8_t { Dir, File, Symlink };
REC_DECLARE(FsEntryKind)

struct FsEntry {
  std::string name;  // without its folder
  std::string path;
  FsEntryKind kind{};
  std::uint64_t size = 0;  // 0 for directories and links
  std::optional<std::int64_t> modified;  // Unix seconds; none when the listing gives no time
  bool is_symlink_dir = false;  // a link whose target is a directory
};
REC_DECLARE(FsEntry)

struct FsTreeFile {
  std::string path;
  std::uint64_t size = 0;
};
REC_DECLARE(FsTreeFile)

}  // namespace wendro
