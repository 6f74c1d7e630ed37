#pragma once
// The tree listing of a notes vault and the folder colours shown beside it. The walk goes
// through the vault's confined handle, leaves out hidden names and links, and lists within one
// folder the folders before the files, each group by lower-cased name, every folder followed by
// what it holds.

#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "protocol/fs/fs_entry.hpp"
#include "protocol/notes/folders_file.hpp"
#include "util/error.hpp"
#include "util/platform/files/scoped_fs.hpp"

namespace wendro::notes {

// Appends an entry for everything below `folder` (relative to the handle's root, "" for the
// root), the whole tree. A subfolder that cannot be opened is left out with a WARN; an
// unreadable `folder` adds nothing. Never fails.
void list_vault_tree(const platform::ScopedDir& root, std::string_view folder, std::vector<FsEntry>& entries);

// The colours of the listed folders out of the vault's folders file (`read` gives it); when it
// cannot be read, none, with a WARN.
std::map<std::string, std::string> listing_folder_colors(const Result<FoldersFile>& read,
                                                             const std::vector<FsEntry>& entries);

}  // namespace wendro::notes
