/*
 * Keeps Claude Code's memory files and the memory entries of the knowledge store in step, in both
 * directions. memory_folders finds the folders by reading each project's working folder from its
 * transcripts and turning that into a repository key. memory_mirror_pass then sweeps the folders,
 * and for each name mirror_decision compares three things: the file, the entry and the base, which
 * is the hash recorded when both sides last agreed. Files are replaced or removed only while they
 * still hold what the scan read. Entries changed in a pass are kept in `captured_`, which later
 * folders see before the loaded ones.
 */
#include "daemon/knowledge/setup/memory_mirror.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <map>
#include <set>
#include <system_error>

#include <fmt/format.h>

#include "daemon/agent_config_files/config_text.hpp"
#include "daemon/db/knowledge/knowledge.hpp"
#include "daemon/git/repo_identity.hpp"
#include "daemon/knowledge/log.hpp"
#include "daemon/knowledge/setup/memory_index.hpp"
#include "protocol/agent/derived_ids.hpp"
#include "protocol/rec/rec.hpp"
#include "util/crypto/hash.hpp"
#include "util/json/parser.hpp"
#include "util/managed_scope/managed_scope.hpp"
#include "util/managed_scope/replace_if_unchanged.hpp"
#include "util/platform/unique_fd.hpp"
#include "util/text/unicode.hpp"

namespace wendro::knowledge {

namespace fs = std::filesystem;

namespace {

// The caps act differently: a memory file over 65536 bytes is left out of the pass, an index over
// 1048576 bytes is an error, and a transcript is just read no further than 262144 bytes.
constexpr std::size_t kMemoryFileCap = 65536;
constexpr std::size_t kIndexCap = 1048576;
constexpr std::size_t kTranscriptCap = 262144;
constexpr std::size_t kTranscriptLines = 50;
constexpr std::size_t kTranscriptsTried = 3;
constexpr std::string_view kIndexName = "MEMORY.md";

// Used for file texts and entry bodies alike, which is what makes the hashes in mirror_decision
// comparable.
std::string hash_of(std::string_view text) {
  return crypto::sha256_hex(crypto::ByteView(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()));
}

Timestamp modified_of(const struct stat& meta) {
  return Timestamp(meta.st_mtim.tv_sec, static_cast<std::uint32_t>(meta.st_mtim.tv_nsec));
}

// The first "cwd" of the transcript's first lines; none when it has none or cannot be read.
std::optional<std::string> transcript_cwd(const fs::path& path) {
  // O_NOFOLLOW makes a symbolic link fail to open, and O_NONBLOCK keeps the open from hanging on a
  // named pipe, which the regular-file test then turns away.
  platform::UniqueFd fd(::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK));
  struct stat meta {};
  if (!fd || ::fstat(fd.get(), &meta) != 0 || !S_ISREG(meta.st_mode)) {
    const std::string why = fd ? "not a regular file" : std::error_code(errno, std::generic_category()).message();
    if (errno == ELOOP || (fd && !S_ISREG(meta.st_mode)))
      knowledge_log().warn("knowledge: transcript left unread",
                           {log::kv("transcript", path.filename().string()), log::kv("error", why)});
    else
      knowledge_log().debug("knowledge: cannot open transcript",
                            {log::kv("transcript", path.filename().string()), log::kv("error", why)});
    return std::nullopt;
  }
  std::string bytes(kTranscriptCap, '\0');
  std::size_t got = 0;
  // A read may return less than asked, so it is repeated until the cap or the end. A read error
  // counts as the end, and what came before it is still searched.
  while (got < bytes.size()) {
    const ssize_t n = ::read(fd.get(), bytes.data() + got, bytes.size() - got);
    if (n <= 0) break;
    got += static_cast<std::size_t>(n);
  }
  bytes.resize(got);
  std::string_view rest = bytes;
  for (std::size_t line_no = 0; line_no < kTranscriptLines && !rest.empty(); ++line_no) {
    const std::size_t end = rest.find('\n');
    if (end == std::string_view::npos) break;  // a line cut by the cap, or still being written
    std::string_view line = rest.substr(0, end);
    rest.remove_prefix(end + 1);
    if (line.ends_with('\r')) line.remove_suffix(1);
    // Text that is not UTF-8 ends the search, whereas a line that is not a JSON object is just
    // passed over.
    if (!text::is_valid_utf8(line)) break;
    auto doc = json::parse(line);
    if (!doc || !doc->is_object()) continue;
    if (const json::Value* cwd = doc->find("cwd"); cwd && cwd->is_string()) return cwd->as_string();
  }
  return std::nullopt;
}

// The working folder of one project folder, from at most three of its latest transcripts.
std::optional<std::string> project_cwd(const fs::path& project) {
  struct Candidate {
    fs::path path;
    struct timespec accessed {};
  };
  std::vector<Candidate> candidates;
  std::error_code ec;
  // A folder that cannot be opened gives an empty listing here, and so no working folder.
  for (const auto& item : fs::directory_iterator(project, ec)) {
    if (item.path().extension() != ".jsonl") continue;
    struct stat meta {};
    // lstat does not follow links, so a linked transcript is still a candidate and takes up one of
    // the tries, though transcript_cwd will not open it.
    if (::lstat(item.path().c_str(), &meta) != 0 || S_ISDIR(meta.st_mode)) continue;
    candidates.push_back({item.path(), meta.st_atim});
  }
  // Newest first by access time, not by modification time; seconds are compared before
  // nanoseconds.
  std::ranges::stable_sort(candidates, [](const Candidate& a, const Candidate& b) {
    return std::tie(a.accessed.tv_sec, a.accessed.tv_nsec) > std::tie(b.accessed.tv_sec, b.accessed.tv_nsec);
  });
  for (std::size_t i = 0; i < std::min(candidates.size(), kTranscriptsTried); ++i)
    if (auto cwd = transcript_cwd(candidates[i].path)) return cwd;
  return std::nullopt;
}

struct ScannedFile {
  std::string text;
  Timestamp modified;
};

// What one folder held when it was read. sweep and handle decide on this picture, while `index`
// moves along with the files handled.
struct FolderScan {
  bool exists = false;
  std::map<std::string, ScannedFile> files;
  std::set<std::string> left_out;  // refused or skipped: never written over, never marked deleted
  std::optional<std::string> index;  // none: the index could not be read
  // Tells an absent index from an empty one, as both have an empty `index` text: the write must
  // expect no file in the first case and an empty file in the second.
  bool index_exists = false;
  // The lines this pass adds (a name and the memory's text) and takes out (a name alone), in
  // order: made again on the index as it is now when it changed while the pass ran.
  std::vector<std::pair<std::string, std::optional<std::string>>> index_edits;
};

using Key = std::pair<std::string, std::string>;  // (repo, name)

// The state of one pass over all folders. It holds references to the database, the context and the
// source, so these must outlive it.
class MirrorPass {
 public:
  MirrorPass(db::Database& db, const SetupContext& context, const std::string& source, Timestamp now)
      : db_(db), context_(context), source_(source), now_(now) {}

