/*
 * Lists one folder, without descending, and removes the regular files whose names fit one of two
 * strict temporary-name patterns. The name test is purely textual, and a file that cannot be
 * removed is logged and left out of the result.
 */
#include "util/platform/files/temp_sweep.hpp"

#include "util/log/log.hpp"

namespace wendro::platform {
namespace fs = std::filesystem;
namespace {

const log::Log kLog("wendro_util::temp_sweep");

bool is_lower_hex(std::string_view s, std::size_t n) {
  if (s.size() != n) return false;
  for (char c : s)
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  return true;
}

bool is_digits(std::string_view s) {
  if (s.empty()) return false;
  for (char c : s)
    if (c < '0' || c > '9') return false;
  return true;
}

}  // namespace

bool is_private_temp_name(std::string_view name) {
  constexpr std::size_t kHex = 16;
  // ".<name>.tmp-<hex>"
  if (name.size() > 1 + 5 + kHex && name.front() == '.') {
    // For ".a.tmp-" plus 16 hex digits the size is 23 and the marker is at 2; a marker at 1 would
    // mean an empty name.
    auto marker = name.size() - kHex - 5;
    if (name.substr(marker, 5) == ".tmp-" && is_lower_hex(name.substr(marker + 5), kHex) && marker > 1) return true;
  }
  // "<name>.<pid>-<hex>.tmp"
  if (name.ends_with(".tmp") && name.size() > 4 + kHex + 1) {
    std::string_view rest = name.substr(0, name.size() - 4);
    // The size check above leaves at least 18 characters here, so this cannot start before the
    // beginning.
    std::string_view hex = rest.substr(rest.size() - kHex);
    rest.remove_suffix(kHex);
    if (!is_lower_hex(hex, kHex) || !rest.ends_with('-')) return false;
    rest.remove_suffix(1);
    // The last dot is taken because the name itself may hold dots: "a.b.42-<hex>" gives the digits
    // "42".
    auto dot = rest.rfind('.');
    return dot != std::string_view::npos && dot > 0 && is_digits(rest.substr(dot + 1));
  }
  return false;
}

std::vector<fs::path> sweep_private_temp_files(const fs::path& dir) {
  std::vector<fs::path> removed;
  std::error_code ec;
  fs::directory_iterator it(dir, ec);
  if (ec) {
    if (ec != std::errc::no_such_file_or_directory)
      kLog.warn("cannot list a folder for stale temporary files", {log::kv("dir", dir), log::kv("error", ec.message())});
    return removed;
  }
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    if (ec) break;
    const fs::path& p = it->path();
    // is_regular_file follows links, so a link to a file needs the separate is_symlink test.
    if (!is_private_temp_name(p.filename().string()) || !it->is_regular_file(ec) || it->is_symlink(ec)) continue;
    // False without an error means the file was already gone, which is neither logged nor
    // returned.
    if (fs::remove(p, ec)) {
      kLog.info("removed a stale temporary file", {log::kv("path", p)});
      removed.push_back(p);
    } else if (ec) {
      kLog.warn("cannot remove a stale temporary file", {log::kv("path", p), log::kv("error", ec.message())});
    }
  }
  return removed;
}

}  // namespace wendro::platform
