/*
 * Answers a project's file requests: listings, text, binary and chunk reads, saves, and the
 * create, move, copy, delete and upload actions. Each handler looks up the project's folder, opens
 * it as a root for that request alone, resolves the client's path against it and works through
 * handles beneath it. Reads and copy sources follow links to their targets, while entries to
 * create, replace, move or delete keep their last name unresolved. The first failing step ends the
 * request with an error reply echoing the client's own ids or path. Whole-file reads share one
 * template and the actions another, so their handlers supply only the middle step.
 */
#include "daemon/files/project_requests.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>

#include <fmt/format.h>

#include "daemon/files/entries.hpp"
#include "daemon/files/project_paths.hpp"
#include "daemon/session_files/upload_window.hpp"
#include "protocol/server_message/files/files.hpp"
#include "util/platform/sys_error.hpp"
#include "util/text/unicode.hpp"
#include "util/text/utf8.hpp"
#include "util/clock.hpp"

namespace wendro::daemon::files {

namespace cm = client_message;
namespace sm = server_message;

namespace {

Answer<ProjectRoot> root_of(const FilesServices& services, const Uuid& project_id) {
  // An unset callback gives the same "not found" answer as an unknown project.
  auto folder = services.project_location ? services.project_location(project_id) : std::nullopt;
  if (!folder) return std::unexpected(fmt::format("project {} not found", project_id.to_string()));
  return open_project_root(*folder);
}

rec::Base64Bytes bytes_of(std::string_view data) {
  return rec::Base64Bytes{std::vector<std::uint8_t>(data.begin(), data.end())};
}

// The whole file at `path`, at most `limit` bytes.
Answer<std::string> read_project_bytes(const ProjectRoot& root, const ResolvedPath& path, std::uint64_t limit) {
  // O_NONBLOCK keeps the open from waiting for a writer when the path names a FIFO.
  auto fd = open_resolved(root, path, O_RDONLY | O_NONBLOCK, "read failed: ");
  if (!fd) return std::unexpected(fd.error());
  return read_whole_file(fd->get(), limit);
}

// A file read: the root, the resolved path and the bytes.
template <class Reply, class Make>
ServerMessage read_file(const FilesServices& services, const Uuid& project_id, const std::string& path,
                        std::uint64_t limit, Make make) {
  // Errors carry the path as the client sent it, since resolving may be the very step that failed.
  auto error = [&](std::string message) { return ServerMessage::make(sm::ProjectFileError{project_id, path, std::move(message)}); };
  auto root = root_of(services, project_id);
  if (!root) return error(root.error());
  auto resolved = resolve_project_path(*root, path);
  if (!resolved) return error(resolved.error());
  auto bytes = read_project_bytes(*root, *resolved, limit);
  if (!bytes) return error(bytes.error());
  // `make` has the last word: it takes over the bytes and can still refuse them, as the text
  // reader does for binary content.
  Answer<Reply> reply = make(*resolved, std::move(*bytes));
  if (!reply) return error(reply.error());
  return ServerMessage::make(std::move(*reply));
}

}  // namespace

ServerMessage handle_list_project_files(const FilesServices& services, const cm::ListProjectFiles& request) {
  // No path means the root folder; the same text is echoed in errors.
  const std::string asked = request.path.value_or("");
  auto error = [&](std::string message) {
    return ServerMessage::make(sm::ProjectFileError{request.project_id, asked, std::move(message)});
  };
  auto root = root_of(services, request.project_id);
  if (!root) return error(root.error());
  auto resolved = resolve_project_path(*root, asked);
  if (!resolved) return error(resolved.error());
  auto dir = root->dir.open_subdir(resolved->rel, platform::Links::none);
  if (!dir) {
    const int code = dir.error().code;
    // The path was just resolved free of links, so a link met here was put in place since and is
    // answered as an escape.
    if (code == ELOOP || code == EXDEV) return error(kEscapes);
    return error(code == ENOTDIR ? "not a directory" : "read_dir failed: " + dir.error().message());
  }
  bool truncated = false;
  // SIZE_MAX leaves the listing without a practical cap, so `truncated` is not consulted
  // afterwards.
  auto listed = list_folder(*dir, SIZE_MAX, truncated);
  if (!listed) return error("read_dir failed: " + listed.error());
  std::vector<FsEntry> entries;
  for (auto& e : *listed) {
    // Matches the bare name, so an entry called .git is left out at every level, whether file or
    // folder.
    if (e.name == ".git") continue;
    // Joined from the raw name first; names on disk are bytes that need not be UTF-8, so only the
    // reply's text is converted.
    std::string rel = resolved->rel.empty() ? e.name : resolved->rel + "/" + e.name;
    entries.push_back(FsEntry{.name = text::lossy_utf8(e.name), .path = text::lossy_utf8(rel), .kind = e.kind,
                              .size = e.size, .modified = std::nullopt, .is_symlink_dir = e.is_symlink_dir});
  }
  sort_fs_entries(entries);
  return ServerMessage::make(sm::ProjectFileList{request.project_id, resolved->rel, std::move(entries)});
}

ServerMessage handle_read_project_file(const FilesServices& services, const cm::ReadProjectFile& request) {
  return read_file<sm::ProjectFileContent>(
      services, request.project_id, request.path, kMaxTextBytes,
      [&](const ResolvedPath& path, std::string bytes) -> Answer<sm::ProjectFileContent> {
        // Tested before the encoding, so that binary content is reported as such and not as bad
        // UTF-8.
        if (looks_binary(bytes)) return std::unexpected(std::string("binary file"));
        if (!text::is_valid_utf8(bytes)) return std::unexpected(std::string("file is not valid UTF-8"));
        // Taken before the bytes are moved into the reply. A save compares its base_sha256 with
        // this same digest of the file.
        std::string digest = sha256_text(bytes);
        return sm::ProjectFileContent{request.project_id, path.rel, std::move(bytes), std::move(digest)};
      });
}

ServerMessage handle_read_project_file_binary(const FilesServices& services, const cm::ReadProjectFileBinary& request) {
  return read_file<sm::ProjectFileBinary>(
      services, request.project_id, request.path, kMaxBinaryBytes,
      [&](const ResolvedPath& path, std::string bytes) -> Answer<sm::ProjectFileBinary> {
        // The digest covers the raw bytes. The type is judged from the canonical path, so a link
        // is typed by its target's name.
        std::string digest = sha256_text(bytes);
        return sm::ProjectFileBinary{request.project_id, path.rel, bytes_of(bytes), mime_for_path(path.canonical.string()),
                                     std::move(digest)};
      });
}

ServerMessage handle_read_project_file_chunk(const FilesServices& services, const cm::ReadProjectFileChunk& request) {
  // Chunk errors are matched by request id alone and carry no path.
  auto error = [&](std::string message) {
    return ServerMessage::make(sm::ProjectFileChunkError{request.request_id, std::move(message)});
  };
  auto root = root_of(services, request.project_id);
  if (!root) return error(root.error());
  auto resolved = resolve_project_path(*root, request.path);
  if (!resolved) return error(resolved.error());
  auto fd = open_resolved(*root, *resolved, O_RDONLY | O_NONBLOCK);
  if (!fd) return error(fd.error());
  struct stat st {};
  // Checks the open handle and not the path, so the answer holds for the very file read below. A
  // folder can be opened read-only and is turned away here.
  if (::fstat(fd->get(), &st) != 0 || !S_ISREG(st.st_mode)) return error("not a regular file");
  // A request above kMaxWindow is shortened, not refused; the reply's data size and eof tell the
  // client where it stands.
  auto window = read_file_window(fd->get(), request.offset, std::min<std::uint64_t>(request.len, kMaxWindow));
  if (!window) return error(window.error());
  return ServerMessage::make(
      sm::ProjectFileChunk{request.request_id, bytes_of(window->data), request.offset, window->total_size, window->eof});
}

ServerMessage handle_write_project_file(const FilesServices& services, const cm::WriteProjectFile& request) {
  auto error = [&](std::string message) {
    return ServerMessage::make(sm::ProjectFileError{request.project_id, request.path, std::move(message)});
  };
  auto root = root_of(services, request.project_id);
  if (!root) return error(root.error());
  // Judged before the target is resolved, so oversized content never reaches the existing file.
  if (request.content.size() > kMaxTextBytes) {
    return error(fmt::format("content too large ({} bytes; max {})", request.content.size(), kMaxTextBytes));
  }
  auto target = resolve_project_target(*root, request.path);
  if (!target) return error(target.error());
  const EntryAt at{target->parent, target->name};
  // Without a base digest the save replaces whatever is there. With one, the file on disk must
  // still hash to it: if the client read digest A and the file now gives B, nothing is written and
  // the conflict reply carries B.
  if (request.base_sha256) {
    // A link under this name fails the open because of O_NOFOLLOW and ends as a read error, so its
    // target is never hashed.
    platform::UniqueFd fd(::openat(target->parent.fd(), target->name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    // A file that has vanished is a conflict too, not a new file to create; the digest is left
    // empty.
    if (!fd && errno == ENOENT) return ServerMessage::make(sm::ProjectFileWriteConflict{request.project_id, request.path, ""});
    if (!fd) return error("failed to read existing file: " + platform::errno_text(errno));
    // The size cap for text is not applied here: a file that has since grown past it must still be
    // hashed whole to be reported as a conflict.
    auto current = read_whole_file(fd.get(), UINT64_MAX - 1);
    if (!current) return error("failed to read existing file: " + current.error());
    std::string digest = sha256_text(*current);
    if (digest != *request.base_sha256) {
      return ServerMessage::make(sm::ProjectFileWriteConflict{request.project_id, request.path, std::move(digest)});
    }
  }
  if (auto written = replace_file(at, request.content); !written) return error(written.error());
  // Hashes the content just written, so the client can use it as the base of its next save without
  // reading again.
  return ServerMessage::make(sm::ProjectFileSaved{request.project_id, target->rel, sha256_text(request.content)});
}

namespace {

// The create, move, copy and delete requests: a result with the display path, or the error.
template <class Request, class Work>
ServerMessage fs_action(const FilesServices& services, const Request& request, Work work) {
  auto error = [&](std::string message) {
    return ServerMessage::make(sm::ProjectFsActionError{request.project_id, request.request_id, std::move(message)});
  };
  auto root = root_of(services, request.project_id);
  if (!root) return error(root.error());
  // The root lives in this frame while `work` runs, so the lambdas may borrow it. What they return
  // is the display path for the reply.
  Answer<std::string> done = work(*root);
  if (!done) return error(done.error());
  return ServerMessage::make(sm::ProjectFsActionResult{request.project_id, request.request_id, std::move(*done)});
}

}  // namespace

ServerMessage handle_create_project_file(const FilesServices& services, const cm::CreateProjectFile& request) {
  return fs_action(services, request, [&](const ProjectRoot& root) -> Answer<std::string> {
    auto target = resolve_project_target(root, request.path);
    if (!target) return std::unexpected(target.error());
    if (auto made = create_file({target->parent, target->name}); !made) return std::unexpected(made.error());
    // The parent part is canonical: with "cur" a link to "v2", creating "cur/a.txt" answers
    // "v2/a.txt".
    return target->rel;
  });
}

ServerMessage handle_create_project_directory(const FilesServices& services, const cm::CreateProjectDirectory& request) {
  return fs_action(services, request, [&](const ProjectRoot& root) -> Answer<std::string> {
    // The parent must already exist, so "a/b" fails while "a" is missing; nested folders take one
    // request per level.
    auto target = resolve_project_target(root, request.path);
    if (!target) return std::unexpected(target.error());
    if (auto made = create_dir({target->parent, target->name}); !made) return std::unexpected(made.error());
    return target->rel;
  });
}

ServerMessage handle_move_project_entry(const FilesServices& services, const cm::MoveProjectEntry& request) {
  return fs_action(services, request, [&](const ProjectRoot& root) -> Answer<std::string> {
    // The source's last name is not resolved, so moving a link moves the link and leaves its
    // target in place.
    auto from = resolve_project_entry(root, request.from);
    if (!from) return std::unexpected(from.error());
    auto to = resolve_project_target(root, request.to);
    if (!to) return std::unexpected(to.error());
    // Gives the plain "exists" answer before anything is touched.
    if (lstat_at({to->parent, to->name})) return std::unexpected(std::string(kExists));
    auto moved = move_entry({from->parent, from->name}, {to->parent, to->name});
    // An entry that appears after the check above comes back from the move as kExists and is
    // passed on without a prefix, so both cases read alike to the client.
    if (!moved) return std::unexpected(moved.error() == kExists ? moved.error() : "move failed: " + moved.error());
    return to->rel;
  });
}

ServerMessage handle_copy_project_entry(const FilesServices& services, const cm::CopyProjectEntry& request) {
  return fs_action(services, request, [&](const ProjectRoot& root) -> Answer<std::string> {
    // Unlike a move, the source is resolved through its links, so copying a link copies what it
    // points to.
    auto from = resolve_project_path(root, request.from);
    if (!from) return std::unexpected(from.error());
    auto to = resolve_project_target(root, request.to);
    if (!to) return std::unexpected(to.error());
    // The root resolves as a valid path with an empty `rel`, so it has to be refused here by hand;
    // move and delete get this from resolve_project_target.
    if (from->rel.empty()) return std::unexpected(std::string("cannot copy the project root itself"));
    if (lstat_at({to->parent, to->name})) return std::unexpected(std::string(kExists));
    // The copy reads from this handle and not from the path, so it works on the entry that was
    // opened without following a link.
    auto source = open_resolved(root, *from, O_RDONLY | O_NONBLOCK, "source unavailable: ");
    if (!source) return std::unexpected(source.error());
    auto copied = copy_open_entry(source->get(), {to->parent, to->name});
    if (!copied) return std::unexpected("copy failed: " + copied.error());
    return to->rel;
  });
}

ServerMessage handle_delete_project_entry(const FilesServices& services, const cm::DeleteProjectEntry& request) {
  return fs_action(services, request, [&](const ProjectRoot& root) -> Answer<std::string> {
    // Removes the entry under its own name: for a link that is the link, not its target. The
    // project root cannot be named here, as an empty path is refused.
    auto entry = resolve_project_entry(root, request.path);
    if (!entry) return std::unexpected(entry.error());
    auto removed = delete_entry({entry->parent, entry->name});
    if (!removed) return std::unexpected("delete failed: " + removed.error());
    return entry->rel;
  });
}

ServerMessage handle_upload_project_file_chunk(const FilesServices& services, const cm::UploadProjectFileChunk& request) {
  return fs_action(services, request, [&](const ProjectRoot& root) -> Answer<std::string> {
    auto target = resolve_project_target(root, request.path);
    if (!target) return std::unexpected(target.error());
    // A view over the request's own bytes, without a copy; the request must outlive the write.
    const std::string_view data(reinterpret_cast<const char*>(request.data.bytes.data()), request.data.bytes.size());
    auto written = session_files::write_upload_part(
        target->parent, target->name,
        {.upload_id = request.upload_id, .offset = request.offset, .data = data, .last = request.last},
        wendro::Clock::real().now_system());
    if (!written) return std::unexpected(written.error().to_string());
    // Reached only when the final chunk was written without error; earlier chunks skip it and
    // still answer with the same display path.
    if (request.last) adopt_owner(target->parent.fd(), target->name);
    return target->rel;
  });
}

}  // namespace wendro::daemon::files
