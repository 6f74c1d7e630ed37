/*
 * Carries out the file operations of a notes vault and turns each result into a reply plus the
 * absolute paths that changed or were removed. A client path is first normalised as text, then
 * resolved against the canonical root with links followed, and the resulting relative path is used
 * through the vault's directory handle. Existing entries and new ones are resolved differently,
 * since a new entry has just its parent to resolve. Expected failures become reply messages, so a
 * caller gets an outcome either way.
 */
#include "daemon/notes/vault/files.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include <fmt/format.h>

#include "protocol/server_message/files/node_fs.hpp"
#include "protocol/server_message/files/notes.hpp"
#include "util/crypto/hash.hpp"
#include "util/managed_scope/managed_scope.hpp"
#include "util/text/unicode.hpp"

namespace wendro::notes {

namespace fs = std::filesystem;
namespace sm = server_message;
using platform::FsError;
using platform::Links;

namespace {

constexpr std::string_view kEscapes = "path escapes vault root";

std::string hash_of(std::string_view bytes) {
  return crypto::sha256_hex(crypto::ByteView(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()));
}

// "a/b/c.md" gives "a/b" and "c.md"; a name without a slash gives an empty parent, which stands
// for the vault root.
std::pair<std::string, std::string> split_parent(std::string_view rel) {
  auto slash = rel.rfind('/');
  if (slash == std::string_view::npos) return {"", std::string(rel)};
  return {std::string(rel.substr(0, slash)), std::string(rel.substr(slash + 1))};
}

std::string lower_ascii(std::string s) {
  for (char& c : s) c = static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
  return s;
}

VaultFileOutcome error_reply(std::string message, std::optional<std::string> request_id = std::nullopt,
                             std::optional<std::string> path = std::nullopt) {
  return {ServerMessage::make(sm::NoteError{std::nullopt, std::nullopt, std::move(path), std::move(request_id), std::move(message)}),
          {}, {}};
}

VaultFileOutcome action_reply(std::string_view request_id, std::string_view relative) {
  return {ServerMessage::make(sm::NoteActionResult{std::nullopt, "", std::string(request_id), vault_display_path(relative)}), {}, {}};
}

// The entry itself (a final link described as a link), or why it cannot be looked up.
platform::FsResult<struct stat> lookup(const VaultRoot& vault, std::string_view rel) {
  return vault.dir.stat(rel, Links::no_last);
}

// A dangling link counts as existing, because the final link is not followed. Any lookup error
// counts as absent, so the later exclusive create or mkdir remains the deciding check.
bool exists(const VaultRoot& vault, std::string_view rel) { return lookup(vault, rel).has_value(); }

// The canonical form of an existing entry below the root; an entry outside it is an escape.
platform::FsResult<std::string> canonical_below(const VaultRoot& vault, const std::string& rel) {
  // The empty path is the root itself and needs no lookup.
  if (rel.empty()) return std::string();
  std::error_code ec;
  // Resolves every link, the last one included, and fails with ENOENT when the entry is missing,
  // so this cannot be used for a path still to be created.
  auto real = fs::canonical(vault.root / rel, ec);
  if (ec) return std::unexpected(FsError{ec.value(), "resolving", rel});
  // This works on text alone and relies on vault.root being canonical, as open_vault_root makes
  // it. With root "/v/notes", "/v/notes/a/b.md" gives "a/b.md" and "/v/other/x" gives
  // "../other/x", which is refused below. A name such as "..draft" is allowed.
  auto relative = real.lexically_relative(vault.root);
  const std::string text = relative.generic_string();
  if (relative.empty() || text == ".." || text.starts_with("../") || relative.is_absolute())
    return std::unexpected(FsError{EXDEV, "resolving", rel});
  // Reached again through the confined handle, so a link swapped in meanwhile is refused.
  if (auto seen = vault.dir.stat(text, Links::inside); !seen) return std::unexpected(seen.error());
  // "." appears when a link leads back to the root; it is turned into the empty string that
  // callers test for.
  return text == "." ? std::string() : text;
}

// Returns up to limit + 1 bytes and no error for a longer file: with a limit of 10 it stops at 11.
// The extra byte is how a caller can tell a file that is too long from one that fits exactly.
Result<std::string> read_all(int fd, std::size_t limit) {
  std::string out;
  char buffer[65536];
  while (out.size() <= limit) {
    const std::size_t want = std::min(sizeof buffer, limit + 1 - out.size());
    const ssize_t n = ::read(fd, buffer, want);
    if (n < 0) {
      if (errno == EINTR) continue;
      return fail(std::strerror(errno));
    }
    if (n == 0) break;
    out.append(buffer, static_cast<std::size_t>(n));
  }
  return out;
}

// A write may take fewer bytes than offered, so the rest is offered again until nothing is left;
// an interrupted call is repeated.
Result<void> write_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return fail(std::strerror(errno));
    }
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return {};
}

