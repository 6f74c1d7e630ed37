#include "daemon/usage/file_ingest.hpp"

#include <fcntl.h>
#include <sys/sysmacros.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <unordered_map>

#include "daemon/db/general/usage_store.hpp"
#include "daemon/usage/home_folders.hpp"
#include "daemon/usage/usage_log.hpp"
#include "util/platform/sys_error.hpp"
#include "util/uuid.hpp"

namespace wendro::daemon::usage {

namespace {

using log::kv;

constexpr std::size_t kReadBuffer = 8192;

struct FileFacts {
  std::uint64_t size = 0;
  std::int64_t mtime_ms = 0;
};

FileFacts facts_of(const struct stat& st) {
  return {static_cast<std::uint64_t>(st.st_size), std::int64_t(st.st_mtim.tv_sec) * 1000 + st.st_mtim.tv_nsec / 1'000'000};
}

// "created:" and the birth time in 100 ns steps since 1601 where the file system keeps one;
// else the device and inode. Only ever compared for equality.
std::string identity_of(int fd) {
  struct statx sx {};
  if (::statx(fd, "", AT_EMPTY_PATH, STATX_BTIME | STATX_INO, &sx) == 0) {
    if (sx.stx_mask & STATX_BTIME) {
      constexpr std::int64_t kEpochDifference = 11'644'473'600;  // seconds from 1601 to 1970
      const std::int64_t ticks = (std::int64_t(sx.stx_btime.tv_sec) + kEpochDifference) * 10'000'000 + sx.stx_btime.tv_nsec / 100;
      return "created:" + std::to_string(ticks);
    }
    return "ino:" + std::to_string(makedev(sx.stx_dev_major, sx.stx_dev_minor)) + ":" + std::to_string(sx.stx_ino);
  }
  struct stat st {};
  if (::fstat(fd, &st) != 0) return "ino:unknown";
  return "ino:" + std::to_string(st.st_dev) + ":" + std::to_string(st.st_ino);
}

// Built for every file of every pass: what it costs is the unchanged file's whole cost, so the
// session key is worked out only once the file is read.
struct Target {
  int dir_fd;
  const std::string& name;
  const std::string& key;  // the home folder joined with the file's place below it
  TranscriptKind kind;
  std::string_view parent_session;  // a sub-agent's file counts for its parent session
  const std::string& sign_in;
};

std::string session_key_of(const Target& t);

struct FilePass {
  const AccountPass& pass;
  std::int64_t reader_cutoff;  // the start of the retention horizon's hour
  IngestCounters& counters;
  // The stored size and time of this home's files, read once for the pass (one ingest runs at a
  // time, so nothing else changes them meanwhile).
  const std::unordered_map<std::string, db::StoredFileFacts>& known;
};

Result<std::uint64_t> read_into(int fd, std::uint64_t offset, TranscriptReader& reader, UsageAccumulator& out) {
  return read_complete_lines(fd, offset, [&](std::string_view line) { reader.feed_line(line, out); });
}

// The file's new rows and state, or nothing to store (unchanged); an error fails the file.
Result<void> ingest_file(const FilePass& fp, const Target& t) {
  struct stat st {};
  if (::fstatat(t.dir_fd, t.name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(st.st_mode)) return {};
  db::Database& db = fp.pass.db;
  const FileFacts seen = facts_of(st);
  if (auto known = fp.known.find(t.key);
      known != fp.known.end() && known->second.size == seen.size && known->second.mtime == seen.mtime_ms)
    return {};
  auto loaded = db::load_usage_ingest_state(db, t.key);
  if (!loaded) return std::unexpected(loaded.error());
  const db::UsageIngestState* stored = *loaded ? &**loaded : nullptr;
  // Non-blocking: a name swapped for a pipe since the look-up must not hang the pass.
  platform::UniqueFd fd(::openat(t.dir_fd, t.name.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK));
  if (!fd) return platform::fail_errno(errno, "cannot open {}", t.key);
  // The facts stored are those from before the read: a line appended while it runs changes them,
  // so the next pass reads on instead of taking the file as unchanged.
  struct stat opened {};
  if (::fstat(fd.get(), &opened) != 0) return platform::fail_errno(errno, "cannot read the attributes of {}", t.key);
  if (!S_ISREG(opened.st_mode)) return {};
  const FileFacts before = facts_of(opened);
  const std::string identity = identity_of(fd.get());

  std::uint64_t offset = 0;
  ResumeState resume;
  if (stored) {
    const db::UsageIngestState& s = *stored;
    if (s.identity == identity && before.size >= s.offset) {
      offset = s.offset;
      resume = ResumeState{.last_id = s.last_id, .context = s.context, .replaced = false};
    } else {
      resume = ResumeState{.last_id = s.last_id, .context = std::nullopt, .replaced = true};
    }
  }
  UsageAccumulator acc;
  const std::string session_key = session_key_of(t);
  auto reader = new_transcript_reader(t.kind, session_key, fp.reader_cutoff, resume);
  auto end = read_into(fd.get(), offset, *reader, acc);
  if (!end) return std::unexpected(end.error());
  if (reader->still_waiting()) {
    usage_log().debug("usage: replaced transcript read from the start", {kv("path", t.key)});
    acc = UsageAccumulator{};
    reader = new_transcript_reader(t.kind, session_key, fp.reader_cutoff, ResumeState{});
    end = read_into(fd.get(), 0, *reader, acc);
    if (!end) return std::unexpected(end.error());
  }
  const AgentProvider provider = provider_of(t.kind);
  const std::uint64_t responses = acc.responses();
  if (auto r = db::record_usage_limits(db, provider, t.sign_in, acc.readings); !r) return r;
  db::UsageIngestState next{.path = t.key,
                            .offset = *end,
                            .size = before.size,
                            .mtime = before.mtime_ms,
                            .identity = identity,
                            .last_id = reader->last_id(),
                            .context = reader->context()};
  if (auto r = db::add_usage(db, next, provider, fp.pass.account, t.sign_in, false, acc.take_rows()); !r) return r;
  fp.counters.sources += 1;
  fp.counters.responses += responses;
  return {};
}

void ingest_transcript_file(const FilePass& fp, const Target& t) {
  if (auto r = ingest_file(fp, t); !r) {
    fp.counters.failed += 1;
    usage_log().warn("usage: transcript not read", {kv("path", t.key), kv("error", r.error().to_string())});
  }
}

std::string state_key(const std::filesystem::path& home, const std::string& relative) {
  std::string key = home.string();
  if (!key.ends_with('/')) key += '/';
  return key + relative;
}

std::string without_jsonl(std::string_view name) {
  return std::string(name.substr(0, name.size() - (name.ends_with(".jsonl") ? 6 : 0)));
}

std::string two_digits(int n) { return (n < 10 ? "0" : "") + std::to_string(n); }

std::string session_key_of(const Target& t) {
  if (t.kind == TranscriptKind::Codex) return codex_session_key(t.name);
  if (!t.parent_session.empty()) return std::string(t.parent_session);
  return without_jsonl(t.name);
}

// The state keys of one folder's files: the folder's prefix, reused for each name.
class KeyBuilder {
 public:
  KeyBuilder(const std::filesystem::path& home, const std::string& relative_folder) : prefix_(state_key(home, relative_folder)) {}
  const std::string& operator()(const std::string& file) {
    key_.assign(prefix_);
    key_ += file;
    return key_;
  }

 private:
  std::string prefix_, key_;
};

}  // namespace

std::string codex_session_key(std::string_view file_name) {
  const std::string stem = without_jsonl(file_name);
  if (stem.size() >= 36)
    if (auto id = Uuid::parse(std::string_view(stem).substr(stem.size() - 36))) return stem.substr(stem.size() - 36);
  return stem;
}

Result<std::uint64_t> read_complete_lines(int fd, std::uint64_t offset, const std::function<void(std::string_view)>& line) {
  char buffer[kReadBuffer];
  std::string partial;  // a line that runs over buffer ends
  std::uint64_t consumed = offset;
  std::uint64_t at = offset;
  for (;;) {
    const ssize_t n = ::pread(fd, buffer, sizeof buffer, static_cast<off_t>(at));
    if (n < 0) {
      if (errno == EINTR) continue;
      return platform::fail_errno(errno, "cannot read a transcript");
    }
    if (n == 0) break;
    at += static_cast<std::uint64_t>(n);
    std::string_view chunk(buffer, static_cast<std::size_t>(n));
    for (;;) {
      const std::size_t nl = chunk.find('\n');
      if (nl == std::string_view::npos) {
        // Lines past the longest a reader takes are ignored anyway: keep only their length.
        if (partial.size() <= kMaxTranscriptLine) partial.append(chunk);
        break;
      }
      if (partial.empty()) {
        line(chunk.substr(0, nl));
      } else {
        if (partial.size() <= kMaxTranscriptLine) partial.append(chunk.substr(0, nl));
        if (partial.size() <= kMaxTranscriptLine) line(partial);
        partial.clear();
      }
      chunk.remove_prefix(nl + 1);
      consumed = at - chunk.size();
    }
  }
  return consumed;
}

Result<IngestCounters> ingest_account_transcripts(const AccountPass& pass) {
  auto home = open_home_dir(pass.home);
  if (!home) return std::unexpected(home.error());
  const std::int64_t cutoff = pass.now - kRetentionSeconds;
  const std::int64_t hour_cutoff = cutoff - ((cutoff % 3600) + 3600) % 3600;
  const std::string claude_sign_in = pass.sign_in ? pass.sign_in(AgentProvider::Claude, pass.home) : std::string();
  const std::string codex_sign_in = pass.sign_in ? pass.sign_in(AgentProvider::Codex, pass.home) : std::string();
  auto known = db::load_usage_file_facts_under(pass.db, state_key(pass.home, ""));
  if (!known) return std::unexpected(known.error());
  IngestCounters counters;
  const FilePass fp{pass, hour_cutoff, counters, *known};

  for (auto& project : list_claude_project_dirs(home->get())) {
    const std::string base = ".claude/projects/" + project.name + "/";
    FolderEntries entries = list_folder(project.fd.get());
    KeyBuilder keys(pass.home, base);
    for (const auto& file : entries.jsonl_files)
      ingest_transcript_file(fp, Target{project.fd.get(), file, keys(file), TranscriptKind::Claude, {}, claude_sign_in});
    for (auto& session : entries.subfolders) {
      platform::UniqueFd subagents(::openat(session.fd.get(), "subagents", O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
      if (!subagents) continue;
      KeyBuilder sub_keys(pass.home, base + session.name + "/subagents/");
      for (const auto& file : list_jsonl_files(subagents.get()))
        ingest_transcript_file(fp, Target{subagents.get(), file, sub_keys(file), TranscriptKind::Claude, session.name, claude_sign_in});
    }
  }

  // Day folders from the horizon's date on.
  const std::int64_t days = (cutoff >= 0 ? cutoff : cutoff - 86'399) / 86'400;
  std::optional<CalendarDate> first;
  if (auto d = CalendarDate::parse(Timestamp(days * 86'400, 0).to_rfc3339().substr(0, 10))) first = *d;
  for (auto& day : list_codex_day_dirs(home->get(), first, std::nullopt)) {
    KeyBuilder keys(pass.home, ".codex/sessions/" + std::to_string(day.date.year) + "/" + two_digits(day.date.month) + "/" +
                                   two_digits(day.date.day) + "/");
    for (const auto& file : list_jsonl_files(day.fd.get()))
      ingest_transcript_file(fp, Target{day.fd.get(), file, keys(file), TranscriptKind::Codex, {}, codex_sign_in});
  }
  return counters;
}

}  // namespace wendro::daemon::usage
