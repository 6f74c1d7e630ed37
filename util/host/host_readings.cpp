/*
 * Turns the text of four /proc files into plain totals, by cutting it into lines and then into
 * words that are views into the caller's text. The read functions at the end load a file whole and
 * pass it to the matching parser; a file that does not open gives an empty text, which parses to
 * zeros or an empty list. Disks take two steps: the mount table is filtered first, then statvfs
 * measures each mount that is left. Nothing is kept between calls, so a processor percentage needs
 * two readings held by the caller.
 */
#include "util/host/host_readings.hpp"

#include <sys/statvfs.h>

#include <algorithm>
#include <array>
#include <charconv>
#include <fstream>
#include <set>
#include <sstream>

#include "util/text/ascii.hpp"

namespace wendro::host {

namespace {

std::vector<std::string_view> words(std::string_view line) {
  std::vector<std::string_view> out;
  std::size_t i = 0;
  while (i < line.size()) {
    while (i < line.size() && (line[i] == ' ' || line[i] == '\t')) ++i;
    const std::size_t start = i;
    while (i < line.size() && line[i] != ' ' && line[i] != '\t') ++i;
    // Blanks at the end of a line bring one more pass with nothing left to take; without this test
    // it would add an empty word.
    if (i > start) out.push_back(line.substr(start, i - start));
  }
  return out;
}

// A final newline adds no empty line: "a\nb\n" gives "a" and "b". Empty lines in between are kept,
// so callers check the word count.
std::vector<std::string_view> lines(std::string_view text) {
  std::vector<std::string_view> out;
  std::size_t start = 0;
  while (start < text.size()) {
    std::size_t end = text.find('\n', start);
    if (end == std::string_view::npos) end = text.size();
    out.push_back(text.substr(start, end - start));
    start = end + 1;
  }
  return out;
}

// from_chars leaves v alone when there are no digits or the value overflows, so both give 0.
std::uint64_t number(std::string_view s) {
  std::uint64_t v = 0;
  std::from_chars(s.data(), s.data() + s.size(), v);
  return v;
}

std::string file_text(const char* path) {
  std::ifstream in(path);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// /proc/mounts writes a space in a name as "\040".
std::string unescape_mount(std::string_view s) {
  std::string out;
  for (std::size_t i = 0; i < s.size(); ++i) {
    // An escape needs the backslash and three more characters; a shorter tail is copied as it
    // stands. "\040" gives 0*64 + 4*8 + 0 = 32, a space.
    if (s[i] == '\\' && s.size() - i >= 4) {
      const int v = (s[i + 1] - '0') * 64 + (s[i + 2] - '0') * 8 + (s[i + 3] - '0');
      out.push_back(static_cast<char>(v));
      i += 3;
    } else {
      out.push_back(s[i]);
    }
  }
  return out;
}

constexpr std::array<std::string_view, 23> kPseudo{
    "bpf",     "proc",    "nsfs",     "nfsd",     "tmpfs",    "ramfs",    "sysfs",     "cgroup",
    "pstore",  "mqueue",  "autofs",   "overlay",  "cgroup2",  "debugfs",  "tracefs",   "fusectl",
    "devtmpfs", "squashfs", "efivarfs", "configfs", "hugetlbfs", "rpc_pipefs", "fuse.gvfsd-fuse"};

}  // namespace

CpuTimes parse_cpu_times(std::string_view proc_stat) {
  for (auto line : lines(proc_stat)) {
    auto w = words(line);
    // The whole word must match, which passes over the per-processor lines such as "cpu0".
    if (w.empty() || w[0] != "cpu") continue;
    CpuTimes t;
    // user nice system idle iowait irq softirq steal (guest times are inside user and nice)
    for (std::size_t i = 1; i < w.size() && i <= 8; ++i) {
      const auto v = number(w[i]);
      t.total += v;
      // Idle and iowait count in the total only: "cpu 10 0 5 80 5" gives total 100 and busy 15.
      if (i != 4 && i != 5) t.busy += v;
    }
    return t;
  }
  return {};
}

float cpu_percent(const CpuTimes& before, const CpuTimes& after) {
  // The counters are unsigned, so a reading that went backwards would wrap to a huge difference if
  // it were subtracted.
  if (after.total <= before.total || after.busy < before.busy) return 0;
  const double pct = 100.0 * double(after.busy - before.busy) / double(after.total - before.total);
  return static_cast<float>(std::clamp(pct, 0.0, 100.0));
}

MemoryFigures parse_meminfo(std::string_view proc_meminfo) {
  MemoryFigures m;
  for (auto line : lines(proc_meminfo)) {
    auto w = words(line);
    if (w.size() < 2) continue;
    const std::uint64_t bytes = number(w[1]) * 1024;  // the figures are in kB
    if (w[0] == "MemTotal:") m.mem_total = bytes;
    else if (w[0] == "MemAvailable:") m.mem_available = bytes;
    else if (w[0] == "SwapTotal:") m.swap_total = bytes;
    else if (w[0] == "SwapFree:") m.swap_free = bytes;
  }
  return m;
}

NetCounters parse_net_dev(std::string_view proc_net_dev) {
  NetCounters n;
  for (auto line : lines(proc_net_dev)) {
    const auto colon = line.find(':');
    if (colon == std::string_view::npos) continue;
    // Cutting at the colon first keeps the columns in place when no blank follows it, as in
    // "eth0:123". Received bytes are then word 0 and sent bytes word 8.
    auto w = words(line.substr(colon + 1));
    if (w.size() < 9) continue;
    n.rx += number(w[0]);
    n.tx += number(w[8]);
  }
  return n;
}

std::vector<Mount> counted_mounts(std::string_view proc_mounts) {
  std::vector<Mount> out;
  std::set<std::string> devices;
  for (auto line : lines(proc_mounts)) {
    auto w = words(line);
    if (w.size() < 3) continue;
    const std::string type = text::ascii_lower(w[2]);
    if (std::find(kPseudo.begin(), kPseudo.end(), type) != kPseudo.end()) continue;
    Mount m{unescape_mount(w[0]), unescape_mount(w[1]), type};
    // The first mount of a device wins; a second one, such as a bind mount, would count the same
    // space twice.
    if (!devices.insert(m.device).second) continue;
    out.push_back(std::move(m));
  }
  return out;
}

DiskFigures disk_figures(const std::vector<Mount>& mounts) {
  DiskFigures d;
  for (const auto& m : mounts) {
    struct statvfs st {};
    if (::statvfs(m.mount_point.c_str(), &st) != 0) continue;
    const std::uint64_t size = std::uint64_t(st.f_blocks) * st.f_frsize;
    // f_bavail leaves out blocks reserved for root, so those count as used.
    const std::uint64_t free = std::uint64_t(st.f_bavail) * st.f_frsize;
    if (size == 0) continue;
    d.total += size;
    d.used += free > size ? 0 : size - free;
  }
  return d;
}

CpuTimes read_cpu_times() { return parse_cpu_times(file_text("/proc/stat")); }
MemoryFigures read_memory() { return parse_meminfo(file_text("/proc/meminfo")); }
NetCounters read_net_counters() { return parse_net_dev(file_text("/proc/net/dev")); }
DiskFigures read_disks() { return disk_figures(counted_mounts(file_text("/proc/mounts"))); }

}  // namespace wendro::host