  // Deleted entries are loaded too: without them a file whose entry was deleted would look new and
  // be captured again.
  void load(const std::vector<KnowledgeEntry>& entries) {
    for (const KnowledgeEntry& e : entries)
      if (e.kind == KnowledgeKind::Memory && e.repo) existing_[{*e.repo, e.name}] = e;
  }

  // Looks at the names found on disk together with those of the repository's entries, so that an
  // entry without a file and a file without an entry both get a decision.
  void sweep(const MemoryFolder& folder) {
    auto scan = scan_folder(folder.folder);
    if (!scan) return;
    std::set<std::string> names;
    for (const auto& [name, file] : scan->files) names.insert(name);
    for (const auto* map : {&captured_, &existing_})
      for (const auto& [key, entry] : *map)
        if (key.first == folder.repo && db::is_memory_file_name(key.second)) names.insert(key.second);
    // Has to follow the gathering of names: a file left out is missing from `files`, so its entry
    // would be treated as if the user had deleted the file.
    for (const std::string& name : scan->left_out) names.erase(name);
    // Copied before handle edits `scan->index`, as the index is written once at the end and only
    // when its text differs from this.
    const std::optional<std::string> index_before = scan->index;
    for (const std::string& name : names) handle(folder, *scan, name);
    if (scan->index && scan->index != index_before) write_index(folder.folder / kIndexName, *scan, *index_before);
  }

  MirrorOutcome outcome;

