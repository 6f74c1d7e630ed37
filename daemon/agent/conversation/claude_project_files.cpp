/*
 * Finds and reads the session files Claude Code keeps per working folder, and compares folder
 * paths. A lookup turns the working folder into a project folder name, opens it below the open
 * projects folder, then lists or reads files through that handle, so a rename in between does not
 * lead to another folder. find_tui_session_file builds on these steps and falls back from newer
 * files to the conversation's own. Absence is an empty optional and a failure is an error, so
 * callers must test both. The path helpers at the end work on text alone.
 */
#include "daemon/agent/conversation/claude_project_files.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "daemon/core/logging.hpp"
#include "util/platform/sys_error.hpp"
#include "util/text/ascii.hpp"
#include "util/text/unicode.hpp"

namespace wendro::daemon::agent {

namespace {

using platform::UniqueFd;
constexpr std::size_t kNamePrefixBytes = 200;
constexpr std::size_t kMaxSubfolderProjects = 200;
constexpr std::size_t kContinuationCandidates = 4;

const Log& import_log() {
  static const Log l("wendro_daemon::server::agent_tui_import");
  return l;
}

// Opens a folder below `parent` (or a path when parent is AT_FDCWD); a project folder that is a
// link is not followed. ENOENT gives none.
Result<std::optional<UniqueFd>> open_folder_at(int parent, const std::string& name, std::string_view what, bool follow = false) {
  const int fd = ::openat(parent, name.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC | (follow ? 0 : O_NOFOLLOW));
  if (fd >= 0) return std::optional<UniqueFd>(UniqueFd(fd));
  // Something other than a folder under this name counts as absent, while a refused permission,
  // for example, stays an error.
  if (errno == ENOENT || errno == ENOTDIR) return std::optional<UniqueFd>();
  return platform::fail_errno(errno, "cannot open {}", what);
}

// A name of 200 bytes or less is kept whole: "-srv-app" gives "-srv-app-", which neither
// "-srv-app" itself nor "-srv-apple" starts with.
std::string prefix_of(const std::string& name) { return name.substr(0, std::min(name.size(), kNamePrefixBytes)) + "-"; }

bool starts_with_icase(std::string_view text, std::string_view prefix) {
  return text.size() >= prefix.size() && text::iequals_ascii(text.substr(0, prefix.size()), prefix);
}

// Links are left out because read_claude_session_file opens without following them and would
// report an error.
bool is_session_file(const FolderEntry& e) { return !e.is_dir && !e.is_link && e.name.ends_with(".jsonl"); }

}  // namespace

// "/srv/my app" becomes "-srv-my-app". Different folders can share a name, since a slash, a space
// and a dash all end up as a dash.
std::string claude_project_folder_name(std::string_view working_folder) {
  std::string out;
  out.reserve(working_folder.size());
  std::size_t pos = 0;
  while (pos < working_folder.size()) {
    const auto c = static_cast<unsigned char>(working_folder[pos]);
    if (c < 0x80) {
      out += std::isalnum(c) ? static_cast<char>(c) : '-';
      ++pos;
      continue;
    }
    auto cp = text::next_code_point(working_folder, pos);
    // Bytes that do not decode give a single dash.
    out += (cp && *cp > 0xFFFF) ? "--" : "-";
  }
  return out;
}

// Links are followed on these three levels, so the home folder, .claude or projects may each be a
// link; only the project folders below them may not. Each early return passes on either the error
// or the empty result.
Result<std::optional<UniqueFd>> open_claude_projects_folder(const std::string& home) {
  auto root = open_folder_at(AT_FDCWD, home, home, true);
  if (!root || !*root) return root;
  auto claude = open_folder_at((*root)->get(), ".claude", "~/.claude", true);
  if (!claude || !*claude) return claude;
  return open_folder_at((*claude)->get(), "projects", "~/.claude/projects", true);
}

Result<std::vector<FolderEntry>> list_open_folder(int folder, std::string_view what) {
  // fdopendir takes over the descriptor and closedir closes it, so the listing opens its own. The
  // caller's handle stays open, and its read position is not moved.
  const int fd = ::openat(folder, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return platform::fail_errno(errno, "cannot list {}", what);
  DIR* dir = ::fdopendir(fd);
  if (!dir) {
    // Saved first because close may overwrite errno.
    const int err = errno;
    ::close(fd);
    return platform::fail_errno(err, "cannot list {}", what);
  }
  std::vector<FolderEntry> out;
  while (const dirent* d = ::readdir(dir)) {
    std::string name = d->d_name;
    if (name == "." || name == "..") continue;
    struct stat st {};
    if (::fstatat(::dirfd(dir), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) continue;  // gone meanwhile
    out.push_back({.name = std::move(name),
                   .is_dir = S_ISDIR(st.st_mode),
                   .is_link = S_ISLNK(st.st_mode),
                   .modified = Timestamp(st.st_mtim.tv_sec, static_cast<std::uint32_t>(st.st_mtim.tv_nsec))});
  }
  ::closedir(dir);
  return out;
}

Result<std::optional<UniqueFd>> open_claude_project_folder(const std::string& home, std::string_view working_folder) {
  auto projects = open_claude_projects_folder(home);
  if (!projects || !*projects) return projects;
  const int parent = (*projects)->get();
  const auto name = claude_project_folder_name(working_folder);
  auto found = open_folder_at(parent, name, "the Claude project folder");
  // Returns an error, an exact hit, or the empty result of a name too short to have been
  // shortened. Only a missing name over 200 bytes goes on to the prefix search.
  if (!found || *found || name.size() <= kNamePrefixBytes) return found;
  // The tool shortens long names and adds a hash: the one entry that shares the first 200 bytes.
  auto entries = list_open_folder(parent, "~/.claude/projects");
  if (!entries) return std::unexpected(std::move(entries.error()));
  const auto prefix = prefix_of(name);
  const FolderEntry* match = nullptr;
  for (const auto& e : *entries) {
    if (!e.name.starts_with(prefix)) continue;
    // Two entries with the same prefix cannot be told apart without the hash, so none is returned
    // rather than a guess.
    if (match) return std::optional<UniqueFd>();
    match = &e;
  }
  if (!match) return std::optional<UniqueFd>();
  return open_folder_at(parent, match->name, "the Claude project folder");
}

Result<std::vector<UniqueFd>> list_subfolder_project_folders(const std::string& home, std::string_view working_folder) {
  auto projects = open_claude_projects_folder(home);
  if (!projects) return std::unexpected(std::move(projects.error()));
  std::vector<UniqueFd> out;
  if (!*projects) return out;
  const auto name = claude_project_folder_name(working_folder);
  const auto prefix = prefix_of(name);
  auto entries = list_open_folder((*projects)->get(), "~/.claude/projects");
  if (!entries) return std::unexpected(std::move(entries.error()));
  std::vector<FolderEntry> kept;
  // The name only makes an entry a candidate: "/srv/app/src" and "/srv/app-src" both become
  // "-srv-app-src". The exact name is the working folder's own project and is left out.
  for (auto& e : *entries)
    if (e.is_dir && !e.is_link && starts_with_icase(e.name, prefix) && e.name != name) kept.push_back(std::move(e));
  // Sorting comes before the cut, so the limit drops the folders changed longest ago.
  std::stable_sort(kept.begin(), kept.end(), [](const FolderEntry& a, const FolderEntry& b) { return a.modified > b.modified; });
  if (kept.size() > kMaxSubfolderProjects) kept.resize(kMaxSubfolderProjects);
  for (const auto& e : kept) {
    auto opened = open_folder_at((*projects)->get(), e.name, fmt::format("~/.claude/projects/{}", e.name));
    if (!opened) return std::unexpected(std::move(opened.error()));
    // A folder removed since the listing is skipped; any other open failure ends the whole call.
    if (*opened) out.push_back(std::move(**opened));
  }
  return out;
}

Result<std::optional<std::string>> read_claude_session_file(int project_folder, std::string_view file_name) {
  const std::string name(file_name);
  const int fd = ::openat(project_folder, name.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
  if (fd < 0) {
    if (errno == ENOENT) return std::optional<std::string>();
    return platform::fail_errno(errno, "cannot read {}", name);
  }
  UniqueFd file(fd);
  struct stat st {};
  if (::fstat(fd, &st) != 0) return platform::fail_errno(errno, "cannot read {}", name);
  // The size is checked first so that an oversized file is refused before any of it is read.
  if (static_cast<std::uint64_t>(st.st_size) > kClaudeSessionImportLimit)
    return failf("the Claude session file is {} MB, over the {} MB import limit", static_cast<std::uint64_t>(st.st_size) >> 20,
                 kClaudeSessionImportLimit >> 20);
  std::string bytes;
  char buffer[65536];
  while (bytes.size() <= kClaudeSessionImportLimit) {
    // Asks for at most one byte past the limit. The file may grow after fstat, and that extra byte
    // (100663297 against a limit of 100663296) is what lets the check after the loop notice it
    // without reading on.
    const auto want = std::min<std::uint64_t>(sizeof buffer, kClaudeSessionImportLimit + 1 - bytes.size());
    const auto n = ::read(fd, buffer, want);
    if (n < 0) {
      if (errno == EINTR) continue;
      return platform::fail_errno(errno, "cannot read {}", name);
    }
    if (n == 0) break;
    bytes.append(buffer, static_cast<std::size_t>(n));
  }
  if (bytes.size() > kClaudeSessionImportLimit) return fail("the Claude session file grew over the import limit while it was read");
  return std::optional<std::string>(std::move(bytes));
}

Result<std::optional<std::pair<std::string, std::string>>> find_tui_session_file(const std::string& home, std::string_view working_folder,
                                                                                 std::string_view conversation_id, std::int64_t tui_opened_at_ms,
                                                                                 const std::optional<std::string>& anchor) {
  using Found = std::optional<std::pair<std::string, std::string>>;
  auto folder = open_claude_project_folder(home, working_folder);
  if (!folder) return std::unexpected(std::move(folder.error()));
  if (!*folder) return Found();
  const int fd = (*folder)->get();
  const std::string own_file = std::string(conversation_id) + ".jsonl";
  // Without an anchor there is nothing to recognise a continuation by, so only the conversation's
  // own file is tried.
  if (anchor) {
    auto entries = list_open_folder(fd, "the Claude project folder");
    if (!entries) return std::unexpected(std::move(entries.error()));
    const auto opened = Timestamp::from_unix_ms(std::max<std::int64_t>(tui_opened_at_ms, 0));
    std::vector<FolderEntry> candidates;
    // A file last changed before the terminal UI was opened cannot hold what was continued in it.
    for (auto& e : *entries)
      if (is_session_file(e) && e.name != own_file && e.modified >= opened) candidates.push_back(std::move(e));
    std::stable_sort(candidates.begin(), candidates.end(), [](const FolderEntry& a, const FolderEntry& b) { return a.modified > b.modified; });
    // Each candidate is read whole, up to the import limit, so only the four newest are tried.
    if (candidates.size() > kContinuationCandidates) candidates.resize(kContinuationCandidates);
    Found match;
    std::size_t matches = 0;
    for (const auto& c : candidates) {
      auto bytes = read_claude_session_file(fd, c.name);
      if (!bytes) {
        // An unreadable candidate is only logged, since it may have nothing to do with this
        // conversation. A failure on the conversation's own file below is returned.
        import_log().warn("skipped a Claude session file while looking for the TUI's continuation",
                          {kv("file", c.name), kv("error", bytes.error().to_string())});
        continue;
      }
      if (!*bytes || text::lossy_utf8(**bytes).find(*anchor) == std::string::npos) continue;
      // Counting goes on after the first hit to learn whether it is the only one, but just the
      // first file's bytes are kept. Cutting 6 characters removes ".jsonl", so "abc.jsonl" gives
      // the id "abc".
      if (++matches == 1) match.emplace(c.name.substr(0, c.name.size() - 6), std::move(**bytes));
    }
    // No match or several fall through to the conversation's own file.
    if (matches == 1) return match;
  }
  auto own = read_claude_session_file(fd, own_file);
  if (!own) return std::unexpected(std::move(own.error()));
  if (!*own) return Found();
  return Found(std::in_place, std::string(conversation_id), std::move(**own));
}

// "C:\work\" becomes "C:/work", and "/" becomes empty, which relative_below relies on: with an
// empty parent, "/a" still has its slash at index 0 and gives "a".
std::string normalize_folder_path(std::string_view path) {
  std::string out(path);
  std::replace(out.begin(), out.end(), '\\', '/');
  while (!out.empty() && out.back() == '/') out.pop_back();
  return out;
}

std::optional<std::string> relative_below(std::string_view parent_in, std::string_view child_in) {
  const auto parent = normalize_folder_path(parent_in);
  const auto child = normalize_folder_path(child_in);
  // The slash test keeps siblings out: for parent "/srv/app", the child "/srv/application" has "l"
  // at index 8 and gives none, while "/srv/app/src" gives "src".
  if (child.size() <= parent.size() || !starts_with_icase(child, parent) || child[parent.size()] != '/') return std::nullopt;
  std::string rest = child.substr(parent.size() + 1);
  if (rest.empty()) return std::nullopt;
  std::size_t start = 0;
  while (true) {
    const auto end = rest.find('/', start);
    const auto part = std::string_view(rest).substr(start, end == std::string::npos ? std::string::npos : end - start);
    // A ".." part could lead back out of the parent although the text starts with it, so
    // "a/../../b" is refused as a whole instead of being resolved.
    if (part.empty() || part == "." || part == "..") return std::nullopt;
    if (end == std::string::npos) break;
    start = end + 1;
  }
  return rest;
}

// Same is tested first and ignores ASCII case, slash direction and trailing slashes. Below is
// reported only when the caller allows it; otherwise a session in a subfolder comes back as
// Elsewhere, the default.
FolderMatch match_session_folder(std::string_view agent_folder, std::string_view session_folder, bool allow_below) {
  if (text::iequals_ascii(normalize_folder_path(agent_folder), normalize_folder_path(session_folder))) return {FolderMatchKind::Same, {}};
  if (allow_below && relative_below(agent_folder, session_folder)) return {FolderMatchKind::Below, std::string(session_folder)};
  return {};
}

}  // namespace wendro::daemon::agent