// Copies from the current position of `from` to its end in pieces of 64 KiB. On an error the bytes
// already written stay in `to`, and cleaning up is left to the caller.
Result<void> copy_fd(int from, int to) {
  char buffer[65536];
  for (;;) {
    const ssize_t n = ::read(from, buffer, sizeof buffer);
    if (n < 0) {
      if (errno == EINTR) continue;
      return fail(std::strerror(errno));
    }
    if (n == 0) return {};
    if (auto w = write_all(to, std::string_view(buffer, static_cast<std::size_t>(n))); !w) return w;
  }
}

}  // namespace

Result<VaultRoot> open_vault_root(const fs::path& folder) {
  std::error_code ec;
  // The root is made canonical before it is stored, because canonical_below compares resolved
  // paths with it; a root still holding a link would make entries inside look like escapes.
  auto root = fs::canonical(folder, ec);
  if (ec) return fail(fmt::format("cannot open the vault folder {}: {}", folder.string(), ec.message()));
  auto dir = platform::ScopedDir::open_root(root);
  if (!dir) return std::unexpected(std::move(dir.error()).context(fmt::format("cannot open the vault folder {}", root.string())));
  dir->give_new_entries_to_folder_owner();
  return VaultRoot{std::move(root), std::move(*dir)};
}

// Works on the text without touching the disk: "/a//./b\c/" becomes "a/b/c", and "", "/" and "."
// become the empty path of the root. Both separators are accepted, and ".." is refused even where
// it would stay inside, as in "a/../b".
Result<std::string> normalize_vault_path(std::string_view text) {
  while (!text.empty() && (text.front() == '/' || text.front() == '\\')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == '/' || text.back() == '\\')) text.remove_suffix(1);
  std::string out;
  std::size_t start = 0;
  while (start <= text.size()) {
    auto end = text.find_first_of("/\\", start);
    auto part = text.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start);
    // An empty part (doubled separators) and "." name nothing; ".." and a drive prefix climb out.
    if (part == "..") return fail(std::string(kEscapes));
    // Looks at the second character of each part, so "C:" and "a:b" are refused while "ab:c" is an
    // ordinary name.
    if (part.find(':') != std::string_view::npos && part.size() >= 2 && part[1] == ':') return fail(std::string(kEscapes));
    if (!part.empty() && part != ".") {
      if (!out.empty()) out += '/';
      out += part;
    }
    if (end == std::string_view::npos) break;
    start = end + 1;
  }
  return out;
}

std::string vault_display_path(std::string_view relative) {
  std::string out(relative);
  std::replace(out.begin(), out.end(), '\\', '/');
  return out;
}

std::string describe_vault_path_error(const FsError& error) {
  const std::string text = error.message();
  // ENOTDIR arises when a file stands where the path needs a folder, which to a client is the same
  // as a missing path.
  if (error.code == ENOENT || error.code == ENOTDIR) return fmt::format("path not found: {}", text);
  // EXDEV is the code canonical_below gives to a path outside the root; refusals for lack of
  // permission and link loops get the same wording.
  if (error.code == EXDEV || error.code == EACCES || error.code == EPERM || error.code == ELOOP)
    return fmt::format("path escapes vault root ({})", text);
  return fmt::format("path unavailable: {}", text);
}

