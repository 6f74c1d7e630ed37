#pragma once
// CPU time of a group of processes, whatever they fork and however they detach (a terminal
// holder's double fork, a tmux server): a cgroup v1 cpuacct group of its own, which every
// process started into it and all its descendants are counted in. None where the machine has no
// cpuacct hierarchy or it is not ours to manage (not root); a benchmark then leaves the figure out.

#include <fcntl.h>
#include <unistd.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <string>

namespace wendro::bench {

class CpuGroup {
 public:
  static std::unique_ptr<CpuGroup> create(const std::string& name) {
    const std::filesystem::path base = "/sys/fs/cgroup/cpuacct";
    std::error_code ec;
    if (!std::filesystem::exists(base / "cpuacct.usage", ec)) return nullptr;
    auto dir = base / (name + "-" + std::to_string(::getpid()));
    std::filesystem::create_directory(dir, ec);
    if (ec || !std::filesystem::exists(dir / "cgroup.procs", ec)) return nullptr;
    return std::unique_ptr<CpuGroup>(new CpuGroup(dir));
  }
  ~CpuGroup() {
    // What is still in the group goes back to the root, so that the group can be removed.
    std::ifstream procs(dir_ / "cgroup.procs");
    for (std::string pid; std::getline(procs, pid);) std::ofstream(dir_.parent_path() / "cgroup.procs") << pid;
    ::rmdir(dir_.c_str());
  }
  // Called in a forked child before its exec (only system calls): joins the group.
  void join_from_child() const {
    const int fd = ::open(procs_path_.c_str(), O_WRONLY | O_CLOEXEC);
    if (fd < 0) return;
    (void)!::write(fd, "0", 1);
    ::close(fd);
  }
  // Nanoseconds of CPU used in the group so far.
  std::uint64_t usage_ns() const {
    std::ifstream in(dir_ / "cpuacct.usage");
    std::uint64_t ns = 0;
    in >> ns;
    return ns;
  }

 private:
  explicit CpuGroup(std::filesystem::path dir) : dir_(std::move(dir)), procs_path_((dir_ / "cgroup.procs").string()) {}
  std::filesystem::path dir_;
  std::string procs_path_;
};

}  // namespace wendro::bench
