/*
 * Finds and reads the session files Claude Code keeps for a working folder under
 * ~/.claude/projects. The working folder's path is turned into a project folder name, that folder
 * is opened step by step from the home folder, and files in it are read whole up to a size limit.
 * Given an anchor text, the search prefers another recent session that contains it and falls back
 * to the conversation's own file. Missing folders and files give empty results, while other
 * failures are mostly errors. The path functions at the end work on text alone and never touch the
 * disk.
 */
#include "daemon/agent/claude_sessions.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "daemon/core/logging.hpp"
#include "util/text/ascii.hpp"

namespace wendro::daemon::agent {

namespace {

using platform::DirEntry;
using platform::Links;
using platform::ScopedDir;

constexpr std::size_t kLongNameBytes = 200;
constexpr std::size_t kSubfolderLimit = 200;
// Bounds the cost of an anchor search, since each candidate is read whole into memory.
constexpr std::size_t kContinuationCandidates = 4;

const Log& sessions_log() {
  static const Log l("wendro_daemon::server::agent_tui_import");
  return l;
}

// Drops what is below a millisecond: 12 s and 345,678,901 ns give 12345.
std::int64_t mtime_ms(const struct stat& st) {
  return static_cast<std::int64_t>(st.st_mtim.tv_sec) * 1000 + st.st_mtim.tv_nsec / 1'000'000;
}

// A session file: "*.jsonl", neither a folder nor a link.
bool is_session_file(const DirEntry& e) { return e.type == DirEntry::Type::file && e.name.ends_with(".jsonl"); }

// The prefix of a long project folder name, and of the folders of its subfolders.
std::string name_prefix(const std::string& name) { return name.substr(0, std::min(name.size(), kLongNameBytes)) + "-"; }

// Judges by the first byte alone: 0xF0 >> 3 is 0x1E, so 4. A stray continuation byte or an invalid
// lead counts as 1, so the caller always moves forward.
std::size_t utf8_length(unsigned char lead) {
  if (lead < 0x80) return 1;
  if ((lead >> 5) == 0x6) return 2;
  if ((lead >> 4) == 0xE) return 3;
  if ((lead >> 3) == 0x1E) return 4;
  return 1;
}

}  // namespace

// Keeps ASCII letters and digits and turns the rest into dashes: "/srv/my_app v2" becomes
// "-srv-my-app-v2". The mapping can't be reversed, as "/srv/a/b" and "/srv/a-b" both give
// "-srv-a-b".
std::string claude_project_folder_name(std::string_view folder) {
  std::string out;
  for (std::size_t i = 0; i < folder.size();) {
    const auto c = static_cast<unsigned char>(folder[i]);
    // The minimum keeps a character cut off at the end of the text from running past it.
    const std::size_t n = std::min(utf8_length(c), folder.size() - i);
    if (n == 1 && ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'))) out += static_cast<char>(c);
    else out += n == 4 ? "--" : "-";  // a character beyond U+FFFF is two UTF-16 units
    i += n;
  }
  return out;
}

Result<std::optional<ScopedDir>> open_claude_projects_folder(const std::filesystem::path& home) {
  std::error_code ec;
  // This overload reports through ec instead of throwing, so a home folder that can't be examined
  // is treated as a missing one.
  if (!std::filesystem::exists(home, ec)) return std::optional<ScopedDir>{};
  auto root = ScopedDir::open_root(home);
  if (!root) return failf("cannot open {}", home.string());
  auto claude = root->open_subdir(".claude");
  if (!claude) {
    if (claude.error().code == ENOENT) return std::optional<ScopedDir>{};
    return std::unexpected(claude.error().to_error().context("cannot open ~/.claude"));
  }
  auto projects = claude->open_subdir("projects");
  if (!projects) {
    if (projects.error().code == ENOENT) return std::optional<ScopedDir>{};
    return std::unexpected(projects.error().to_error().context("cannot open ~/.claude/projects"));
  }
  return std::optional<ScopedDir>(std::move(*projects));
}

Result<std::optional<ScopedDir>> open_claude_project_folder(const std::filesystem::path& home, std::string_view working_folder) {
  auto projects = open_claude_projects_folder(home);
  // Passes on both a failure and an absent projects folder unchanged.
  if (!projects || !*projects) return projects;
  const auto name = claude_project_folder_name(working_folder);
  auto folder = (*projects)->open_subdir(name, Links::none);
  if (folder) return std::optional<ScopedDir>(std::move(*folder));
  // A name over the file system's limit cannot exist as it is: Claude Code shortened it.
  if (folder.error().code != ENOENT && folder.error().code != ENAMETOOLONG)
    return std::unexpected(folder.error().to_error().context("cannot open the Claude project folder"));
  // A name of up to 200 bytes is looked for only as it is, so its absence is final.
  if (name.size() <= kLongNameBytes) return std::optional<ScopedDir>{};
  // Claude Code shortens long names: the one folder that begins with the first 200 bytes.
  auto entries = (*projects)->list("");
  if (!entries) return std::unexpected(entries.error().to_error().context("cannot list ~/.claude/projects"));
  const auto prefix = name_prefix(name);
  std::optional<std::string> only;
  for (const auto& e : *entries) {
    if (!e.name.starts_with(prefix)) continue;
    // Long paths that share their first 200 bytes share this prefix too. With two matches nothing
    // tells which is right, so none is returned.
    if (only) return std::optional<ScopedDir>{};
    only = e.name;
  }
  if (!only) return std::optional<ScopedDir>{};
  auto found = (*projects)->open_subdir(*only, Links::none);
  if (!found) return std::unexpected(found.error().to_error().context("cannot open the Claude project folder"));
  return std::optional<ScopedDir>(std::move(*found));
}

Result<std::vector<ScopedDir>> list_subfolder_project_folders(const std::filesystem::path& home, std::string_view working_folder) {
  auto projects = open_claude_projects_folder(home);
  if (!projects) return std::unexpected(std::move(projects.error()));
  std::vector<ScopedDir> out;
  if (!*projects) return out;
  const auto name = claude_project_folder_name(working_folder);
  // For "-srv-app" the prefix "-srv-app-" matches "-srv-app-web" from "/srv/app/web", but equally
  // the folder of a sibling "/srv/app-2". The results are therefore possible subfolders, not
  // proven ones.
  const auto prefix = name_prefix(name);
  auto entries = (*projects)->list("");
  if (!entries) return std::unexpected(entries.error().to_error().context("cannot list ~/.claude/projects"));
  struct Candidate {
    std::string name;
    std::int64_t modified = 0;
  };
  std::vector<Candidate> candidates;
  for (const auto& e : *entries) {
    if (e.type != DirEntry::Type::dir || e.name == name) continue;
    if (e.name.size() < prefix.size() || !text::iequals_ascii(std::string_view(e.name).substr(0, prefix.size()), prefix)) continue;
    auto st = (*projects)->stat(e.name, Links::none);
    // A folder whose stat fails gets time 0, so it sorts behind the dated ones and is among the
    // first dropped when the list is cut.
    candidates.push_back({e.name, st ? mtime_ms(*st) : 0});
  }
  std::stable_sort(candidates.begin(), candidates.end(), [](const auto& a, const auto& b) { return a.modified > b.modified; });
  if (candidates.size() > kSubfolderLimit) candidates.resize(kSubfolderLimit);
  for (const auto& c : candidates) {
    auto folder = (*projects)->open_subdir(c.name, Links::none);
    // One folder that can't be opened fails the whole call, even if it vanished after the listing.
    if (!folder) return failf("cannot open ~/.claude/projects/{}", c.name);
    out.push_back(std::move(*folder));
  }
  return out;
}

Result<std::optional<std::string>> read_claude_session_file(const ScopedDir& project, std::string_view file_name) {
  auto fd = project.open(file_name, O_RDONLY | O_NOFOLLOW, 0, Links::none);
  if (!fd) {
    if (fd.error().code == ENOENT) return std::optional<std::string>{};
    return failf("cannot read {}", file_name);
  }
  struct stat st{};
  // Checks the open descriptor rather than the path, so the type and size belong to the very file
  // that is read.
  if (::fstat(fd->get(), &st) != 0 || !S_ISREG(st.st_mode)) return failf("cannot read {}", file_name);
  const auto size = static_cast<std::uint64_t>(st.st_size);
  constexpr std::uint64_t kMiB = 1024 * 1024;
  if (size > kClaudeSessionFileLimit)
    return failf("the Claude session file is {} MB, over the {} MB import limit", size / kMiB, kClaudeSessionFileLimit / kMiB);
  std::string bytes;
  bytes.reserve(static_cast<std::size_t>(size));
  char buffer[65536];
  for (;;) {
    // Allows one byte more than the limit in total. Reaching that extra byte is how a file that
    // grew after the size check is told from one that ends exactly at the limit.
    const auto want = std::min<std::uint64_t>(sizeof buffer, kClaudeSessionFileLimit + 1 - bytes.size());
    if (want == 0) break;
    const auto got = ::read(fd->get(), buffer, static_cast<std::size_t>(want));
    if (got < 0) {
      // A signal interrupted the read before it delivered data, so the same read is tried again.
      if (errno == EINTR) continue;
      return failf("cannot read {}", file_name);
    }
    if (got == 0) break;
    bytes.append(buffer, static_cast<std::size_t>(got));
  }
  if (bytes.size() > kClaudeSessionFileLimit) return fail("the Claude session file grew over the import limit while it was read");
  return std::optional<std::string>(std::move(bytes));
}

Result<std::optional<ClaudeSessionFile>> find_tui_session_file(const std::filesystem::path& home, std::string_view working_folder,
                                                               std::string_view conversation_id, std::int64_t opened_at_ms,
                                                               const std::optional<std::string>& anchor) {
  auto project = open_claude_project_folder(home, working_folder);
  if (!project) return std::unexpected(std::move(project.error()));
  if (!*project) return std::optional<ClaudeSessionFile>{};
  const std::string own = std::string(conversation_id) + ".jsonl";
  if (anchor) {
    auto entries = (*project)->list("");
    if (!entries) return std::unexpected(entries.error().to_error().context("cannot list the Claude project folder"));
    struct Candidate {
      std::string name;
      std::int64_t modified = 0;
    };
    std::vector<Candidate> candidates;
    // A negative opening time counts as 0. Files last changed before this moment can't be a
    // continuation of the session and are passed over.
    const std::int64_t since = std::max<std::int64_t>(opened_at_ms, 0);
    for (const auto& e : *entries) {
      if (!is_session_file(e) || e.name == own) continue;
      auto st = (*project)->stat(e.name, Links::none);
      if (!st || mtime_ms(*st) < since) continue;
      candidates.push_back({e.name, mtime_ms(*st)});
    }
    std::stable_sort(candidates.begin(), candidates.end(), [](const auto& a, const auto& b) { return a.modified > b.modified; });
    // The cut comes before any file is read, so an anchor in the fifth newest file is not found.
    if (candidates.size() > kContinuationCandidates) candidates.resize(kContinuationCandidates);
    std::vector<ClaudeSessionFile> matches;
    for (auto& c : candidates) {
      auto bytes = read_claude_session_file(**project, c.name);
      if (!bytes) {
        // An unreadable candidate doesn't end the search, because the conversation's own file can
        // still answer. A failure to read that one, further down, is returned as an error.
        sessions_log().warn("skipped a Claude session file while looking for the TUI's continuation",
                            {kv("file", c.name), kv("error", bytes.error().to_string())});
        continue;
      }
      // The anchor is ASCII: a byte search finds it whatever else the file holds.
      if (!*bytes || (*bytes)->find(*anchor) == std::string::npos) continue;
      // The 6 is the length of ".jsonl", which is_session_file has made sure of: "ab12.jsonl"
      // gives the id "ab12".
      matches.push_back({c.name.substr(0, c.name.size() - 6), std::move(**bytes)});
    }
    // Only a single match is trusted to be the continuation. With none or several, the own file is
    // used.
    if (matches.size() == 1) return std::optional<ClaudeSessionFile>(std::move(matches.front()));
  }
  auto bytes = read_claude_session_file(**project, own);
  if (!bytes) return std::unexpected(std::move(bytes.error()));
  if (!*bytes) return std::optional<ClaudeSessionFile>{};
  return std::optional<ClaudeSessionFile>(ClaudeSessionFile{std::string(conversation_id), std::move(**bytes)});
}

// "C:\work\" becomes "C:/work". The root "/" becomes empty, which relative_below relies on: below
// it, "/srv" still has its slash right after the empty parent and gives "srv".
std::string normalize_folder_path(std::string_view path) {
  std::string out(path);
  std::replace(out.begin(), out.end(), '\\', '/');
  while (!out.empty() && out.back() == '/') out.pop_back();
  return out;
}

// Returns the part of the child path under the parent: "/srv/app" and "/srv/app/web/ui" give
// "web/ui". "/srv/app2" is refused, as the character after the parent is "2" and not a slash.
std::optional<std::string> relative_below(std::string_view parent_in, std::string_view child_in) {
  const auto parent = normalize_folder_path(parent_in);
  const auto child = normalize_folder_path(child_in);
  // Also keeps the index child[parent.size()] below in range.
  if (child.size() <= parent.size()) return std::nullopt;
  if (!text::iequals_ascii(std::string_view(child).substr(0, parent.size()), parent) || child[parent.size()] != '/')
    return std::nullopt;
  const std::string rest = child.substr(parent.size() + 1);
  if (rest.empty()) return std::nullopt;
  std::size_t start = 0;
  for (;;) {
    const auto slash = rest.find('/', start);
    const std::string_view part = std::string_view(rest).substr(start, slash == std::string::npos ? std::string::npos : slash - start);
    // Paths are not resolved, so "/srv/app/../x" would pass the prefix test though it lies outside
    // the parent. Any dot or empty part therefore rejects the path.
    if (part.empty() || part == "." || part == "..") return std::nullopt;
    if (slash == std::string::npos) break;
    start = slash + 1;
  }
  return rest;
}

// Equality is tested first and ignores ASCII case, slash direction and trailing slashes, so
// "/Srv/App/" and "/srv/app" are Same. For Below the session folder is returned as it was given,
// not normalized.
FolderMatch match_session_folder(std::string_view agent_folder, std::string_view session_folder, bool allow_below) {
  if (text::iequals_ascii(normalize_folder_path(agent_folder), normalize_folder_path(session_folder)))
    return {FolderMatchKind::Same, {}};
  if (allow_below && relative_below(agent_folder, session_folder))
    return {FolderMatchKind::Below, std::string(session_folder)};
  return {FolderMatchKind::Elsewhere, {}};
}

}  // namespace wendro::daemon::agent
