/*
 * Stores the uploads of one message in the agent's own folder of the workspace and describes them
 * in the message text. store_pasted_files prepares that folder, groups the uploads by their first
 * path part and copies each staged file under a free name; append_attachments_note then lists the
 * results. Below the workspace, folders and files are opened and made through ScopedDir with
 * Links::none. Files are created exclusively, so existing ones are not overwritten, and a failed
 * call removes the items it had already stored.
 */
#include "daemon/agent/context/pasted_files.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include <fmt/format.h>

#include "util/platform/files/scoped_fs.hpp"

namespace wendro::daemon::agent {

namespace fs = std::filesystem;
using platform::FsError;
using platform::Links;
using platform::ScopedDir;
using platform::UniqueFd;

namespace {

Error fs_error(std::string context, const FsError& e) {
  // A link met on the way reads as what it is rather than as "too many levels of links".
  Error err(e.code == ELOOP ? std::string("it is a symbolic link") : e.message());
  err.context(std::move(context));
  return err;
}

// The same for a folder path below `base`: a link on the way refuses the walk with ELOOP or
// ENOTDIR, and is named as a link.
Error dir_error(std::string context, const FsError& e, const fs::path& base, const std::string& rel) {
  // The walk has already failed; this only picks the wording. For "attachments/chats" it looks at
  // attachments, then at attachments/chats, and names a link if it meets one. When a plain file
  // stands in the way instead, the original error text is kept.
  if (e.code == ENOTDIR || e.code == ELOOP) {
    fs::path at = base;
    for (const auto& part : fs::path(rel)) {
      at /= part;
      std::error_code ec;
      if (fs::is_symlink(at, ec)) return Error("it is a symbolic link").context(std::move(context));
    }
  }
  return fs_error(std::move(context), e);
}

// Empty parts are kept: "a//b/" gives "a", "", "b" and "", and an empty name gives one empty part.
// Callers therefore always find a front element, and group_uploads drops the empty ones itself.
std::vector<std::string> split_parts(std::string_view name) {
  std::vector<std::string> parts;
  std::size_t start = 0;
  while (start <= name.size()) {
    const auto slash = name.find('/', start);
    const auto end = slash == std::string_view::npos ? name.size() : slash;
    parts.emplace_back(name.substr(start, end - start));
    if (slash == std::string_view::npos) break;
    start = slash + 1;
  }
  return parts;
}

// No parts give an empty string, which store_pasted_files reads as "directly in the dropped
// folder".
std::string join(const std::vector<std::string>& parts, std::string_view sep) {
  std::string out;
  for (const auto& p : parts) {
    if (!out.empty()) out += sep;
    out += p;
  }
  return out;
}

// The name itself, then "-2" to "-9999" (before the extension when `extension` is set), then the
// same from a random prefix.
std::string candidate(const std::string& name, unsigned n, bool extension) {
  if (n < 2) return name;
  if (extension) {
    // Only the last dot counts, and not one at the very start: "a.tar.gz" with 2 becomes
    // "a.tar-2.gz", while ".env" becomes ".env-2".
    const auto dot = name.rfind('.');
    if (dot != std::string::npos && dot > 0) return fmt::format("{}-{}{}", name.substr(0, dot), n, name.substr(dot));
  }
  return fmt::format("{}-{}", name, n);
}

// The attempt creates the entry itself and returns true when it got the name, false when the name
// is taken, or an error that ends the search. Trying and claiming are one step, so no other writer
// can slip in between a check and the creation.
template <class Try>
Result<std::string> first_free(const std::string& name, bool extension, Try&& attempt) {
  std::string base = name;
  for (int round = 0; round < 4; ++round) {
    for (unsigned n = 1; n <= 9999; ++n) {
      const auto c = candidate(base, n, extension);
      auto r = attempt(c);
      if (!r) return std::unexpected(std::move(r.error()));
      if (*r) return c;
    }
    // Built from the original name each time, so prefixes do not pile up over the three further
    // rounds.
    base = Uuid::v4().to_string() + "-" + name;
  }
  return failf("no free name for {}", name);
}

Result<void> copy_staged(const fs::path& staged, int out, const std::string& shown) {
  // O_NOFOLLOW makes the open fail when the staged path itself is a link.
  UniqueFd in(::open(staged.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
  if (!in) return failf("failed to write pasted file {}: {}", shown, std::strerror(errno));
  char buf[65536];
  for (;;) {
    const auto n = ::read(in.get(), buf, sizeof buf);
    if (n < 0) {
      // A signal can interrupt the call before any data was moved, so it is repeated rather than
      // reported.
      if (errno == EINTR) continue;
      return failf("failed to write pasted file {}: {}", shown, std::strerror(errno));
    }
    if (n == 0) break;
    // One write may take fewer bytes than offered. If 65,536 were read and 40,000 written, the
    // next pass starts at offset 40,000 with the remaining 25,536.
    for (ssize_t done = 0; done < n;) {
      const auto w = ::write(out, buf + done, static_cast<std::size_t>(n - done));
      if (w < 0) {
        if (errno == EINTR) continue;
        return failf("failed to write pasted file {}: {}", shown, std::strerror(errno));
      }
      done += w;
    }
  }
  return {};
}

// Stores one upload in `dir` under the first free name; the name chosen.
Result<std::string> store_pasted_file(const ScopedDir& dir, const fs::path& dir_path, const std::string& name,
                                      const fs::path& staged) {
  // Filled by the attempt that succeeds, so after the search it is the open descriptor of the
  // chosen name.
  UniqueFd out;
  auto chosen = first_free(name, true, [&](const std::string& c) -> Result<bool> {
    auto opened = dir.open(c, O_CREAT | O_EXCL | O_WRONLY, 0644, Links::none);
    if (opened) {
      out = std::move(*opened);
      return true;
    }
    // Only an existing entry moves on to the next name; any other error would meet the next
    // candidates too and ends the search.
    if (opened.error().code == EEXIST) return false;
    return std::unexpected(fs_error(fmt::format("failed to create pasted file {}", (dir_path / c).string()), opened.error()));
  });
  if (!chosen) return chosen;
  if (auto copied = copy_staged(staged, out.get(), (dir_path / *chosen).string()); !copied) {
    // The file was created by this call, so removing it after a failed copy takes away nothing
    // older.
    out.reset();
    (void)dir.remove(*chosen, Links::none);
    return std::unexpected(std::move(copied.error()));
  }
  return chosen;
}

// The number goes at the very end, since a dot in a folder name starts no extension: a second
// "v1.2" becomes "v1.2-2", not "v1-2.2". The opened folder is returned with its name so the caller
// can fill it through that handle.
Result<std::pair<std::string, ScopedDir>> create_unique_folder(const ScopedDir& dir, const fs::path& dir_path,
                                                               const std::string& name) {
  auto chosen = first_free(name, false, [&](const std::string& c) -> Result<bool> {
    auto made = dir.mkdir(c, 0755, Links::none);
    if (made) return true;
    if (made.error().code == EEXIST) return false;
    return std::unexpected(fs_error(fmt::format("failed to create folder {}", (dir_path / c).string()), made.error()));
  });
  if (!chosen) return std::unexpected(std::move(chosen.error()));
  auto opened = dir.open_subdir(*chosen, Links::none);
  if (!opened) {
    (void)dir.remove(*chosen, Links::none);
    return std::unexpected(fs_error(fmt::format("failed to create folder {}", (dir_path / *chosen).string()), opened.error()));
  }
  return std::pair<std::string, ScopedDir>{*chosen, std::move(*opened)};
}

}  // namespace

// Works byte by byte and yields a single path part that is never empty: "../my file.txt" first
// becomes ".._my_file.txt" and then, trimmed, "my_file.txt".
std::string safe_file_name(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (const char ch : text) {
    const auto c = static_cast<unsigned char>(ch);
    const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '.' || c == '_';
    out += ok ? ch : '_';
  }
  // Trimming rules out "." and ".." as results as well as hidden names. It can also eat into the
  // name: a two-byte letter before ".txt" turns into "__.txt" and ends as "txt".
  auto trimmed = [](char c) { return c == '.' || c == '_'; };
  std::size_t b = 0, e = out.size();
  while (b < e && trimmed(out[b])) ++b;
  while (e > b && trimmed(out[e - 1])) --e;
  out = out.substr(b, e - b);
  return out.empty() ? std::string("attachment") : out;
}

// Relative to the workspace, with the agent id as the last part. store_pasted_files cuts that part
// off to get the parent folder that the agents of a workspace share.
std::string agent_files_dir(AgentWorkspaceKind kind, const Uuid& agent_id) {
  return (kind == AgentWorkspaceKind::Project ? std::string(".wendro/chat-files/") : std::string("attachments/chats/")) +
         agent_id.to_string();
}

// Needs only the names, so it can run before anything is staged. store_pasted_files does not call
// it, so the limits on the number of files and items hold only where the caller has run it.
Result<void> check_pasted_names(const std::vector<std::string>& names) {
  if (names.size() > kMaxPastedUploads)
    return failf("an agent message can contain at most {} files in all, the files inside dropped folders included", kMaxPastedUploads);
  std::vector<std::string> folders;
  std::size_t items = 0;
  for (const auto& name : names) {
    if (name.find('/') == std::string::npos) {
      ++items;
      continue;
    }
    const auto parts = split_parts(name);
    if (parts.size() > kMaxPastedDepth) return failf("{} sits more than {} folders deep", safe_file_name(name), kMaxPastedDepth);
    // A folder counts once however many files it brings: "a.txt", "docs/x" and "docs/y" are two
    // items.
    if (std::find(folders.begin(), folders.end(), parts.front()) == folders.end()) {
      folders.push_back(parts.front());
      ++items;
    }
  }
  if (items > kMaxPastedItems) return failf("an agent message can contain at most {} pasted files or folders", kMaxPastedItems);
  return {};
}

// Items keep the order of the uploads, a folder standing where its first file came. "a/x.txt",
// "b.txt", "a/s/y.txt" give folder a, holding upload 0 as "x.txt" and upload 2 as "s", "y.txt",
// followed by the file b.txt. The indexes point back into the uploads, so both lists must be used
// together.
Result<std::vector<PastedItem>> group_uploads(const std::vector<PastedUpload>& uploads) {
  std::vector<PastedItem> items;
  for (std::size_t i = 0; i < uploads.size(); ++i) {
    const auto& name = uploads[i].name;
    if (name.find('/') == std::string::npos) {
      items.push_back({.folder = false, .name = name, .upload = i, .files = {}});
      continue;
    }
    std::vector<std::string> parts;
    // Such parts are dropped, not resolved: "a/../b" is file b in folder a, and "/b" is left with
    // one part and becomes a plain file.
    for (auto& p : split_parts(name))
      if (!p.empty() && p != "." && p != "..") parts.push_back(std::move(p));
    // A name made only of such parts, like "../", is kept raw here; safe_file_name later turns it
    // into "attachment".
    if (parts.empty()) {
      items.push_back({.folder = false, .name = name, .upload = i, .files = {}});
      continue;
    }
    if (parts.size() == 1) {
      items.push_back({.folder = false, .name = parts.front(), .upload = i, .files = {}});
      continue;
    }
    if (parts.size() > kMaxPastedDepth) return failf("{} sits more than {} folders deep", safe_file_name(name), kMaxPastedDepth);
    const std::string head = parts.front();
    parts.erase(parts.begin());
    // Folders are matched by their raw names. "my docs" and "my_docs" stay two items, and as both
    // clean up to "my_docs" the second is stored as "my_docs-2".
    auto found = std::find_if(items.begin(), items.end(), [&](const PastedItem& it) { return it.folder && it.name == head; });
    if (found == items.end()) {
      items.push_back({.folder = true, .name = head, .upload = 0, .files = {}});
      // Looked up again because push_back may have moved the elements and left the old iterator
      // invalid.
      found = std::prev(items.end());
    }
    found->files.emplace_back(i, std::move(parts));
  }
  return items;
}

Result<std::vector<StoredPastedItem>> store_pasted_files(const fs::path& workspace, AgentWorkspaceKind kind,
                                                         const Uuid& agent_id, const std::vector<PastedUpload>& uploads) {
  const auto open_context = fmt::format("failed to open agent workspace {}", workspace.string());
  std::error_code ec;
  // Checked separately because the Links::none calls that follow only cover paths below the opened
  // root.
  if (fs::is_symlink(workspace, ec)) return std::unexpected(Error("it is a symbolic link").context(open_context));
  auto root = ScopedDir::open_root(workspace);
  if (!root) return std::unexpected(std::move(root.error()).context(open_context));

  const auto rel = agent_files_dir(kind, agent_id);
  const auto parent_rel = fs::path(rel).parent_path().string();
  if (auto made = root->make_dirs(parent_rel, 0755, Links::none); !made)
    return std::unexpected(dir_error(fmt::format("failed to create agent attachment directory {}", (workspace / parent_rel).string()),
                                     made.error(), workspace, parent_rel));
  if (kind == AgentWorkspaceKind::Project) {
    const auto ignore = parent_rel + "/.gitignore";
    const auto shown = (workspace / ignore).string();
    // Exclusive creation writes the ignore file the first time only; one that is already there,
    // edited or not, is left as it is.
    auto opened = root->open(ignore, O_CREAT | O_EXCL | O_WRONLY, 0644, Links::none);
    if (opened) {
      const auto w = ::write(opened->get(), kPastedGitignore.data(), kPastedGitignore.size());
      if (w != static_cast<ssize_t>(kPastedGitignore.size())) return failf("failed to write {}", shown);
    } else if (opened.error().code != EEXIST) {
      return std::unexpected(fs_error(fmt::format("failed to create {}", shown), opened.error()));
    }
  }
  const auto target_path = workspace / rel;
  const auto target_context = fmt::format("failed to create agent attachment directory {}", target_path.string());
  // An existing folder is the normal case from the agent's second message on. Whether the entry
  // really is a folder and not a link is settled by open_subdir below.
  if (auto made = root->mkdir(rel, 0755, Links::none); !made && made.error().code != EEXIST)
    return std::unexpected(dir_error(target_context, made.error(), workspace, rel));
  auto target = root->open_subdir(rel, Links::none);
  if (!target) return std::unexpected(dir_error(target_context, target.error(), workspace, rel));

  auto items = group_uploads(uploads);
  if (!items) return std::unexpected(std::move(items.error()));

  std::vector<StoredPastedItem> stored;
  // Removes just the names this call has created, so files from earlier messages stay. The item
  // that is failing is not in the list yet and has to be cleaned up by its own branch before this
  // runs.
  auto undo = [&] {
    for (const auto& s : stored) (void)target->remove_all(s.name, Links::none);
  };
  for (const auto& item : *items) {
    if (!item.folder) {
      const auto& upload = uploads[item.upload];
      auto name = store_pasted_file(*target, target_path, safe_file_name(item.name), upload.staged);
      if (!name) {
        undo();
        return std::unexpected(std::move(name.error()));
      }
      stored.push_back({.name = *name,
                        .path = rel + "/" + *name,
                        .absolute_path = (target_path / *name).string(),
                        .size = upload.size,
                        .folder = false,
                        .file_count = 0});
      continue;
    }
    auto folder = create_unique_folder(*target, target_path, safe_file_name(item.name));
    if (!folder) {
      undo();
      return std::unexpected(std::move(folder.error()));
    }
    // These names refer into the result above, which must therefore live until the folder has been
    // filled.
    const auto& [folder_name, folder_dir] = *folder;
    const auto folder_path = target_path / folder_name;
    std::uint64_t total = 0;
    std::uint32_t count = 0;
    // Holds the first error of the loop, so that the half-filled folder is removed in one place
    // after it.
    Result<void> filled{};
    for (const auto& [index, parts] : item.files) {
      std::vector<std::string> subs;
      // Takes all parts but the last, which is the file name: "s", "t", "y.txt" give the sub
      // folder "s/t", each part cleaned on its own.
      for (std::size_t k = 0; k + 1 < parts.size(); ++k) subs.push_back(safe_file_name(parts[k]));
      const auto sub = join(subs, "/");
      const ScopedDir* into = &folder_dir;
      // Declared outside the block below because the pointer may refer to it until the file is
      // stored.
      std::optional<ScopedDir> sub_dir;
      if (!sub.empty()) {
        auto made = folder_dir.make_dirs(sub, 0755, Links::none);
        platform::FsResult<ScopedDir> opened = std::unexpected(FsError{});
        if (made) opened = folder_dir.open_subdir(sub, Links::none);
        else opened = std::unexpected(made.error());
        if (!opened) {
          filled = std::unexpected(fs_error(fmt::format("failed to create folder {}", (folder_path / sub).string()), opened.error()));
          break;
        }
        sub_dir = std::move(*opened);
        into = &*sub_dir;
      }
      // Names can also clash inside a dropped folder once cleaned: "a b.txt" and "a_b.txt" are
      // stored as "a_b.txt" and "a_b-2.txt".
      auto name = store_pasted_file(*into, sub.empty() ? folder_path : folder_path / sub, safe_file_name(parts.back()),
                                    uploads[index].staged);
      if (!name) {
        filled = std::unexpected(std::move(name.error()));
        break;
      }
      total += uploads[index].size;
      ++count;
    }
    // The whole folder goes, files already copied into it included, so a dropped folder is stored
    // complete or not at all.
    if (!filled) {
      (void)target->remove_all(folder_name, Links::none);
      undo();
      return std::unexpected(std::move(filled.error()));
    }
    stored.push_back({.name = folder_name,
                      .path = rel + "/" + folder_name,
                      .absolute_path = folder_path.string(),
                      .size = total,
                      .folder = true,
                      .file_count = count});
  }
  return stored;
}

// Numbers start at 1 and follow the item order, a folder taking one number for all its files. The
// names shown are the stored ones, which may differ from those uploaded. A folder holding one file
// of 120 bytes reads "- #2 docs/ (folder, 1 file, 120 bytes): " and then its path.
void append_attachments_note(std::string& text, const std::vector<StoredPastedItem>& items) {
  if (items.empty()) return;
  text +=
      "\n\nFiles attached to this message (paths are relative to the agent workspace; an [Image #N] or [File #N] marker "
      "in the message means file #N):\n";
  for (std::size_t i = 0; i < items.size(); ++i) {
    const auto& it = items[i];
    // The heading already ends in a line break, so only later entries need one before them.
    if (i) text += "\n";
    if (it.folder)
      text += fmt::format("- #{} {}/ (folder, {} {}, {} bytes): {}/", i + 1, it.name, it.file_count,
                          it.file_count == 1 ? "file" : "files", it.size, it.path);
    else
      text += fmt::format("- #{} {} ({} bytes): {}", i + 1, it.name, it.size, it.path);
  }
  text += "\nRead these files before answering when they are relevant.";
}

}  // namespace wendro::daemon::agent