// The result names the entry a link leads to, so callers act on the target. An empty result is the
// vault root, and callers that must not touch the root have to test for it.
Result<std::string> resolve_existing_vault_path(const VaultRoot& vault, std::string_view text) {
  auto rel = normalize_vault_path(text);
  if (!rel) return rel;
  auto canonical = canonical_below(vault, *rel);
  if (!canonical) return fail(describe_vault_path_error(canonical.error()));
  return *canonical;
}

// The last name is kept as given, since the entry may not exist yet; its parent alone is resolved.
// Missing parent folders are created as a side effect and stay even if the caller then refuses the
// request, for example because the target exists.
Result<std::string> resolve_new_vault_path(const VaultRoot& vault, std::string_view text) {
  auto rel = normalize_vault_path(text);
  if (!rel) return rel;
  if (rel->empty()) return fail("cannot target the vault root itself");
  auto [parent, name] = split_parent(*rel);
  if (name.empty()) return fail("path has no file name");
  if (!parent.empty()) {
    // Must come before canonical_below, which fails on a parent that does not exist.
    if (auto made = vault.dir.make_dirs(parent); !made) {
      const auto& e = made.error();
      if (e.escapes() || e.code == EACCES || e.code == ELOOP) return fail(fmt::format("path escapes vault root ({})", e.message()));
      return fail(fmt::format("failed to create parent directory: {}", e.message()));
    }
  }
  auto canonical = canonical_below(vault, parent);
  if (!canonical) return fail(describe_vault_path_error(canonical.error()));
  // An empty parent is the root, where a joining slash would make the path absolute.
  return canonical->empty() ? name : *canonical + "/" + name;
}

Result<OpenedNote> open_note_for_read(const VaultRoot& vault, std::string_view relative) {
  if (relative.empty()) return fail("the vault root is not a note");
  auto fd = vault.dir.open(relative, O_RDONLY);
  if (!fd) return fail(fd.error().message());
  struct stat meta {};
  // Type and size are taken from the open descriptor, so they describe the very file that will be
  // read even if the path is replaced meanwhile.
  if (::fstat(fd->get(), &meta) != 0) return fail(std::strerror(errno));
  if (!S_ISREG(meta.st_mode)) return fail("not a file");
  return OpenedNote{std::move(*fd), static_cast<std::uint64_t>(meta.st_size)};
}

Result<std::string> read_note_limited(const VaultRoot& vault, std::string_view relative, std::string_view request_path,
                                      std::size_t limit) {
  auto note = open_note_for_read(vault, relative);
  if (!note) return fail(fmt::format("cannot read note: {}", note.error().to_string()));
  // Refuses a large file before any of it is loaded. `request_path` serves the messages, so the
  // client sees the path it sent and not the resolved one.
  if (note->size > limit) return fail(fmt::format("{} is too large ({} bytes; max {})", request_path, note->size, limit));
  auto bytes = read_all(note->fd.get(), limit);
  if (!bytes) return fail(fmt::format("read failed: {}", bytes.error().to_string()));
  // The file may have grown since its size was taken; read_all then hands back one byte more than
  // the limit.
  if (bytes->size() > limit) return fail(fmt::format("{} is too large (max {} bytes)", request_path, limit));
  return bytes;
}

VaultFileOutcome read_note(const VaultRoot& vault, std::string_view path) {
  auto rel = resolve_existing_vault_path(vault, path);
  if (!rel) return error_reply(rel.error().to_string(), std::nullopt, std::string(path));
  auto bytes = read_note_limited(vault, *rel, path, kNoteTextLimit);
  if (!bytes) return error_reply(bytes.error().to_string(), std::nullopt, std::string(path));
  if (!text::is_valid_utf8(*bytes)) return error_reply("note is not valid UTF-8", std::nullopt, std::string(path));
  // Hashed before the bytes are moved into the reply. write_note compares a client's expected hash
  // with the same kind of digest, so a client can send this value back when saving.
  std::string sha = hash_of(*bytes);
  return {ServerMessage::make(sm::NoteContent{std::nullopt, "", vault_display_path(*rel), std::move(*bytes), std::move(sha)}), {}, {}};
}

