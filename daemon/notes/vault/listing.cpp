/*
 * Walks a vault depth first into one flat vector of entries and picks the folder colours that go
 * with it. In each folder the names are filtered and sorted first, then checked one by one and
 * appended, with the recursion right after a folder's own entry. The colour lookup takes the
 * filled vector, so it has to run after the walk.
 */
#include "daemon/notes/vault/listing.hpp"

#include <sys/stat.h>

#include <algorithm>
#include <set>

#include "daemon/notes/log.hpp"
#include "util/text/case_map.hpp"

namespace wendro::notes {

namespace {

// An empty folder is the root and gets no leading slash: "" and "a.md" give "a.md", "work" and
// "a.md" give "work/a.md".
std::string join(std::string_view folder, std::string_view name) {
  if (folder.empty()) return std::string(name);
  std::string out(folder);
  out += '/';
  out += name;
  return out;
}

}  // namespace

void list_vault_tree(const platform::ScopedDir& root, std::string_view folder, std::vector<FsEntry>& entries) {
  // Links are never followed in the last component, so a link reads as a link and is left out.
  auto listed = root.list(folder, platform::Links::inside);
  if (!listed) {
    if (!folder.empty())
      notes_log().warn("notes: folder left out of the listing",
                       {log::kv("folder", std::string(folder)), log::kv("error", listed.error().message())});
    return;
  }
  struct Item {
    platform::DirEntry entry;
    // Lower-cased once per entry, so the comparator need not do it on every comparison.
    std::string key;
  };
  std::vector<Item> items;
  for (auto& e : *listed) {
    // Skipping a dot folder here also drops everything below it, as it is never walked into.
    if (e.name.empty() || e.name.front() == '.') continue;
    if (e.type != platform::DirEntry::Type::dir && e.type != platform::DirEntry::Type::file) continue;
    std::string key = text::unicode_lower(e.name);
    items.push_back({std::move(e), std::move(key)});
  }
  // The raw name breaks ties between equal keys, so the order does not hang on how the system
  // lists them: folder "Work" with files "b.md", "a.md", "A.md" gives Work, A.md, a.md, b.md.
  std::stable_sort(items.begin(), items.end(), [](const Item& a, const Item& b) {
    const bool a_dir = a.entry.type == platform::DirEntry::Type::dir;
    const bool b_dir = b.entry.type == platform::DirEntry::Type::dir;
    if (a_dir != b_dir) return a_dir;
    if (a.key != b.key) return a.key < b.key;
    return a.entry.name < b.entry.name;
  });
  for (const auto& item : items) {
    const std::string path = join(folder, item.entry.name);
    FsEntry out;
    out.name = item.entry.name;
    out.path = path;
    if (item.entry.type == platform::DirEntry::Type::dir) {
      // Checked again without following the last component: a folder swapped for a link since
      // the listing is not walked into.
      auto meta = root.stat(path, platform::Links::no_last);
      if (!meta || !S_ISDIR(meta->st_mode)) continue;
      out.kind = FsEntryKind::Dir;
      out.modified = static_cast<std::int64_t>(meta->st_mtim.tv_sec);
      entries.push_back(std::move(out));
      // The folder's entry is already appended, so it stays, without contents, if this call cannot
      // list it.
      list_vault_tree(root, path, entries);
    } else {
      auto meta = root.stat(path, platform::Links::no_last);
      if (!meta || !S_ISREG(meta->st_mode)) continue;
      out.kind = FsEntryKind::File;
      out.size = static_cast<std::uint64_t>(meta->st_size);
      out.modified = static_cast<std::int64_t>(meta->st_mtim.tv_sec);
      entries.push_back(std::move(out));
    }
  }
}

std::map<std::string, std::string> listing_folder_colors(const Result<FoldersFile>& read,
                                                             const std::vector<FsEntry>& entries) {
  std::map<std::string, std::string> out;
  if (!read) {
    notes_log().warn("notes: folder colors left out of the listing", {log::kv("error", read.error().to_string())});
    return out;
  }
  // Views into the paths of `entries`, which must stay unchanged while the set is in use.
  std::set<std::string_view> folders;
  for (const auto& e : entries)
    if (e.kind == FsEntryKind::Dir) folders.insert(e.path);
  // A stored colour whose folder is not in the listing, say after a delete, is dropped.
  for (const auto& [path, meta] : read->folders)
    if (meta.color && folders.contains(path)) out.emplace(path, *meta.color);
  return out;
}

}  // namespace wendro::notes