 private:
  // The result may point into `captured_`, which handle assigns to, so handle makes its own copy
  // of an entry before it stores one.
  const KnowledgeEntry* lookup(const Key& key) const {
    if (auto it = captured_.find(key); it != captured_.end()) return &it->second;
    if (auto it = existing_.find(key); it != existing_.end()) return &it->second;
    return nullptr;
  }

  // Written only while the file still holds `expected` (none: still absent); Changed: someone
  // wrote it since it was read, and it keeps what they wrote.
  scope::ScopeResult<scope::ReplaceOutcome> write(const fs::path& path, const std::optional<std::string_view>& expected,
                                                  std::string_view text) {
    daemon::agent_config_files::testing::between_read_and_write(path);
    return scope::replace_if_unchanged_in_managed_scope(context_.target.home, path, expected, text,
                                                        {.mode = 0644, .owner = context_.target.owner});
  }

  // The index's text, none when it does not exist, or the error to report.
  std::expected<std::optional<std::string>, std::string> read_index(const fs::path& index) {
    auto read = scope::read_in_managed_scope(context_.target.home, index, kIndexCap);
    if (!read) return std::unexpected(fmt::format("{}: {}", index.string(), read.error()));
    if (!*read) return std::nullopt;
    if ((*read)->bytes.size() > kIndexCap) return std::unexpected(fmt::format("{}: larger than {} bytes", index.string(), kIndexCap));
    if (!text::is_valid_utf8((*read)->bytes)) return std::unexpected(fmt::format("{}: not UTF-8 text", index.string()));
    return std::move((*read)->bytes);
  }

  // The index with this pass's lines, written only over what was read: an index edited while
  // the pass ran is read again and the lines made again on it.
  void write_index(const fs::path& path, const FolderScan& scan, const std::string& before) {
    // Stays none when the index did not exist, which makes the write succeed only if there is
    // still no file.
    std::optional<std::string> read;
    if (scan.index_exists) read = before;
    std::string wanted = *scan.index;
    for (int attempt = 0; attempt < daemon::agent_config_files::kMergeTries; ++attempt) {
      std::optional<std::string_view> expected;
      if (read) expected = *read;
      auto written = write(path, expected, wanted);
      if (!written) return outcome.errors.push_back(std::move(written.error()));
      if (*written == scope::ReplaceOutcome::Replaced) return;
      auto again = read_index(path);
      if (!again) return outcome.errors.push_back(std::move(again.error()));
      read = std::move(*again);
      wanted = read.value_or("");
      // An edit that the newer index already has returns none and is skipped, so a line someone
      // else added or removed meanwhile is not handled twice.
      for (const auto& [name, text] : scan.index_edits) {
        auto next = text ? index_add_line(wanted, name, *text) : index_remove_line(wanted, name);
        if (next) wanted = std::move(*next);
      }
      // The newer index needs no change, or there is none and no line to put in one.
      if (read ? wanted == *read : wanted.empty()) return;
    }
    outcome.errors.push_back(fmt::format("{} kept changing while Wendro merged its lines into it; it was left as it is",
                                         path.string()));
  }

  // A failure is only logged, because it mends itself: while file and entry hold the same text,
  // the next pass finds the base differing and records it again.
  void record_memory_base(const std::string& path, const Uuid& id, const std::string& hash) {
    if (auto saved = db::upsert_knowledge_file(db_, path, id.to_string(), hash); !saved)
      knowledge_log().warn("knowledge: failed to record memory base",
                           {log::kv("path", path), log::kv("error", saved.error().to_string())});
  }

