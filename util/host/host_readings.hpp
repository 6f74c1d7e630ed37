#pragma once
// Readings of the machine for the host metrics: processor times, memory and swap, network
// counters and disks, from the Linux /proc texts (parsed by functions that take the text, so
// fixtures can be read) and statvfs. A figure that cannot be read is 0.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace wendro::host {

struct CpuTimes {
  std::uint64_t busy = 0;
  std::uint64_t total = 0;
};
// The aggregate "cpu" line of /proc/stat.
CpuTimes parse_cpu_times(std::string_view proc_stat);
// Percent of all processors busy between two readings; 0 when nothing passed.
float cpu_percent(const CpuTimes& before, const CpuTimes& after);

struct MemoryFigures {
  std::uint64_t mem_total = 0, mem_available = 0, swap_total = 0, swap_free = 0;  // bytes
};
MemoryFigures parse_meminfo(std::string_view proc_meminfo);

struct NetCounters {
  std::uint64_t rx = 0, tx = 0;  // bytes, summed over every interface
};
NetCounters parse_net_dev(std::string_view proc_net_dev);

struct Mount {
  std::string device, mount_point, fs_type;
};
// The mounts the disk figures count: no pseudo file systems, each device once.
std::vector<Mount> counted_mounts(std::string_view proc_mounts);

struct DiskFigures {
  std::uint64_t used = 0, total = 0;
};
DiskFigures disk_figures(const std::vector<Mount>& mounts);

// The same from the running system.
CpuTimes read_cpu_times();
MemoryFigures read_memory();
NetCounters read_net_counters();
DiskFigures read_disks();

}  // namespace wendro::host