VaultFileOutcome read_note_binary(const VaultRoot& vault, std::string_view path, const char* (*guess_mime)(std::string_view)) {
  auto rel = resolve_existing_vault_path(vault, path);
  if (!rel) return error_reply(rel.error().to_string(), std::nullopt, std::string(path));
  auto bytes = read_note_limited(vault, *rel, path, kNoteBinaryLimit);
  if (!bytes) return error_reply(bytes.error().to_string(), std::nullopt, std::string(path));
  sm::NoteBinary binary;
  binary.path = vault_display_path(*rel);
  binary.sha256 = hash_of(*bytes);
  // Without a guessing function the type is the general binary one. Unlike read_note, the bytes
  // are not required to be UTF-8.
  binary.mime = guess_mime ? guess_mime(*rel) : "application/octet-stream";
  binary.data.bytes.assign(bytes->begin(), bytes->end());
  return {ServerMessage::make(std::move(binary)), {}, {}};
}

// Saves a whole note, creating it and its parent folders when missing. Without `expected_sha256`
// the content replaces whatever is there; with it, the current content must have that hash, or the
// reply is a conflict and nothing is written.
VaultFileOutcome write_note(const VaultRoot& vault, std::string_view path, std::string_view content,
                            const std::optional<std::string>& expected_sha256) {
  if (content.size() > kNoteTextLimit)
    return error_reply(fmt::format("content too large ({} bytes; max {})", content.size(), kNoteTextLimit), std::nullopt,
                       std::string(path));
  auto rel = resolve_new_vault_path(vault, path);
  if (!rel) return error_reply(rel.error().to_string(), std::nullopt, std::string(path));
  if (expected_sha256) {
    auto conflict = [&](std::string current) {
      return VaultFileOutcome{
          ServerMessage::make(sm::NoteWriteConflict{std::nullopt, "", std::string(path), std::move(current)}), {}, {}};
    };
    auto existing = vault.dir.open(*rel, O_RDONLY);
    // The client expected a note that is gone. The empty hash in the conflict says there is no
    // current content, and the note is not created anew.
    if (!existing && existing.error().code == ENOENT) return conflict("");
    if (!existing) return error_reply(fmt::format("failed to read existing note: {}", existing.error().message()));
    struct stat meta {};
    if (::fstat(existing->get(), &meta) != 0 || !S_ISREG(meta.st_mode))
      return error_reply("failed to read existing note: not a file", std::nullopt, std::string(path));
    // Checked before reading, so the comparison does not load a file larger than a note may be.
    if (static_cast<std::uint64_t>(meta.st_size) > kNoteTextLimit)
      return error_reply(fmt::format("failed to read existing note: {} bytes is over the {} byte note limit", meta.st_size,
                                     kNoteTextLimit),
                         std::nullopt, std::string(path));
    auto current = read_all(existing->get(), kNoteTextLimit);
    if (!current) return error_reply(fmt::format("failed to read existing note: {}", current.error().to_string()));
    // The conflict carries the hash of what is stored now, so the client can tell which content it
    // would have replaced.
    if (auto hash = hash_of(*current); hash != *expected_sha256) return conflict(std::move(hash));
  }
  if (auto written = scope::atomic_write_in_dir(vault.dir, *rel, content); !written)
    return error_reply(fmt::format("failed to write note: {}", written.error().text), std::nullopt, std::string(path));
  VaultFileOutcome out{ServerMessage::make(sm::NoteSaved{std::nullopt, "", vault_display_path(*rel), hash_of(content)}), {}, {}};
  out.changed.push_back(vault.root / *rel);
  return out;
}