  // None means the folder could not be read, and sweep then skips it; an empty scan instead would
  // make its files look deleted by the user.
  std::optional<FolderScan> scan_folder(const fs::path& folder) {
    FolderScan scan;
    struct stat meta {};
    // lstat does not follow links, so a memory folder that is itself a symbolic link is reported
    // as not a folder.
    if (::lstat(folder.c_str(), &meta) != 0) {
      // A folder not made yet has no files and an empty index, which entries written into it fill.
      if (errno == ENOENT) {
        scan.index = std::string();
        return scan;
      }
      outcome.errors.push_back(fmt::format("{}: {}", folder.string(), std::error_code(errno, std::generic_category()).message()));
      return std::nullopt;
    }
    if (!S_ISDIR(meta.st_mode)) {
      outcome.errors.push_back(fmt::format("{}: not a folder", folder.string()));
      return std::nullopt;
    }
    scan.exists = true;
    std::error_code ec;
    fs::directory_iterator listing(folder, ec);
    if (ec) {
      outcome.errors.push_back(fmt::format("{}: {}", folder.string(), ec.message()));
      return std::nullopt;
    }
    for (const auto& item : listing) {
      const std::string name = item.path().filename().string();
      if (!db::is_memory_file_name(name)) continue;
      struct stat file_meta {};
      if (::lstat(item.path().c_str(), &file_meta) != 0 || S_ISDIR(file_meta.st_mode)) continue;
      // A link or special file is reported and its name set aside, so that neither a write nor a
      // deletion is decided for it.
      if (!S_ISREG(file_meta.st_mode)) {
        const std::string why = S_ISLNK(file_meta.st_mode) ? "is a symbolic link" : "is not a regular file";
        knowledge_log().warn("knowledge: memory file left out of the mirror", {log::kv("file", name), log::kv("error", why)});
        outcome.errors.push_back(fmt::format("{}: {}", item.path().string(), why));
        scan.left_out.insert(name);
        continue;
      }
      // The size from lstat spares reading a file that is too large. The length is tested again
      // after the read, since the file may have grown in between.
      auto read = file_meta.st_size > static_cast<off_t>(kMemoryFileCap)
                      ? scope::ScopeResult<std::optional<scope::ScopedRead>>(std::nullopt)
                      : scope::read_in_managed_scope(context_.target.home, item.path(), kMemoryFileCap);
      if (!read || !*read || (*read)->bytes.size() > kMemoryFileCap || !text::is_valid_utf8((*read)->bytes)) {
        scan.left_out.insert(name);
        continue;
      }
      scan.files[name] = ScannedFile{std::move((*read)->bytes), modified_of((*read)->meta)};
    }
    // An unreadable index is reported but does not stop the files: `index` stays none, and handle
    // then makes no index edits.
    auto index = read_index(folder / kIndexName);
    if (!index) {
      outcome.errors.push_back(std::move(index.error()));
    } else {
      scan.index_exists = index->has_value();
      scan.index = index->value_or(std::string());
    }
    return scan;
  }

