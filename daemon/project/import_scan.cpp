/*
 * Gathers the folders that Claude and Codex have worked in, from their config files and their
 * session files. Each source feeds add_import_candidate, which merges finds of one folder into a
 * single entry holding its sources and latest use. Sources are read independently: a missing one
 * is passed over, one that cannot be read is logged or skipped, and the scan goes on with the
 * rest. The config files come before the session files, so a folder found in both keeps the
 * config's spelling. Session folders and files are opened without following links, and reads have
 * size limits.
 */
#include "daemon/project/import_scan.hpp"

#include <unistd.h>

#include <algorithm>

#include <fmt/format.h>

#include "daemon/core/logging.hpp"
#include "protocol/project/folder_paths.hpp"
#include "util/json/parser.hpp"
#include "util/managed_scope/managed_scope.hpp"
#include "util/text/utf8.hpp"
#include "util/toml/parser.hpp"

namespace wendro::daemon::project {

namespace fs = std::filesystem;

namespace {

const Log& import_log() {
  static const Log log("wendro_daemon::server::project_import");
  return log;
}

Timestamp file_time(const struct stat& st) {
  return Timestamp(st.st_mtim.tv_sec, static_cast<std::uint32_t>(st.st_mtim.tv_nsec));
}

// Component-wise: `/home/ann` holds `/home/ann/x` and itself, not `/home/anne`.
bool lies_under(const fs::path& path, const fs::path& folder) {
  // Works on the text of the paths only; links are not resolved.
  auto p = path.lexically_normal(), f = folder.lexically_normal();
  auto pi = p.begin();
  for (auto fi = f.begin(); fi != f.end(); ++fi, ++pi) {
    // A folder written with a trailing slash ends in an empty component, which is no name to
    // match: "/home/ann/" must still hold "/home/ann/x".
    if (fi->empty() && std::next(fi) == f.end()) break;
    if (pi == p.end() || *pi != *fi) return false;
  }
  return true;
}

// The bytes up to and including the first line feed, at most `limit`; none on a read error.
std::optional<std::string> first_line(int fd, std::size_t limit) {
  std::string line;
  char buffer[8192];
  while (line.size() < limit) {
    // Never asks for more than is left of the limit. A line longer than the limit comes back cut,
    // and a JSON object cut short then fails to parse in line_cwd.
    auto want = std::min(sizeof buffer, limit - line.size());
    auto n = ::read(fd, buffer, want);
    if (n < 0) {
      // A signal interrupted the read before it got any data, so it is tried again.
      if (errno == EINTR) continue;
      return std::nullopt;
    }
    if (n == 0) break;
    std::string_view chunk(buffer, static_cast<std::size_t>(n));
    if (auto nl = chunk.find('\n'); nl != std::string_view::npos) {
      line.append(chunk.substr(0, nl + 1));
      break;
    }
    line.append(chunk);
  }
  return line;
}

// The first `limit` bytes (fewer at the end of the file); none on a read error.
std::optional<std::string> read_prefix(int fd, std::size_t limit) {
  std::string bytes(limit, '\0');
  std::size_t got = 0;
  while (got < limit) {
    // A read may return fewer bytes than asked for, so the loop goes on until the limit or the end
    // of the file; the buffer is then cut to what arrived.
    auto n = ::read(fd, bytes.data() + got, limit - got);
    if (n < 0) {
      if (errno == EINTR) continue;
      return std::nullopt;
    }
    if (n == 0) break;
    got += static_cast<std::size_t>(n);
  }
  bytes.resize(got);
  return bytes;
}

// The "cwd" string of a JSON line, when it has one at the top or in its "payload".
std::optional<std::string> line_cwd(std::string_view line, bool in_payload) {
  // Every mismatch, from bad UTF-8 to a missing key, gives none instead of an error, so that
  // callers can simply try the next line or file.
  if (text::first_invalid_utf8(line) != std::string_view::npos) return std::nullopt;
  auto value = json::parse(line);
  if (!value || !value->is_object()) return std::nullopt;
  const json::Value* holder = &*value;
  if (in_payload) {
    // Only a "session_meta" line counts: with a payload whose cwd is "/srv/app" it gives
    // "/srv/app", while a line of another type gives none even if its payload has a cwd.
    const auto* type = value->find("type");
    if (!type || !type->is_string() || type->as_string() != "session_meta") return std::nullopt;
    holder = value->find("payload");
    if (!holder || !holder->is_object()) return std::nullopt;
  }
  const auto* cwd = holder->find("cwd");
  if (!cwd || !cwd->is_string()) return std::nullopt;
  return cwd->as_string();
}

struct ClaudeProject {
  std::string cwd;
  // The time of the folder's newest transcript, which need not be the one that recorded the cwd.
  Timestamp newest;
};

// The working folder each Claude project folder records in its newest transcript, with that
// transcript's time. Links are not followed; a transcript's first lines are read, at most 1 MiB.
std::vector<ClaudeProject> list_claude_projects(const fs::path& claude_dir) {
  std::vector<ClaudeProject> out;
  std::error_code ec;
  // Asked first so that an account without this folder causes no warning; opening it would fail
  // and be logged.
  if (!fs::exists(fs::symlink_status(claude_dir / "projects", ec))) return out;
  auto root = platform::ScopedDir::open_root(claude_dir / "projects");
  if (!root) {
    import_log().warn("knowledge: cannot open Claude projects folder", {log::kv("error", root.error().to_string())});
    return out;
  }
  auto entries = root->list("", platform::Links::none);
  if (!entries) {
    import_log().warn("knowledge: cannot list Claude projects folder", {log::kv("error", entries.error().message())});
    return out;
  }
  for (const auto& entry : *entries) {
    if (entry.type != platform::DirEntry::Type::dir) continue;
    auto folder = root->open_subdir(entry.name, platform::Links::none);
    if (!folder) continue;
    auto files = folder->list("", platform::Links::none);
    if (!files) continue;
    std::vector<std::pair<Timestamp, std::string>> transcripts;
    for (const auto& file : *files) {
      if (file.type != platform::DirEntry::Type::file || !file.name.ends_with(".jsonl")) continue;
      auto st = folder->stat(file.name, platform::Links::none);
      if (st) transcripts.emplace_back(file_time(*st), file.name);
    }
    // Newest first, and for equal times the greater name first, so the loop below prefers the
    // latest record.
    std::sort(transcripts.begin(), transcripts.end(), std::greater<>());
    for (const auto& [time, name] : transcripts) {
      auto fd = folder->open(name, O_RDONLY | O_NOFOLLOW, 0, platform::Links::none);
      if (!fd) continue;
      // The first lines of the transcript, at most 1 MiB of it, until one records the folder.
      std::optional<std::string> cwd;
      auto head = read_prefix(fd->get(), kMaxRolloutLineBytes);
      // The views in this loop point into `head`. A failed read leaves nothing to search, and the
      // next older transcript is tried.
      std::string_view rest = head ? std::string_view(*head) : std::string_view();
      while (!cwd && !rest.empty()) {
        auto nl = rest.find('\n');
        cwd = line_cwd(rest.substr(0, nl), false);
        // The test for npos is needed: npos + 1 wraps to 0, so the last line would be taken again
        // and again.
        rest = nl == std::string_view::npos ? std::string_view() : rest.substr(nl + 1);
      }
      if (cwd) {
        // If the newest transcript, at time 20, records no folder and the one at 10 does, the
        // result is that folder with time 20. One entry per project folder is enough, hence the
        // break.
        out.push_back({std::move(*cwd), transcripts.front().first});
        break;
      }
    }
  }
  return out;
}

void read_rollout(ImportAccumulator& acc, const CodexRollout& rollout) {
  // O_NONBLOCK keeps the open from hanging on a named pipe that has no writer; the file type can
  // be tested only after the open.
  auto fd = rollout.dir->open(rollout.name, O_RDONLY | O_NOFOLLOW | O_NONBLOCK, 0, platform::Links::none);
  if (!fd) {
    // With O_NOFOLLOW a link as the last component fails with ELOOP. Only that case is logged; a
    // file that has vanished since the listing, for example, is passed over.
    if (fd.error().code == ELOOP)
      import_log().warn("project import: rollout left unread",
                        {log::kv("rollout", rollout.name), log::kv("error", "it is a symbolic link")});
    return;
  }
  struct stat st {};
  // Asks the open descriptor and not the name, so the type and time belong to the very file that
  // is read.
  if (::fstat(fd->get(), &st) != 0) return;
  if (!S_ISREG(st.st_mode)) {
    import_log().warn("project import: rollout left unread",
                      {log::kv("rollout", rollout.name), log::kv("error", "not a regular file")});
    return;
  }
  auto line = first_line(fd->get(), kMaxRolloutLineBytes);
  if (!line) return;
  if (auto cwd = line_cwd(*line, true)) add_import_candidate(acc, *cwd, ProjectImportSource::Codex, file_time(st));
}

// The variable wins over the default under the home. With neither a variable nor a home there is
// none, and the scan leaves that tool out.
std::optional<fs::path> tool_folder(const AgentSetupTarget& account, std::string_view variable, std::string_view dflt) {
  if (auto value = target_env_value(account, variable)) return fs::path(*value);
  if (account.home.empty()) return std::nullopt;
  return account.home / dflt;
}

}  // namespace

void add_import_candidate(ImportAccumulator& acc, std::string_view path, ProjectImportSource source,
                          std::optional<Timestamp> used) {
  auto trimmed = trim_trailing_separators(path);
  // Relative paths are dropped, as nothing here says what they are relative to.
  if (!is_absolute_folder_text(trimmed)) return;
  auto [it, fresh] = acc.try_emplace(folder_key(trimmed));
  auto& entry = it->second;
  // Later finds with the same key do not change the spelling of the path.
  if (fresh) entry.path = std::string(trimmed);
  if (std::find(entry.sources.begin(), entry.sources.end(), source) == entry.sources.end()) {
    entry.sources.push_back(source);
    std::sort(entry.sources.begin(), entry.sources.end());
  }
  // Only a later time replaces the stored one. A config entry without a time, then transcripts at
  // 20 and 10, leave 20.
  if (used && (!entry.last_used || *entry.last_used < *used)) entry.last_used = used;
}

// The folders are the keys of the `projects` object; its values are not looked at. A text without
// `projects` is an empty list, and only bad JSON or a `projects` of the wrong type is an error.
Result<std::vector<std::string>> parse_claude_projects(std::string_view text) {
  auto value = json::parse(text);
  if (!value) return std::unexpected(Error(value.error().message).context("not valid JSON"));
  std::vector<std::string> folders;
  if (!value->is_object()) return folders;
  const auto* projects = value->find("projects");
  if (!projects) return folders;
  if (!projects->is_object()) return fail("its `projects` is not a JSON object");
  for (const auto& member : projects->as_object()) folders.push_back(member.key);
  return folders;
}

Result<std::vector<std::string>> parse_codex_projects(std::string_view text) {
  auto doc = toml::parse(text);
  if (!doc) return std::unexpected(Error(doc.error().message).context("not valid TOML"));
  std::vector<std::string> folders;
  const auto* projects = doc->find("projects");
  if (!projects) return folders;
  if (!projects->is_table()) return fail("its `projects` is not a table");
  for (const auto& entry : projects->as_table()) folders.push_back(entry.key);
  return folders;
}

void read_tool_project_list(ImportAccumulator& acc, const AgentSetupTarget& account, const fs::path& file,
                            ProjectImportSource source, const ProjectListParser& parser) {
  // The file is opened relative to a root folder: the home when the file lies under it, otherwise
  // the file's own folder, as when a variable points elsewhere.
  const fs::path scope = !account.home.empty() && lies_under(file, account.home) ? account.home : file.parent_path();
  std::error_code ec;
  if (!fs::is_directory(scope, ec)) return;
  auto unread = [&](std::string error) {
    import_log().warn("project import: config left unread", {log::kv("path", file.string()), log::kv("error", error)});
  };
  auto root = scope::open_managed_scope_root(scope, file);
  if (!root) return unread(root.error());
  auto read = scope::read_file_in_dir(root->dir, root->relative, kMaxToolConfigBytes);
  if (!read) {
    // A tool that has no config file is normal, so this is not logged.
    if (read.error().not_found()) return;
    return unread(read.error().text);
  }
  if (!*read) return;
  const auto& bytes = (*read)->bytes;
  // The text spells the limit out, so it has to be changed together with the constant.
  if (bytes.size() > kMaxToolConfigBytes) return unread("larger than 67108864 bytes");
  if (text::first_invalid_utf8(bytes) != std::string::npos) return unread("stream did not contain valid UTF-8");
  auto folders = parser(bytes);
  if (!folders) {
    import_log().warn("project import: config not understood",
                      {log::kv("path", file.string()), log::kv("error", folders.error().to_string())});
    return;
  }
  // A config file does not say when a folder was used, so no time is passed; the session files may
  // add one.
  for (const auto& folder : *folders) add_import_candidate(acc, folder, source, std::nullopt);
}

void collect_codex_rollouts(const std::shared_ptr<const platform::ScopedDir>& dir, int depth,
                            std::vector<CodexRollout>& list) {
  auto entries = dir->list("", platform::Links::none);
  if (!entries) return;
  // Descending names, so that when the cap is reached, the greatest names have been kept; where
  // names start with a date, those are the latest.
  std::sort(entries->begin(), entries->end(), [](const auto& a, const auto& b) { return a.name > b.name; });
  for (const auto& entry : *entries) {
    if (list.size() >= kMaxRollouts) return;
    // Above the last level only folders are followed, and on the last level only rollout files are
    // taken. With depth 2, files are listed in the subfolders of the subfolders and nowhere else.
    if (depth > 0) {
      if (entry.type != platform::DirEntry::Type::dir) continue;
      auto sub = dir->open_subdir(entry.name, platform::Links::none);
      if (!sub) continue;
      collect_codex_rollouts(std::make_shared<const platform::ScopedDir>(std::move(*sub)), depth - 1, list);
    } else if (entry.type == platform::DirEntry::Type::file && entry.name.starts_with("rollout-") &&
               entry.name.ends_with(".jsonl")) {
      // Each entry shares its open folder, so read_rollout can still open the file relative to it
      // after the walk has moved on.
      list.push_back({dir, entry.name});
    }
  }
}

std::vector<ImportCandidateEntry> scan_import_candidates(const AgentSetupTarget& account) {
  ImportAccumulator acc;
  if (auto claude = tool_folder(account, "CLAUDE_CONFIG_DIR", ".claude")) {
    // With the variable set, the config lies inside that folder; otherwise it lies in the home,
    // beside ".claude" and not in it. The home is not empty in that case, or tool_folder would
    // have given none.
    const fs::path config = target_env_value(account, "CLAUDE_CONFIG_DIR") ? *claude / ".claude.json"
                                                                            : account.home / ".claude.json";
    read_tool_project_list(acc, account, config, ProjectImportSource::Claude, &parse_claude_projects);
    for (auto& found : list_claude_projects(*claude))
      add_import_candidate(acc, found.cwd, ProjectImportSource::Claude, found.newest);
  }
  if (auto codex = tool_folder(account, "CODEX_HOME", ".codex")) {
    read_tool_project_list(acc, account, *codex / "config.toml", ProjectImportSource::Codex, &parse_codex_projects);
    std::error_code ec;
    // A relative CODEX_HOME is resolved against the daemon's working directory.
    fs::path sessions = fs::absolute(*codex / "sessions", ec);
    auto cannot_open = [&](std::string error) {
      import_log().warn("project import: cannot open Codex sessions",
                        {log::kv("dir", (*codex / "sessions").string()), log::kv("error", error)});
    };
    // The sessions folder itself is opened without following a link.
    const auto status = fs::symlink_status(sessions, ec);
    if (ec && ec != std::errc::no_such_file_or_directory) {
      cannot_open(ec.message());
    } else if (!fs::exists(status)) {
      // No sessions yet: nothing to tell.
    } else if (!sessions.is_absolute()) {
      cannot_open(fmt::format("{} is not an absolute path", sessions.string()));
    } else if (fs::is_symlink(status)) {
      cannot_open("it is a symbolic link");
    } else if (!fs::is_directory(status)) {
      cannot_open("not a folder");
    } else if (auto opened = platform::ScopedDir::open_root(sessions); !opened) {
      cannot_open(opened.error().to_string());
    } else {
      std::vector<CodexRollout> rollouts;
      collect_codex_rollouts(std::make_shared<const platform::ScopedDir>(std::move(*opened)), kRolloutDepth, rollouts);
      for (const auto& rollout : rollouts) read_rollout(acc, rollout);
    }
  }
  std::vector<ImportCandidateEntry> out;
  out.reserve(acc.size());
  // The order does not matter here: build_import_candidates sorts the result.
  for (auto& [key, entry] : acc) out.push_back(std::move(entry));
  return out;
}

}  // namespace wendro::daemon::project