VaultFileOutcome create_vault_file(const VaultRoot& vault, std::string_view path, std::string_view request_id,
                                   const std::optional<fs::path>& source, std::string_view kind_word) {
  const std::string rid(request_id);
  auto rel = resolve_new_vault_path(vault, path);
  if (!rel) return error_reply(rel.error().to_string(), rid);
  // Gives the clear message in the usual case; an entry that appears after this line is still
  // caught by O_EXCL below, which fails instead of opening it.
  if (exists(vault, *rel)) return error_reply(fmt::format("a {} already exists at that path", kind_word), rid);
  auto created = vault.dir.open(*rel, O_WRONLY | O_CREAT | O_EXCL, 0644, Links::no_last);
  if (!created) return error_reply(fmt::format("failed to create {}: {}", kind_word, created.error().message()), rid);
  // Without a source the new file stays empty, which is how create_note uses this.
  if (source) {
    // The staged file lies outside the vault and is opened by its own path.
    platform::UniqueFd from(::open(source->c_str(), O_RDONLY | O_CLOEXEC));
    Result<void> copied = from.get() < 0 ? fail(std::strerror(errno)) : copy_fd(from.get(), created->get());
    // The partly filled file is removed, since leaving it would make a retry fail with "already
    // exists".
    if (!copied) {
      (void)vault.dir.remove(*rel, Links::no_last);
      return error_reply(fmt::format("failed to create {}: {}", kind_word, copied.error().to_string()), rid);
    }
  }
  auto out = action_reply(request_id, *rel);
  out.changed.push_back(vault.root / *rel);
  return out;
}

VaultFileOutcome create_note(const VaultRoot& vault, std::string_view path, std::string_view request_id) {
  return create_vault_file(vault, path, request_id, std::nullopt, "note");
}

// Reads one piece of a file and reports failures as chunk errors, which carry the request id,
// instead of note errors. For a file of 10 bytes, offset 8 and length 5 give 2 bytes with `eof`
// set.
VaultFileOutcome read_note_chunk(const VaultRoot& vault, std::string_view path, std::uint64_t offset, std::uint64_t len,
                                 std::string_view request_id) {
  auto chunk_error = [&](std::string message) {
    return VaultFileOutcome{ServerMessage::make(sm::FsChunkError{std::string(request_id), "", std::move(message)}), {}, {}};
  };
  auto rel = resolve_existing_vault_path(vault, path);
  if (!rel) return chunk_error(rel.error().to_string());
  auto note = open_note_for_read(vault, *rel);
  if (!note) return chunk_error(fmt::format("cannot read {}: {}", path, note.error().to_string()));
  // A longer request is cut to the chunk limit before the buffer is sized, so the client's number
  // does not decide how much memory is taken. The client has to go on from the bytes it received.
  const std::size_t want = static_cast<std::size_t>(std::min<std::uint64_t>(len, kNoteChunkLimit));
  sm::FsChunk chunk;
  chunk.request_id = std::string(request_id);
  chunk.offset = offset;
  chunk.total_size = note->size;
  chunk.data.bytes.resize(want);
  std::size_t got = 0;
  // An offset at or past the size skips the loop and gives an empty chunk with `eof` set, so such
  // an offset does not reach the cast to off_t. pread may return less than asked, hence the loop.
  while (got < want && offset + got < note->size) {
    const ssize_t n = ::pread(note->fd.get(), chunk.data.bytes.data() + got, want - got, static_cast<off_t>(offset + got));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return chunk_error(fmt::format("cannot read {}: {}", path, std::strerror(errno)));
    if (n == 0) break;
    got += static_cast<std::size_t>(n);
  }
  // Cuts off the unused tail of the buffer, which would otherwise be sent as zero bytes.
  chunk.data.bytes.resize(got);
  chunk.eof = offset + got >= note->size;
  return {ServerMessage::make(std::move(chunk)), {}, {}};
}

