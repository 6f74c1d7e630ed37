/*
 * Turns program names into paths of executable files. Outside programs are looked up on
 * search_path, whose answer depends on running_privileged; the system's own programs are looked up
 * in folders worked out from the running executable, then in the install folders. Both ways test
 * each path with is_executable_file and stop at the first match, so the order of the folders
 * decides which program runs. Results are not kept: each call looks at the file system again.
 */
#include "util/platform/programs/lookup.hpp"

#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <system_error>

namespace wendro::platform {
namespace fs = std::filesystem;

bool running_privileged() {
  // Effective ids that differ from the real ones are the sign of a set-id start.
  return ::geteuid() == 0 || ::geteuid() != ::getuid() || ::getegid() != ::getgid();
}

Result<fs::path> self_exe() {
  std::error_code ec;
  fs::path p = fs::read_symlink("/proc/self/exe", ec);
  if (ec) return failf("reading /proc/self/exe: {}", ec.message());
  std::string s = p.string();
  constexpr std::string_view kDeleted = " (deleted)";
  if (s.ends_with(kDeleted)) s.resize(s.size() - kDeleted.size());
  return fs::path(s);
}

bool is_executable_file(const fs::path& p) {
  struct stat st {};
  // Folders carry execute bits too, so the check for a regular file is needed before the one for
  // permission.
  if (::stat(p.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return false;
  // AT_EACCESS asks for the effective ids; without it the real ones would be checked, which differ
  // in a set-id process.
  return ::faccessat(AT_FDCWD, p.c_str(), X_OK, AT_EACCESS) == 0;
}

std::optional<fs::path> find_in_path_list(std::string_view name, std::string_view path_list) {
  if (name.empty() || name.find('/') != std::string_view::npos || name == "." || name == "..") return std::nullopt;
  while (true) {
    auto colon = path_list.find(':');
    // Without a further colon this takes the whole rest, so the last entry is still tried before
    // the loop ends. The list "/a::bin:/b" tries /a and /b and skips the empty entry and "bin".
    std::string_view dir = path_list.substr(0, colon);
    if (!dir.empty() && dir.front() == '/') {
      fs::path candidate = fs::path(dir) / name;
      if (is_executable_file(candidate)) return candidate;
    }
    if (colon == std::string_view::npos) break;
    path_list.remove_prefix(colon + 1);
  }
  return std::nullopt;
}

std::string search_path() {
  if (running_privileged()) return std::string(kSystemPath);
  const char* path = ::getenv("PATH");
  return path ? path : "";
}

std::optional<fs::path> find_on_path(std::string_view name, std::span<const fs::path> candidates) {
  for (const auto& c : candidates) {
    if (is_executable_file(c)) return c;
  }
  // A name with a slash is a path already; a relative one is taken from the current working
  // folder.
  if (name.find('/') != std::string_view::npos) {
    if (is_executable_file(fs::path(name))) return fs::path(name);
    return std::nullopt;
  }
  return find_in_path_list(name, search_path());
}

std::optional<fs::path> find_own_program(std::string_view name, std::span<const fs::path> folders) {
  for (const auto& folder : folders) {
    fs::path candidate = folder / name;
    if (is_executable_file(candidate)) return candidate;
  }
  return std::nullopt;
}

namespace {

// The folder of a build tree that builds each program, by program name.
std::optional<std::string_view> build_folder_of(std::string_view name) {
  if (name == "wendro" || name == "zaph") return "client";
  if (name == "wendro-runas") return "runas";
  if (name == "wendrod" || name == "wendro-pty-hold") return "daemon";
  return std::nullopt;
}

bool is_build_tree_program_folder(const fs::path& folder) {
  const auto leaf = folder.filename().string();
  // The build's own test programs find the programs they drive the same way.
  if (leaf != "client" && leaf != "runas" && leaf != "daemon" && leaf != "tests") return false;
  std::error_code ec;
  // The error_code form makes a folder that cannot be read count as no build tree instead of
  // throwing.
  return fs::is_regular_file(folder.parent_path() / "CMakeCache.txt", ec);
}

}  // namespace

std::vector<fs::path> own_program_folders(const fs::path& exe, std::string_view name) {
  std::vector<fs::path> folders;
  if (exe.has_parent_path()) {
    const fs::path here = exe.parent_path();
    folders.push_back(here);
    // For /b/tests/t looking for "wendrod" the list starts /b/tests, /b/daemon. When the
    // executable already sits in the folder that builds the program, that folder is not added
    // twice.
    if (auto built = build_folder_of(name); built && is_build_tree_program_folder(here) && here.filename() != *built)
      folders.push_back(here.parent_path() / *built);
  }
  for (auto f : kInstallFolders) folders.emplace_back(f);
  return folders;
}

std::optional<fs::path> find_own_program(std::string_view name) {
  auto exe = self_exe();
  // If the running executable cannot be read, the empty path has no parent and only the install
  // folders are searched.
  return find_own_program(name, own_program_folders(exe ? *exe : fs::path(), name));
}

std::optional<fs::path> find_cli_exe() {
  // The first name goes through all folders before the second is tried, so a "wendro" in /usr/bin
  // wins over a "zaph" beside the executable.
  for (std::string_view name : {"wendro", "zaph"})
    if (auto found = find_own_program(name)) return found;
  return std::nullopt;
}

Result<fs::path> require_cli_exe() {
  if (auto found = find_cli_exe()) return *found;
  auto exe = self_exe();
  std::string looked;
  // Listing the folders for "wendro" covers "zaph" as well, since build_folder_of gives both the
  // same folder.
  for (const auto& folder : own_program_folders(exe ? *exe : fs::path(), "wendro")) {
    if (!looked.empty()) looked += ", ";
    looked += folder.string();
  }
  return failf("the wendro command-line client was not found (looked in {})", looked);
}

Result<void> check_program_form(std::string_view configured) {
  if (configured.empty()) return fail("no program configured");
  // "/opt/x" and "x" pass; "./x" and "tools/x" are refused.
  if (configured.front() != '/' && configured.find('/') != std::string_view::npos) {
    return failf("program {} must be an absolute path or a bare name", configured);
  }
  return {};
}

Result<fs::path> resolve_program(std::string_view configured) {
  if (auto form = check_program_form(configured); !form) return std::unexpected(form.error());
  // The form check has ruled out an empty text, so front() is valid here, and whatever does not
  // start with '/' is a bare name.
  if (configured.front() == '/') {
    if (!is_executable_file(fs::path(configured))) return failf("{} is not an executable file", configured);
    return fs::path(configured);
  }
  if (auto found = find_in_path_list(configured, search_path())) return *found;
  return failf("program {} not found on {}", configured, running_privileged() ? "the system PATH" : "PATH");
}

}  // namespace wendro::platform