  // Carries out one decision for one name. Failures of file operations go to `outcome.errors`,
  // failures to store an entry go to the log, and neither stops the names after it.
  void handle(const MemoryFolder& folder, FolderScan& scan, const std::string& name) {
    const fs::path path = folder.folder / name;
    const std::string path_text = path.string();
    const Key key{folder.repo, name};
    const KnowledgeEntry* entry = lookup(key);
    // Without a readable base the decision could take a user's edit for an old text, so the name
    // is skipped in this sweep.
    auto base_row = db::get_knowledge_file(db_, path_text);
    if (!base_row) {
      outcome.errors.push_back(fmt::format("{}: {}", path_text, base_row.error().to_string()));
      return;
    }
    std::optional<std::string> base;
    if (*base_row) base = (*base_row)->second;
    const auto scanned = scan.files.find(name);
    std::optional<FileFacts> file;
    if (scanned != scan.files.end()) file = FileFacts{hash_of(scanned->second.text), scanned->second.modified};
    std::optional<EntryFacts> facts;
    if (entry) facts = EntryFacts{hash_of(entry->body), entry->updated_at, entry->deleted};
    // Made from the repository and the name alone, so the same memory in two clones is one entry.
    const Uuid id = memory_entry_id(folder.repo, name);

    // The decision settles what may be dereferenced: RecordBase, Capture and DeleteFile come only
    // with a file, WriteFile and DeleteEntry only with an entry.
    switch (mirror_decision(base, file, facts)) {
      case MirrorAction::Nothing: break;
      case MirrorAction::RecordBase: record_memory_base(path_text, id, file->hash); break;
      case MirrorAction::Capture: {
        const std::string& text = scanned->second.text;
        // The text is not stored and no base is recorded; just the path is reported, and the next
        // pass decides on the file anew.
        if (db::looks_like_secret(text)) {
          outcome.secret_paths.push_back(path_text);
          break;
        }
        // A capture over a known entry keeps its creation time, and `deleted` false brings a
        // deleted one back.
        KnowledgeEntry captured{.id = id,
                                .kind = KnowledgeKind::Memory,
                                .status = KnowledgeStatus::Approved,
                                .repo = folder.repo,
                                .name = name,
                                .body = text,
                                .source = source_,
                                .applies_to = {},
                                .deleted = false,
                                .created_at = entry ? entry->created_at : now_,
                                .updated_at = now_};
        // Stored before the base is recorded: a base that matched the file while the store held
        // an older body would have the next pass write that body over the user's file.
        if (auto stored = db::upsert_knowledge(db_, rec::to_value(captured)); stored)
          record_memory_base(path_text, id, file->hash);
        else
          knowledge_log().warn("knowledge: failed to store captured memory",
                               {log::kv("id", id.to_string()), log::kv("error", stored.error().to_string())});
        // lookup asks this map first, so the later folders of the repository and the second sweep
        // already work with this text.
        captured_[key] = captured;
        outcome.entries.push_back(std::move(captured));
        break;
      }
      case MirrorAction::WriteFile: {
        const std::string body = entry->body;
        std::optional<std::string_view> expected;
        // Stays none when the scan found no file, so a file made since then is not written over.
        if (file) expected = scanned->second.text;
        auto written = write(path, expected, body);
        if (!written) {
          outcome.errors.push_back(std::move(written.error()));
          break;
        }
        // Written since the scan: the user's text stays, and a later pass takes it in.
        if (*written == scope::ReplaceOutcome::Changed) break;
        record_memory_base(path_text, id, hash_of(body));
        ++outcome.files_written;
        // Only a file that is new in the folder gets an index line; a rewritten one leaves the
        // index as it is.
        if (!file && scan.index) {
          scan.index_edits.emplace_back(name, body);
          if (auto next = index_add_line(*scan.index, name, body)) scan.index = std::move(*next);
        }
        break;
      }
      case MirrorAction::DeleteFile: {
        daemon::agent_config_files::testing::between_read_and_write(path);
        // Removes the file only while it still holds the scanned text, so an edit made since the
        // scan is not lost.
        auto removed = scope::remove_if_unchanged_in_managed_scope(context_.target.home, path, scanned->second.text);
        if (!removed) {
          outcome.errors.push_back(std::move(removed.error()));
          break;
        }
        // Written since the scan: the user's text stays, and a later pass takes it in.
        if (*removed == scope::ReplaceOutcome::Changed) break;
        (void)db::delete_knowledge_file(db_, path_text);
        if (scan.index) {
          scan.index_edits.emplace_back(name, std::nullopt);
          if (auto next = index_remove_line(*scan.index, name)) scan.index = std::move(*next);
        }
        break;
      }
      // The user deleted the file, so the entry is stored again as deleted, with the time of this
      // pass, rather than removed from the store.
      case MirrorAction::DeleteEntry: {
        KnowledgeEntry tombstone = *entry;
        tombstone.deleted = true;
        tombstone.updated_at = now_;
        // The base goes only once the deletion is stored. Were it gone while the stored entry was
        // still live, the next pass would find no base and write the deleted file back.
        if (auto stored = db::upsert_knowledge(db_, rec::to_value(tombstone)); !stored)
          knowledge_log().warn("knowledge: failed to store captured memory",
                               {log::kv("id", tombstone.id.to_string()), log::kv("error", stored.error().to_string())});
        else
          (void)db::delete_knowledge_file(db_, path_text);
        captured_[key] = tombstone;
        outcome.entries.push_back(std::move(tombstone));
        break;
      }
    }
  }

  db::Database& db_;
  const SetupContext& context_;
  const std::string& source_;
  Timestamp now_;
  std::map<Key, KnowledgeEntry> existing_, captured_;
};

}  // namespace

// Projects whose transcripts name no working folder are left out, since nothing would tie them to
// a repository.
std::vector<ClaudeProjectFolder> claude_project_folders(const fs::path& claude_home) {
  const fs::path projects = claude_home / "projects";
  std::vector<ClaudeProjectFolder> out;
  if (!projects.is_absolute()) {
    knowledge_log().warn("knowledge: cannot open Claude projects folder",
                         {log::kv("dir", projects.string()), log::kv("error", projects.string() + " is not an absolute path")});
    return out;
  }
  std::error_code ec;
  fs::directory_iterator listing(projects, ec);
  if (ec) {
    // A missing projects folder is an ordinary case and passes without a log line; other errors
    // are logged, and both give an empty list.
    if (ec != std::errc::no_such_file_or_directory)
      knowledge_log().warn("knowledge: cannot open Claude projects folder",
                           {log::kv("dir", projects.string()), log::kv("error", ec.message())});
    return out;
  }
  for (const auto& item : listing) {
    struct stat meta {};
    if (::lstat(item.path().c_str(), &meta) != 0 || !S_ISDIR(meta.st_mode)) continue;
    if (auto cwd = project_cwd(item.path())) out.push_back({item.path(), std::move(*cwd)});
  }
  return out;
}

