/*
 * Carries out node file requests on absolute paths of this machine and turns results and failures
 * into reply messages. A handler parses the path first, strictly for move sources and deletes,
 * then either opens the file for reading or splits the path into an open parent folder and a final
 * name. Changes are made relative to that open parent, so they stay in the same folder even if its
 * path is renamed meanwhile. Helpers hand failures back as text in an `Answer`, and some handlers
 * compare or re-prefix that text, so its wording is part of how they work together.
 */
#include "daemon/files/node_requests.hpp"

#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>

#include <fmt/format.h>

#include "daemon/files/entries.hpp"
#include "daemon/session_files/upload_window.hpp"
#include "protocol/server_message/files/node_fs.hpp"
#include "util/platform/sys_error.hpp"
#include "util/platform/unique_fd.hpp"
#include "util/text/unicode.hpp"
#include "util/text/utf8.hpp"
#include "util/clock.hpp"

namespace wendro::daemon::files {

namespace cm = client_message;
namespace sm = server_message;
namespace fs = std::filesystem;
using platform::errno_text;
using platform::ScopedDir;
using platform::UniqueFd;

namespace {

// Compared with the exact folder name at any depth: "build" is skipped but "Build" is walked. Only
// folders met during the walk are tested, so asking for the tree of "/x/build" itself does list
// it.
constexpr std::string_view kSkippedTreeFolders[] = {".hg",   ".git",   ".svn",  "dist",   "venv",   "build",       ".next",
                                                   ".nuxt", ".venv",  ".idea", "target", ".cache", ".gradle",     "__pycache__",
                                                   "node_modules"};

rec::Base64Bytes bytes_of(std::string_view data) {
  return rec::Base64Bytes{std::vector<std::uint8_t>(data.begin(), data.end())};
}

// "~" and "~/x" from the home folder; other paths unchanged.
std::string expand_home(std::string_view path) {
  // Forms such as "~x" are left alone and later refused as not absolute.
  if (path != "~" && !path.starts_with("~/")) return std::string(path);
  // An unset or empty HOME falls back to the password entry of the effective user.
  const char* home = std::getenv("HOME");
  std::string base = home && *home ? home : "";
  if (base.empty()) {
    if (const passwd* pw = ::getpwuid(::geteuid())) base = pw->pw_dir;
  }
  // Only the "~" is cut off, so with the home "/h", "~/a" becomes "/h/a" and "~" becomes "/h".
  return base + std::string(path.substr(1));
}

// The strict form for move sources and deletes: no "..", rebuilt from its components.
Answer<fs::path> parse_strict_path(std::string_view text) {
  auto path = parse_absolute_path(text);
  if (!path) return path;
  fs::path rebuilt = "/";
  for (const auto& part : *path) {
    // Refused rather than folded away: when "a" is a link to a folder elsewhere, "a/../b" and "b"
    // can be different entries.
    if (part == "..") return std::unexpected(std::string("path must not contain '..'"));
    // Iterating yields "/" for the root and an empty part for a trailing slash. Dropping these and
    // "." turns "/a/./b/" into "/a/b".
    if (part.empty() || part == "." || part == "/") continue;
    rebuilt /= part;
  }
  return rebuilt;
}

// An absolute path's open parent folder (links followed: no confining root) and final name;
// none for a file-system root.
struct NodeEntry {
  ScopedDir parent;
  std::string name;
};
// Works on the text after trailing slashes are removed: "/a/b/" gives "/a" and "b", "/a" gives "/"
// and "a", and "/" gives nothing. A final "." or ".." also gives nothing, because it does not name
// an entry of the parent.
std::optional<std::pair<fs::path, std::string>> split_parent(const fs::path& path) {
  std::string text = path.string();
  while (text.size() > 1 && text.back() == '/') text.pop_back();
  auto slash = text.rfind('/');
  if (slash == std::string::npos) return std::nullopt;
  std::string name = text.substr(slash + 1);
  if (name.empty() || name == "." || name == "..") return std::nullopt;
  return std::pair{fs::path(slash == 0 ? "/" : text.substr(0, slash)), name};
}
// `no_parent` comes back word for word when the path has no usable final name. `fs_move` and
// `fs_delete` compare against it to tell this case from a parent that could not be opened.
Answer<NodeEntry> open_entry(const fs::path& path, std::string_view no_parent) {
  auto split = split_parent(path);
  if (!split) return std::unexpected(std::string(no_parent));
  auto dir = ScopedDir::open_root(split->first);
  if (!dir) return std::unexpected(dir.error().to_string());
  return NodeEntry{std::move(*dir), split->second};
}

// Opens a file to read (links followed) that must be a regular file.
Answer<UniqueFd> open_regular(const fs::path& path) {
  // O_NONBLOCK keeps the open from waiting when the path is a FIFO without a writer; the type is
  // checked afterwards.
  UniqueFd fd(::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
  if (!fd) {
    // Some special files, such as sockets, cannot be opened at all; this gives them the same
    // answer as those turned away by the later type check.
    struct stat st {};
    if (::stat(path.c_str(), &st) == 0 && !S_ISREG(st.st_mode)) return std::unexpected(std::string("not a regular file"));
    if (errno == ENOENT) return std::unexpected(std::string("not a regular file"));
    return std::unexpected("open failed: " + errno_text(errno));
  }
  struct stat st {};
  // Checked on the descriptor, so the answer holds for the file that will be read even if the path
  // is replaced meanwhile. A folder can be opened read-only and is turned away here.
  if (::fstat(fd.get(), &st) != 0) return std::unexpected("stat failed: " + errno_text(errno));
  if (!S_ISREG(st.st_mode)) return std::unexpected(std::string("not a regular file"));
  return fd;
}

template <class Request>
ServerMessage action_error(const FilesServices& services, const Request& request, std::string message) {
  return ServerMessage::make(sm::FsActionError{local_node_label(services), request.request_id, std::move(message)});
}
template <class Request>
ServerMessage action_done(const FilesServices& services, const Request& request, const fs::path& path) {
  // For moves and copies the callers pass the destination, for deletes the path that was removed.
  return ServerMessage::make(sm::FsActionResult{local_node_label(services), request.request_id, path_display_text(path)});
}

}  // namespace

Answer<fs::path> parse_absolute_path(std::string_view path) {
  // An empty text passes this test too, which is why `front()` below has a character to look at.
  // Nothing is trimmed: " /a" is refused as not absolute. Components such as ".." are accepted
  // here; only `parse_strict_path` refuses them.
  if (std::ranges::all_of(path, [](char c) { return c == ' ' || (c >= '\t' && c <= '\r'); })) {
    return std::unexpected(std::string("path is required"));
  }
  if (path.front() != '/') return std::unexpected(std::string("path must be absolute"));
  return fs::path(path);
}

// Meant for replies only. Invalid UTF-8 and backslashes are altered, so file system calls must use
// the path itself and not this text.
std::string path_display_text(const fs::path& path) {
  std::string text = text::lossy_utf8(path.string());
  std::ranges::replace(text, '\\', '/');
  return text;
}

ServerMessage fs_list(const FilesServices& services, const cm::FsList& request) {
  // The configured lookup is asked first, even when the request has no path; without it a missing
  // path means the home folder.
  const std::string asked = services.list_folder ? services.list_folder(request.path) : expand_home(request.path.value_or("~"));
  auto error = [&](std::string message) {
    return ServerMessage::make(sm::FsError{local_node_label(services), path_display_text(asked), std::move(message)});
  };
  auto path = parse_absolute_path(asked);
  if (!path) return error(path.error());
  struct stat st {};
  // `stat` follows links, so a link to a folder can be listed. A missing or unreachable path gets
  // the same answer as a file.
  if (::stat(path->c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return error("not a directory");
  auto dir = ScopedDir::open_root(*path);
  if (!dir) return error("read_dir failed: " + dir.error().to_string());
  bool truncated = false;
  auto listed = list_folder(*dir, kMaxListEntries, truncated);
  if (!listed) return error("read_dir failed: " + listed.error());
  std::vector<FsEntry> entries;
  for (auto& e : *listed) {
    // The path is joined from the raw name and made displayable afterwards.
    entries.push_back(FsEntry{.name = text::lossy_utf8(e.name), .path = path_display_text(*path / e.name), .kind = e.kind,
                              .size = e.size, .modified = e.modified, .is_symlink_dir = e.is_symlink_dir});
  }
  sort_fs_entries(entries);
  std::optional<std::string> parent;
  // The root has no parent, so the field stays unset for it.
  if (auto split = split_parent(*path)) parent = path_display_text(split->first);
  return ServerMessage::make(sm::FsListResult{local_node_label(services), path_display_text(*path), parent, std::move(entries), truncated});
}

ServerMessage fs_tree(const FilesServices& services, const cm::FsTree& request) {
  auto error = [&](std::string message) {
    return ServerMessage::make(sm::FsError{local_node_label(services), path_display_text(request.path), std::move(message)});
  };
  auto path = parse_absolute_path(request.path);
  if (!path) return error(path.error());
  auto root = ScopedDir::open_root(*path);
  if (!root) return error("not a directory");
  std::vector<FsTreeFile> files;
  bool truncated = false;
  // Depth first, names in byte order, links neither followed nor listed.
  auto walk = [&](auto& self, const ScopedDir& dir, const std::string& prefix, int depth) -> bool {
    // False ends the whole walk, since each level passes it up. The first folder found too deep
    // therefore also stops its siblings from being visited. The root is depth 0, so folders down
    // to depth `kMaxTreeDepth - 1` are read.
    if (depth >= kMaxTreeDepth) {
      truncated = true;
      return false;
    }
    auto names = dir.list("", platform::Links::none);
    // A folder that cannot be read counts as empty and the walk goes on; `truncated` is not set
    // for it.
    if (!names) return true;
    for (const auto& e : *names) {
      // Tested before each entry of whatever type. With a cap of 3, a tree of exactly 3 files is
      // complete, but one more entry after the third file marks it truncated, even if that entry
      // is a link or a skipped folder.
      if (files.size() >= kMaxTreeFiles) {
        truncated = true;
        return false;
      }
      // Paths are relative to the requested folder: "a" at the top, then "a/b" below it.
      const std::string rel = prefix.empty() ? e.name : prefix + "/" + e.name;
      if (e.type == platform::DirEntry::Type::symlink) continue;
      if (e.type == platform::DirEntry::Type::dir) {
        if (std::ranges::find(kSkippedTreeFolders, e.name) != std::end(kSkippedTreeFolders)) continue;
        auto sub = dir.open_subdir(e.name, platform::Links::none);
        if (!sub) continue;
        if (!self(self, *sub, rel, depth + 1)) return false;
        continue;
      }
      // Anything that is neither a link nor a folder is listed as a file. If its size cannot be
      // read, for instance because it has just vanished, it is still listed with size 0.
      auto st = dir.stat(e.name, platform::Links::none);
      files.push_back(FsTreeFile{text::lossy_utf8(rel), st ? static_cast<std::uint64_t>(st->st_size) : 0});
    }
    return true;
  };
  // The lambda receives itself as an argument so that it can recurse. Its result can be dropped
  // because `truncated` already records an early stop.
  walk(walk, *root, "", 0);
  return ServerMessage::make(sm::FsTreeResult{local_node_label(services), path_display_text(*path), std::move(files), truncated});
}

namespace {

// Shared path of the two whole-file reads. `Reply` must be named by the caller; `make` builds it
// from the path and the bytes, or returns a text that is sent as `FsError`.
template <class Reply, class Make>
ServerMessage read_node_file(const FilesServices& services, const std::string& asked, std::uint64_t limit, Make make) {
  auto error = [&](std::string message) {
    return ServerMessage::make(sm::FsError{local_node_label(services), path_display_text(asked), std::move(message)});
  };
  auto path = parse_absolute_path(asked);
  if (!path) return error(path.error());
  // The 13 characters of "open failed: " are cut off below and replaced, so that number must
  // change together with the text in `open_regular`.
  auto fd = open_regular(*path);
  // Opening is the first step of reading the whole file: its failure is a read failure.
  if (!fd) return error(fd.error().starts_with("open failed: ") ? "read failed: " + fd.error().substr(13) : fd.error());
  auto bytes = read_whole_file(fd->get(), limit);
  if (!bytes) return error(bytes.error());
  Answer<Reply> reply = make(*path, std::move(*bytes));
  if (!reply) return error(reply.error());
  return ServerMessage::make(std::move(*reply));
}

}  // namespace

ServerMessage fs_read_text(const FilesServices& services, const cm::FsReadText& request) {
  return read_node_file<sm::FsTextContent>(services, request.path, kMaxTextBytes,
                                           [&](const fs::path& path, std::string bytes) -> Answer<sm::FsTextContent> {
                                             // Tested before the UTF-8 check, so a file that fails
                                             // both is reported as binary.
                                             if (looks_binary(bytes)) return std::unexpected(std::string("binary file"));
                                             if (!text::is_valid_utf8(bytes))
                                               return std::unexpected(std::string("file is not valid UTF-8"));
                                             // Computed before the bytes are moved into the reply.
                                             // A client can send this digest back as `base_sha256`
                                             // when it saves the text.
                                             std::string digest = sha256_text(bytes);
                                             return sm::FsTextContent{local_node_label(services), path_display_text(path),
                                                                      std::move(bytes), std::move(digest)};
                                           });
}

ServerMessage fs_read_binary(const FilesServices& services, const cm::FsReadBinary& request) {
  return read_node_file<sm::FsBinaryContent>(
      services, request.path, kMaxBinaryBytes, [&](const fs::path& path, std::string bytes) -> Answer<sm::FsBinaryContent> {
        // Taken over the raw file bytes; the media type below is derived from the path, not from
        // the content.
        std::string digest = sha256_text(bytes);
        return sm::FsBinaryContent{local_node_label(services), path_display_text(path), bytes_of(bytes), mime_for_path(path.string()),
                                   std::move(digest)};
      });
}

ServerMessage handle_fs_read_chunk(const FilesServices& services, const cm::FsReadChunk& request) {
  auto error = [&](std::string message) {
    return ServerMessage::make(sm::FsChunkError{request.request_id, local_node_label(services), std::move(message)});
  };
  auto path = parse_absolute_path(request.path);
  if (!path) return error(path.error());
  auto fd = open_regular(*path);
  if (!fd) return error(fd.error());
  // A length above `kMaxWindow` is cut rather than refused, so a client must advance by the bytes
  // it received, not by those it asked for.
  auto window = read_file_window(fd->get(), request.offset, std::min<std::uint64_t>(request.len, kMaxWindow));
  if (!window) return error(window.error());
  return ServerMessage::make(
      sm::FsChunk{request.request_id, local_node_label(services), bytes_of(window->data), request.offset, window->total_size, window->eof});
}

ServerMessage fs_write_text(const FilesServices& services, const cm::FsWriteText& request) {
  auto error = [&](std::string message) {
    return ServerMessage::make(sm::FsError{local_node_label(services), path_display_text(request.path), std::move(message)});
  };
  auto path = parse_absolute_path(request.path);
  if (!path) return error(path.error());
  // Counted in bytes, not characters; content of exactly `kMaxTextBytes` is accepted.
  if (request.content.size() > kMaxTextBytes) {
    return error(fmt::format("content too large ({} bytes; max {})", request.content.size(), kMaxTextBytes));
  }
  auto entry = open_entry(*path, "path has no parent directory");
  if (!entry) return error(entry.error());
  // The comparison happens only when the client names the digest it started from; without one the
  // file is replaced whatever it holds.
  if (request.base_sha256) {
    UniqueFd fd(::openat(entry->parent.fd(), entry->name.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
    if (!fd && errno == ENOENT) {
      // A file that has disappeared is a conflict, not an error: the text the client edited is no
      // longer there.
      return ServerMessage::make(sm::FsWriteConflict{local_node_label(services), path_display_text(*path), ""});
    }
    if (!fd) return error("failed to read existing file: " + errno_text(errno));
    // The size limit for texts applies to the new content, so a larger existing file is still read
    // and compared.
    auto current = read_whole_file(fd.get(), UINT64_MAX - 1);
    if (!current) return error("failed to read existing file: " + current.error());
    std::string digest = sha256_text(*current);
    // The digests are compared as text. On a mismatch nothing is written and the current digest
    // goes back to the client.
    if (digest != *request.base_sha256) {
      return ServerMessage::make(sm::FsWriteConflict{local_node_label(services), path_display_text(*path), std::move(digest)});
    }
  }
  if (auto written = replace_file({entry->parent, entry->name}, request.content); !written) return error(written.error());
  // This digest can serve as `base_sha256` for the next save.
  return ServerMessage::make(sm::FsSaved{local_node_label(services), path_display_text(*path), sha256_text(request.content)});
}

ServerMessage fs_create_file(const FilesServices& services, const cm::FsCreateFile& request) {
  auto path = parse_absolute_path(request.path);
  if (!path) return action_error(services, request, path.error());
  auto entry = open_entry(*path, "path has no parent directory");
  // The prefix is added only to a failure of `open_entry`; a text from `create_file` below is
  // passed on as it is.
  if (!entry) return action_error(services, request, "failed to create file: " + entry.error());
  if (auto made = create_file({entry->parent, entry->name}); !made) return action_error(services, request, made.error());
  return action_done(services, request, *path);
}

ServerMessage fs_create_dir(const FilesServices& services, const cm::FsCreateDir& request) {
  auto path = parse_absolute_path(request.path);
  if (!path) return action_error(services, request, path.error());
  auto entry = open_entry(*path, "path has no parent directory");
  if (!entry) return action_error(services, request, "failed to create directory: " + entry.error());
  if (auto made = create_dir({entry->parent, entry->name}); !made) return action_error(services, request, made.error());
  return action_done(services, request, *path);
}

ServerMessage fs_move(const FilesServices& services, const cm::FsMove& request) {
  // Only the source takes the strict form; the destination may contain ".." in its folders.
  auto from = parse_strict_path(request.from);
  if (!from) return action_error(services, request, from.error());
  auto to = parse_absolute_path(request.to);
  if (!to) return action_error(services, request, to.error());
  auto source = open_entry(*from, "cannot move a filesystem root");
  // Only the root refusal keeps its own words. A parent folder that cannot be opened is answered
  // as a missing source.
  if (!source) return action_error(services, request, source.error() == "cannot move a filesystem root" ? source.error() : "source does not exist");
  if (!lstat_at({source->parent, source->name})) return action_error(services, request, "source does not exist");
  auto dest = open_entry(*to, "path has no parent directory");
  if (!dest) return action_error(services, request, "move failed: " + dest.error());
  // A destination that already exists is refused before anything is moved.
  if (lstat_at({dest->parent, dest->name})) return action_error(services, request, kExists);
  auto moved = move_entry({source->parent, source->name}, {dest->parent, dest->name});
  // `move_entry` can report an existing destination too, and that text goes out without the
  // prefix, so the client sees the same words as from the check above.
  if (!moved) return action_error(services, request, moved.error() == kExists ? moved.error() : "move failed: " + moved.error());
  return action_done(services, request, *to);
}

ServerMessage fs_copy(const FilesServices& services, const cm::FsCopy& request) {
  auto from = parse_absolute_path(request.from);
  if (!from) return action_error(services, request, from.error());
  auto to = parse_absolute_path(request.to);
  if (!to) return action_error(services, request, to.error());
  // The destination is checked before the source, so when both are unsuitable the client hears
  // about the destination.
  auto dest = open_entry(*to, "path has no parent directory");
  if (!dest) return action_error(services, request, "copy failed: " + dest.error());
  if (lstat_at({dest->parent, dest->name})) return action_error(services, request, kExists);
  // The selected source is read through a link; links inside a copied folder stay links.
  struct stat st {};
  if (::stat(from->c_str(), &st) != 0) return action_error(services, request, "source unavailable: " + errno_text(errno));
  // O_DIRECTORY makes the open fail if the folder was replaced by something else after the `stat`;
  // O_NONBLOCK avoids waiting on a FIFO. The copy then works from this descriptor and does not
  // look up the source path again.
  UniqueFd source(::open(from->c_str(), (S_ISDIR(st.st_mode) ? O_RDONLY | O_DIRECTORY : O_RDONLY) | O_NONBLOCK | O_CLOEXEC));
  if (!source) return action_error(services, request, "source unavailable: " + errno_text(errno));
  if (auto copied = copy_open_entry(source.get(), {dest->parent, dest->name}); !copied) {
    return action_error(services, request, "copy failed: " + copied.error());
  }
  return action_done(services, request, *to);
}

ServerMessage fs_delete(const FilesServices& services, const cm::FsDelete& request) {
  auto path = parse_strict_path(request.path);
  if (!path) return action_error(services, request, path.error());
  // For "/./" the strict form is "/", which has no final name, so the root is refused here.
  auto entry = open_entry(*path, "cannot delete a filesystem root");
  if (!entry) {
    return action_error(services, request,
                        entry.error() == "cannot delete a filesystem root" ? entry.error() : "path unavailable: " + entry.error());
  }
  struct stat st {};
  // Looks at the entry itself and not at a link's target, so a link whose target is gone can still
  // be deleted. A missing entry is reported as unavailable before any removal is tried.
  if (::fstatat(entry->parent.fd(), entry->name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
    return action_error(services, request, "path unavailable: " + errno_text(errno));
  }
  if (auto removed = delete_entry({entry->parent, entry->name}); !removed) {
    return action_error(services, request, "delete failed: " + removed.error());
  }
  return action_done(services, request, *path);
}

ServerMessage handle_fs_upload_chunk(const FilesServices& services, const cm::FsUploadChunk& request) {
  auto path = parse_absolute_path(request.path);
  if (!path) return action_error(services, request, path.error());
  auto entry = open_entry(*path, "path has no parent directory");
  if (!entry) return action_error(services, request, entry.error());
  // A view of the request's own bytes without a copy; it is valid because the request outlives
  // this call.
  const std::string_view data(reinterpret_cast<const char*>(request.data.bytes.data()), request.data.bytes.size());
  auto written = session_files::write_upload_part(
      entry->parent, entry->name, {.upload_id = request.upload_id, .offset = request.offset, .data = data, .last = request.last},
      wendro::Clock::real().now_system());
  if (!written) return action_error(services, request, written.error().to_string());
  // Runs only after the last part has been written; earlier parts leave the owner alone.
  if (request.last) adopt_owner(entry->parent.fd(), entry->name);
  // Each accepted part gets this same reply, not just the last one.
  return action_done(services, request, *path);
}

}  // namespace wendro::daemon::files
