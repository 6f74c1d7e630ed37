#pragma once
// The coding tools' transcript folders below an account's home folder, handed on as open
// folder descriptors: everything below the home is opened relative to the handle above it, and
// folder links are never followed.

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "util/error.hpp"
#include "util/platform/unique_fd.hpp"
#include "util/timestamp.hpp"

namespace wendro::daemon::usage {

struct NamedFolder {
  std::string name;
  platform::UniqueFd fd;
};

struct CodexDayFolder {
  CalendarDate date;
  platform::UniqueFd fd;
};

// The canonical home folder, opened. Errors: "cannot resolve home folder {}", "{} is not an
// absolute path", "cannot open home folder {}".
Result<platform::UniqueFd> open_home_dir(const std::filesystem::path& home);

// The real sub-folders of a folder (links left out), in the order the file system lists them.
std::vector<NamedFolder> list_subfolders(int dir_fd);
// The entries of a folder whose names end in ".jsonl".
std::vector<std::string> list_jsonl_files(int dir_fd);

// Both at once, from one walk of the folder: its ".jsonl" files and its real sub-folders.
struct FolderEntries {
  std::vector<std::string> jsonl_files;
  std::vector<NamedFolder> subfolders;
};
FolderEntries list_folder(int dir_fd);

// The sub-folders of ".claude/projects"; none when it cannot be opened.
std::vector<NamedFolder> list_claude_project_dirs(int home_fd);
// ".codex/sessions/YYYY/MM/DD" folders whose date lies within the bounds, both inclusive.
std::vector<CodexDayFolder> list_codex_day_dirs(int home_fd, std::optional<CalendarDate> first,
                                                std::optional<CalendarDate> last);

}  // namespace wendro::daemon::usage
