#include "util/platform/process/workload.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <optional>
#include <sstream>

#include "util/platform/files/private_files.hpp"
#include "util/platform/process/tree.hpp"
#include "util/platform/unique_fd.hpp"
#include "util/platform/process/workload_containment.hpp"

namespace wendro::platform {
namespace fs = std::filesystem;

namespace {

bool write_text(const fs::path& file, std::string_view text) {
  UniqueFd fd(::open(file.c_str(), O_WRONLY | O_CLOEXEC));
  return fd && ::write(fd.get(), text.data(), text.size()) == static_cast<ssize_t>(text.size());
}

// The cgroup v2 folder this process belongs to, when cgroup v2 is mounted.
std::optional<fs::path> own_cgroup_dir() {
  auto mounts = read_file("/proc/self/mounts");
  auto groups = read_file("/proc/self/cgroup");
  if (!mounts || !groups) return std::nullopt;
  std::optional<fs::path> mount;
  std::istringstream m(*mounts);
  for (std::string dev, dir, type, rest; m >> dev >> dir >> type && std::getline(m, rest);) {
    if (type == "cgroup2") {
      mount = dir;
      break;
    }
  }
  if (!mount) return std::nullopt;
  std::istringstream g(*groups);
  for (std::string line; std::getline(g, line);) {
    if (line.starts_with("0::")) return *mount / fs::path(line.substr(3)).relative_path();
  }
  return std::nullopt;
}

bool has_cpu_controller(const fs::path& dir) {
  auto text = read_file(dir / "cgroup.controllers");
  if (!text) return false;
  std::istringstream in(*text);
  for (std::string c; in >> c;) {
    if (c == "cpu") return true;
  }
  return false;
}

// This process's cgroup v2 folder when it offers the cpu controller, found once: every
// containment pass asks, and the answer stays for the life of the process.
const std::optional<fs::path>& managed_cgroup_base() {
  static const std::optional<fs::path> base = []() -> std::optional<fs::path> {
    auto dir = own_cgroup_dir();
    if (!dir || !has_cpu_controller(*dir)) return std::nullopt;
    return dir;
  }();
  return base;
}

}  // namespace

void find_workload_groups() { (void)managed_cgroup_base(); }

std::string workload_label(std::string_view text) {
  std::string out;
  size_t chars = 0;
  for (size_t i = 0; i < text.size() && chars < 64; ++i) {
    unsigned char c = static_cast<unsigned char>(text[i]);
    if ((c & 0xC0) == 0x80) continue;  // continuation byte of a character already counted
    ++chars;
    if (c >= 'A' && c <= 'Z') {
      out += static_cast<char>(c + 32);
    } else if ((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' || c == '-') {
      out += static_cast<char>(c);
    } else {
      out += '-';
    }
  }
  std::string squeezed;
  for (char c : out) {
    if (c == '-' && !squeezed.empty() && squeezed.back() == '-') continue;
    squeezed += c;
  }
  auto b = squeezed.find_first_not_of('-');
  if (b == std::string::npos) return "shared";
  return squeezed.substr(b, squeezed.find_last_not_of('-') - b + 1);
}

namespace {

// The label's group with kWorkloadCpuWeight, made when it is missing; none where this process
// may not manage workload groups.
std::optional<fs::path> workload_group(std::string_view label) {
  const auto& base = managed_cgroup_base();
  if (!base) return std::nullopt;
  fs::path group = *base / ("wendro-workload-" + workload_label(label));
  std::error_code ec;
  if (!fs::exists(group / "cpu.weight", ec)) {
    // Best effort: fails when our own group holds processes and is not the root.
    write_text(*base / "cgroup.subtree_control", "+cpu");
    bool created = ::mkdir(group.c_str(), 0755) == 0;
    if (!created && errno != EEXIST) return std::nullopt;
    if (!fs::exists(group / "cpu.weight", ec)) {
      if (created) ::rmdir(group.c_str());
      return std::nullopt;
    }
  }
  if (!write_text(group / "cpu.weight", std::to_string(kWorkloadCpuWeight))) return std::nullopt;
  return group;
}

}  // namespace

bool assign_to_workload_cgroup(std::string_view label, pid_t pid) {
  if (pid <= 0) return false;
  auto group = workload_group(label);
  return group && write_text(*group / "cgroup.procs", std::to_string(pid));
}

UniqueFd open_workload_group(std::string_view label) {
  auto group = workload_group(label);
  if (!group) return UniqueFd();
  return UniqueFd(::open((*group / "cgroup.procs").c_str(), O_WRONLY | O_CLOEXEC));
}

std::size_t contain_process_tree(std::string_view label, pid_t pid) {
  if (pid <= 0) return 0;
  auto tree = process_tree(pid);
  if (!tree) return 0;
  for (const auto& p : *tree) contain_workload_process(label, p.pid);
  return tree->size();
}

}  // namespace wendro::platform