// A working folder without a repository key is dropped. Two clones of one repository give two
// folders with the same key, and the "memory" folder need not exist yet.
std::vector<MemoryFolder> memory_folders_by_repo(std::vector<ClaudeProjectFolder> projects) {
  std::vector<MemoryFolder> out;
  for (auto& project : projects)
    if (auto repo = daemon::git::origin_repo_key(project.cwd)) out.push_back({project.folder / "memory", std::move(*repo)});
  return out;
}

// Directory listings come in no set order, and the order of the folders decides whose text is
// captured first, so sorting by path keeps passes alike.
std::vector<MemoryFolder> memory_folders(const fs::path& claude_home) {
  auto out = memory_folders_by_repo(claude_project_folders(claude_home));
  std::ranges::stable_sort(out, {}, &MemoryFolder::folder);
  return out;
}

// Uses no state but its arguments. A missing base is unequal to every hash, so it falls through to
// the cases where file and entry have never agreed.
MirrorAction mirror_decision(const std::optional<std::string>& base, const std::optional<FileFacts>& file,
                             const std::optional<EntryFacts>& entry) {
  using A = MirrorAction;
  if (!file) {
    if (!entry || entry->deleted) return A::Nothing;
    // The base tells a deleted file from one not written yet. With entry "a": base "a" means the
    // user removed the file, so the entry goes; no base, or base "b", means the entry is new or
    // changed, so the file is written.
    return base == entry->hash ? A::DeleteEntry : A::WriteFile;
  }
  if (!entry) return A::Capture;
  if (!entry->deleted) {
    if (file->hash == entry->hash) return base == file->hash ? A::Nothing : A::RecordBase;
    // The side that still matches the base is the old one. Base a, file a, entry b writes the
    // file; base a, file b, entry a captures it; base a, file b, entry c goes to the newer side,
    // and equal times favour the entry.
    if (base == file->hash) return A::WriteFile;
    if (base == entry->hash) return A::Capture;
    return entry->updated_at >= file->modified ? A::WriteFile : A::Capture;
  }
  // For a deleted entry without a base the times decide: a file modified strictly after the
  // deletion is captured, and an older or equally old one is removed.
  if (!base) return file->modified > entry->updated_at ? A::Capture : A::DeleteFile;
  // A file unchanged since the last agreement follows the deletion, while one edited since then is
  // captured and so revives the entry.
  return *base == file->hash ? A::DeleteFile : A::Capture;
}

MirrorOutcome memory_mirror_pass(db::Database& db, const SetupContext& context, const std::vector<MemoryFolder>& folders,
                                 const std::vector<KnowledgeEntry>& entries, const std::string& source, Timestamp now) {
  MirrorPass pass(db, context, source, now);
  pass.load(entries);
  std::vector<const MemoryFolder*> kept;
  for (const MemoryFolder& folder : folders) {
    // Tested once ahead of both sweeps, so a folder outside the managed scope is reported a single
    // time and not touched.
    if (auto resolved = scope::resolve_in_managed_scope(context.target.home, folder.folder); !resolved)
      pass.outcome.errors.push_back(fmt::format("{}: {}", folder.folder.string(), resolved.error()));
    else
      kept.push_back(&folder);
  }
  // Say clones A and B both hold "x" and B's file is edited to "y". This sweep finds nothing to do
  // in A and captures "y" from B; the second finds A's file equal to its base and writes "y"
  // there.
  for (const MemoryFolder* folder : kept) pass.sweep(*folder);
  // Entries captured from a later folder reach the earlier folders of the same repository.
  if (!pass.outcome.entries.empty())
    for (const MemoryFolder* folder : kept) pass.sweep(*folder);
  return std::move(pass.outcome);
}

}  // namespace wendro::knowledge
