#pragma once
// Finding programs to run.
//
// A privileged daemon (root, or set-id) never searches the PATH it was started with: whoever
// started it could point that at their own programs. It searches the fixed system PATH instead,
// and finds its own programs next to its executable or in the fixed install folders. An
// unprivileged process searches its PATH. Relative PATH entries (and empty ones, which mean the
// current folder) are skipped in every case.

#include <filesystem>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "util/error.hpp"

namespace wendro::platform {

inline constexpr std::string_view kSystemPath = "/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin";

// Folders that installs of this system put their programs in, searched after the folder of the
// running executable.
inline constexpr std::string_view kInstallFolders[] = {"/opt/wendro/bin", "/usr/local/bin", "/usr/bin"};

// True when running as root or with set-user/group-id rights.
bool running_privileged();

// The running executable (from /proc/self/exe, without the " (deleted)" mark left by an update
// that replaced the file).
Result<std::filesystem::path> self_exe();

// True for a regular file (a link to one counts) that the effective user may execute.
bool is_executable_file(const std::filesystem::path& p);

// The first folder of a colon-separated list holding an executable `name`.
std::optional<std::filesystem::path> find_in_path_list(std::string_view name, std::string_view path_list);

// The search list this process may use: $PATH when unprivileged, else the fixed system PATH.
std::string search_path();

// The first of `candidates` that is an executable file, else `name` looked up on search_path().
// A name holding a '/' is not searched: it is returned when it is an executable file.
std::optional<std::filesystem::path> find_on_path(std::string_view name,
                                                  std::span<const std::filesystem::path> candidates = {});

// The folders a program of this system ("wendro", "wendro-runas") is looked for in, in order:
// the folder of the executable `exe`; in a build tree (the executable's folder is one of the
// tree's program folders, its tests' folder included, and the tree's root holds CMakeCache.txt)
// the folder that builds `name`
// ("build/x/daemon/wendrod" finds "build/x/client/wendro"); then kInstallFolders.
std::vector<std::filesystem::path> own_program_folders(const std::filesystem::path& exe, std::string_view name);

// A program of this system: the first executable `name` in own_program_folders of the running
// executable. `folders` replaces that list when given.
std::optional<std::filesystem::path> find_own_program(std::string_view name);
std::optional<std::filesystem::path> find_own_program(std::string_view name,
                                                      std::span<const std::filesystem::path> folders);
// The command-line client ("wendro", else the former name "zaph").
std::optional<std::filesystem::path> find_cli_exe();
// find_cli_exe, else an error naming the folders looked in.
Result<std::filesystem::path> require_cli_exe();

// A configured program: an absolute path is used as it is (and must be executable), a bare name
// is looked up with find_on_path; a relative path with a '/' is refused, since what it names
// would depend on the working folder.
Result<std::filesystem::path> resolve_program(std::string_view configured);
// The form check of resolve_program alone (no file is looked at): an absolute path or a bare name.
Result<void> check_program_form(std::string_view configured);

}  // namespace wendro::platform