VaultFileOutcome delete_note(const VaultRoot& vault, std::string_view path, std::string_view request_id) {
  const std::string rid(request_id);
  auto rel = resolve_existing_vault_path(vault, path);
  if (!rel) return error_reply(rel.error().to_string(), rid);
  // The empty path is the root; without this test the folder branch below would be asked to remove
  // the whole vault.
  if (rel->empty()) return error_reply("cannot delete the vault root", rid);
  auto meta = lookup(vault, *rel);
  if (!meta) return error_reply(fmt::format("failed to delete note: {}", meta.error().message()), rid);
  // A folder goes with everything in it, while any other entry is removed singly.
  auto removed = S_ISDIR(meta->st_mode) ? vault.dir.remove_all(*rel, Links::no_last) : vault.dir.remove(*rel, Links::no_last);
  if (!removed) return error_reply(fmt::format("failed to delete note: {}", removed.error().message()), rid);
  auto out = action_reply(request_id, *rel);
  // For a folder just its own path is listed, so whoever handles the outcome has to take it as
  // covering what lay below.
  out.removed.push_back(vault.root / *rel);
  return out;
}

VaultFileOutcome rename_note(const VaultRoot& vault, std::string_view from, std::string_view to, std::string_view request_id) {
  const std::string rid(request_id);
  auto source = resolve_existing_vault_path(vault, from);
  if (!source) return error_reply(source.error().to_string(), rid);
  if (source->empty()) return error_reply("cannot rename the vault root", rid);
  // Resolved after the source, so a wrong source path does not leave new parent folders behind for
  // the target.
  auto target = resolve_new_vault_path(vault, to);
  if (!target) return error_reply(target.error().to_string(), rid);
  bool same_entry = false;
  if (exists(vault, *target)) {
    // Only the same entry spelled in other letter cases (a file system that ignores case).
    auto canonical = canonical_below(vault, *target);
    same_entry = canonical && lower_ascii(*canonical) == lower_ascii(*source);
    if (!same_entry) return error_reply("destination already exists", rid);
  }
  if (auto moved = vault.dir.rename(*source, *target, same_entry, Links::no_last); !moved)
    return error_reply(fmt::format("failed to rename note: {}", moved.error().message()), rid);
  auto out = action_reply(request_id, *target);
  // A rename is reported as a removal of the old path and a change of the new one. For a folder
  // these are the folder's own paths, not those of its files.
  out.removed.push_back(vault.root / *source);
  out.changed.push_back(vault.root / *target);
  return out;
}

// Copies one entry and calls itself for each entry of a folder. `target_relative` grows along with
// `target_name` and is what goes into `copied`: copying "a" with "x.md" and "s/y.md" to "b"
// records "b/x.md" and "b/s/y.md". Folders are created but not recorded, so an empty one leaves no
// trace in the list. The first error stops the walk.
Result<void> copy_vault_tree(const platform::ScopedDir& source, std::string_view source_name, const platform::ScopedDir& target,
                             std::string_view target_name, const std::string& target_relative,
                             std::vector<std::string>& copied) {
  auto meta = source.stat(source_name, Links::no_last);
  if (!meta) return fail(meta.error().message());
  if (S_ISDIR(meta->st_mode)) {
    // Fails if the folder exists, so a copy does not merge into one. Folders and files get the
    // fixed modes given here, not those of the source.
    if (auto made = target.mkdir(target_name, 0755, Links::no_last); !made) return fail(made.error().message());
    auto entries = source.list(source_name, Links::no_last);
    if (!entries) return fail(entries.error().message());
    for (const auto& entry : *entries) {
      const std::string from = std::string(source_name) + "/" + entry.name;
      const std::string into = std::string(target_name) + "/" + entry.name;
      if (auto r = copy_vault_tree(source, from, target, into, target_relative + "/" + entry.name, copied); !r) return r;
    }
    return {};
  }
  // A link is not copied: its target may lie anywhere.
  if (!S_ISREG(meta->st_mode)) return {};
  auto in = source.open(source_name, O_RDONLY, 0, Links::no_last);
  if (!in) return fail(in.error().message());
  auto out = target.open(target_name, O_WRONLY | O_CREAT | O_EXCL, 0644, Links::no_last);
  if (!out) return fail(out.error().message());
  // Recorded before the bytes are copied, so a file left half written by an error is reported too.
  copied.push_back(target_relative);
  return copy_fd(in->get(), out->get());
}

