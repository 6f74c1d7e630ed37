/*
 * Finds transcript folders and .jsonl files under a home folder, working from open descriptors
 * instead of paths. The home is resolved and opened once; each deeper level is opened by a single
 * name relative to its parent's descriptor. The listing functions share one directory walk and
 * differ in which entries they keep. Failing to open the home is an error, while a deeper folder
 * that cannot be opened is left out of the result.
 */
#include "daemon/usage/home_folders.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>
#include <climits>
#include <cstdlib>

#include "util/platform/sys_error.hpp"
#include "util/text/unicode.hpp"

namespace wendro::daemon::usage {

namespace {

// O_NOFOLLOW guards just the last path component, so callers pass one name per call. A link or a
// missing folder yields an empty descriptor, which callers test.
platform::UniqueFd open_folder_at(int dir_fd, const char* name) {
  return platform::UniqueFd(::openat(dir_fd, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
}

// Each entry's name and whether it is a real folder (false for links and other files).
template <class Visit>
void walk_entries(int dir_fd, Visit visit) {
  // Opening "." anew gives this walk its own read position; a dup() would share the position with
  // dir_fd, and a second walk of the same handle would find nothing left.
  const int dup = ::openat(dir_fd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dup < 0) return;
  DIR* dir = ::fdopendir(dup);
  // Once fdopendir succeeds, closedir also closes the descriptor; only on failure must it be
  // closed by hand.
  if (!dir) {
    ::close(dup);
    return;
  }
  while (const dirent* e = ::readdir(dir)) {
    const std::string_view name = e->d_name;
    // Names that are not text never become state keys or sessions.
    if (name == "." || name == ".." || !text::is_valid_utf8(name)) continue;
    unsigned char type = e->d_type;
    // Some file systems leave the type unset, so it is looked up without following links. Whatever
    // is neither folder nor regular file is passed on as DT_LNK, which callers treat simply as
    // "not a folder".
    if (type == DT_UNKNOWN) {
      struct stat st {};
      if (::fstatat(dir_fd, e->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
      type = S_ISDIR(st.st_mode) ? DT_DIR : S_ISREG(st.st_mode) ? DT_REG : DT_LNK;
    }
    visit(name, type);
  }
  ::closedir(dir);
}

// At most four digits are accepted, so the value stays within 9999 and cannot overflow; signs and
// spaces are refused.
std::optional<int> number_of(const std::string& text) {
  if (text.empty() || text.size() > 4) return std::nullopt;
  int n = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    n = n * 10 + (c - '0');
  }
  return n;
}

}  // namespace

Result<platform::UniqueFd> open_home_dir(const std::filesystem::path& home) {
  char resolved[PATH_MAX];
  // Links in the home path itself are followed here, since the no-link rule applies only below the
  // home.
  if (!::realpath(home.c_str(), resolved))
    return platform::fail_errno(errno, "cannot resolve home folder {}", home.string());
  const std::filesystem::path canonical(resolved);
  if (!canonical.is_absolute()) return failf("{} is not an absolute path", canonical.string());
  platform::UniqueFd fd(::open(resolved, O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!fd) return platform::fail_errno(errno, "cannot open home folder {}", canonical.string());
  return fd;
}

std::vector<NamedFolder> list_subfolders(int dir_fd) {
  std::vector<NamedFolder> out;
  walk_entries(dir_fd, [&](std::string_view name, unsigned char type) {
    if (type != DT_DIR) return;
    std::string n(name);
    // A folder that vanished or became unreadable since it was listed is skipped.
    if (auto fd = open_folder_at(dir_fd, n.c_str())) out.push_back(NamedFolder{std::move(n), std::move(fd)});
  });
  return out;
}

std::vector<std::string> list_jsonl_files(int dir_fd) {
  std::vector<std::string> out;
  walk_entries(dir_fd, [&](std::string_view name, unsigned char type) {
    // The choice is by name alone: a link ending in .jsonl is listed too.
    if (type != DT_DIR && name.ends_with(".jsonl")) out.emplace_back(name);
  });
  return out;
}

FolderEntries list_folder(int dir_fd) {
  FolderEntries out;
  walk_entries(dir_fd, [&](std::string_view name, unsigned char type) {
    if (type == DT_DIR) {
      std::string n(name);
      if (auto fd = open_folder_at(dir_fd, n.c_str())) out.subfolders.push_back(NamedFolder{std::move(n), std::move(fd)});
    } else if (name.ends_with(".jsonl")) {
      out.jsonl_files.emplace_back(name);
    }
  });
  return out;
}

std::vector<NamedFolder> list_claude_project_dirs(int home_fd) {
  platform::UniqueFd claude = open_folder_at(home_fd, ".claude");
  if (!claude) return {};
  platform::UniqueFd projects = open_folder_at(claude.get(), "projects");
  if (!projects) return {};
  return list_subfolders(projects.get());
}

std::vector<CodexDayFolder> list_codex_day_dirs(int home_fd, std::optional<CalendarDate> first,
                                                std::optional<CalendarDate> last) {
  std::vector<CodexDayFolder> out;
  platform::UniqueFd codex = open_folder_at(home_fd, ".codex");
  if (!codex) return out;
  platform::UniqueFd sessions = open_folder_at(codex.get(), "sessions");
  if (!sessions) return out;
  for (auto& year : list_subfolders(sessions.get()))
    for (auto& month : list_subfolders(year.fd.get()))
      for (auto& day : list_subfolders(month.fd.get())) {
        // The numbers serve as a digits-only check; the date comes from the names, so 2025/03/07
        // is parsed as "2025-03-07". Stray folders such as "tmp" are passed over.
        auto y = number_of(year.name), m = number_of(month.name), d = number_of(day.name);
        if (!y || !m || !d || year.name.size() != 4) continue;
        auto date = CalendarDate::parse(year.name + "-" + month.name + "-" + day.name);
        if (!date) continue;
        if ((first && *date < *first) || (last && *date > *last)) continue;
        // The day's descriptor moves into the result, while the year and month descriptors close
        // as the loops advance.
        out.push_back(CodexDayFolder{*date, std::move(day.fd)});
      }
  return out;
}

}  // namespace wendro::daemon::usage
