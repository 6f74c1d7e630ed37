#pragma once
// Memory of other processes, for the benchmarks that set ours beside outside programs.

#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

#include <fmt/format.h>

#include "util/platform/process/tree.hpp"

namespace wendro::bench {

// A process's PSS and its anonymous part, in KiB (what it alone holds: heap, stacks, relocated
// data; the rest is file pages shared with every process mapping the same files).
struct Pss {
  double total = 0, anon = 0;
  void add(const Pss& o) {
    total += o.total;
    anon += o.anon;
  }
};

inline Pss pss_kib(pid_t pid) {
  std::ifstream in(fmt::format("/proc/{}/smaps_rollup", pid));
  Pss p;
  for (std::string line; std::getline(in, line);) {
    if (line.rfind("Pss:", 0) == 0) p.total = std::stod(line.substr(4));
    if (line.rfind("Pss_Anon:", 0) == 0) p.anon = std::stod(line.substr(9));
  }
  return p;
}

// The dtach master serving `socket` (it detaches itself, so it is found by its arguments).
inline pid_t find_dtach_master(const std::filesystem::path& socket) {
  for (int i = 0; i < 200; ++i) {
    if (auto all = wendro::platform::list_processes())
      for (auto& p : *all) {
        auto args = wendro::platform::read_cmdline(p.pid);
        if (args.size() > 2 && args[0].ends_with("dtach") && args[1] == "-n" && args[2] == socket.string()) return p.pid;
      }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return 0;
}

}  // namespace wendro::bench