VaultFileOutcome copy_note(const VaultRoot& vault, std::string_view from, std::string_view to, std::string_view request_id) {
  const std::string rid(request_id);
  auto source = resolve_existing_vault_path(vault, from);
  if (!source) return error_reply(source.error().to_string(), rid);
  if (source->empty()) return error_reply("cannot copy the vault root", rid);
  auto target = resolve_new_vault_path(vault, to);
  if (!target) return error_reply(target.error().to_string(), rid);
  if (exists(vault, *target)) return error_reply("destination already exists", rid);
  // Copying "a" to "a/b" would make the walk meet the folder it is creating. The added slash lets
  // "a" be copied to "ab".
  if (*target == *source || target->starts_with(*source + "/")) return error_reply("cannot copy a folder into itself", rid);
  std::vector<std::string> copied;
  auto done = copy_vault_tree(vault.dir, *source, vault.dir, *target, *target, copied);
  // The reply depends on the result, but the list of copied files is added to either kind below.
  VaultFileOutcome out = done ? action_reply(request_id, *target)
                              : error_reply(fmt::format("failed to copy note: {}", done.error().to_string()), rid);
  // What was copied stays, and is reported, also after a failure.
  for (const auto& rel : copied) out.changed.push_back(vault.root / rel);
  return out;
}

// Missing parents are made while the path is resolved, and the last folder by mkdir, which fails
// if something took the name after the check. The outcome lists no changed path, as no file was
// written.
VaultFileOutcome create_folder(const VaultRoot& vault, std::string_view path, std::string_view request_id) {
  const std::string rid(request_id);
  auto rel = resolve_new_vault_path(vault, path);
  if (!rel) return error_reply(rel.error().to_string(), rid);
  if (exists(vault, *rel)) return error_reply("a file or folder already exists at that path", rid);
  if (auto made = vault.dir.mkdir(*rel, 0755, Links::no_last); !made)
    return error_reply(fmt::format("failed to create folder: {}", made.error().message()), rid);
  return action_reply(request_id, *rel);
}

// Opens the vault fully and lets the handle go again, so a folder that cannot be opened gives an
// error and not a path. The result has its links resolved and may differ from `folder`.
Result<fs::path> vault_root_path(const fs::path& folder) {
  auto vault = open_vault_root(folder);
  if (!vault) return std::unexpected(std::move(vault.error()));
  return vault->root;
}

// Gives the display paths of the linked notes in the order first seen. Duplicates are found after
// resolving, so "a.md" and "./a.md" yield one entry. One bad path fails the whole list.
Result<std::vector<std::string>> check_linked_notes(const VaultRoot& vault, const std::vector<std::string>& paths) {
  std::vector<std::string> out;
  for (const auto& path : paths) {
    auto rel = resolve_existing_vault_path(vault, path);
    if (!rel) return std::unexpected(std::move(rel.error()));
    // The root is given a made-up EISDIR error, so it ends in the same "not a file" message as a
    // folder or a missing entry.
    auto meta = rel->empty() ? platform::FsResult<struct stat>(std::unexpected(FsError{EISDIR, "", ""})) : vault.dir.stat(*rel);
    if (!meta || !S_ISREG(meta->st_mode)) return fail(fmt::format("linked note is not a file: {}", path));
    auto shown = vault_display_path(*rel);
    if (std::find(out.begin(), out.end(), shown) == out.end()) out.push_back(std::move(shown));
  }
  return out;
}

}  // namespace wendro::notes
