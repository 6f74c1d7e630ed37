#include "daemon/agent_config_files/sync/tree_fingerprint.hpp"

#include <sys/stat.h>

#include <algorithm>
#include <array>
#include <vector>

namespace wendro::daemon::agent_config_files {

namespace fs = std::filesystem;

namespace {

__extension__ typedef unsigned __int128 Uint128;

template <std::size_t N>
void little_endian(TreeFingerprint& fp, Uint128 value) {
  std::array<char, N> out{};
  for (std::size_t i = 0; i < N; ++i) out[i] = static_cast<char>(static_cast<std::uint8_t>(value >> (8 * i)));
  fingerprint_bytes(fp, std::string_view(out.data(), N));
}

void feed_meta(TreeFingerprint& fp, const struct stat* meta) {
  if (!meta) {
    fingerprint_bytes(fp, "absent");
    return;
  }
  little_endian<8>(fp, static_cast<std::uint64_t>(meta->st_size));
  Uint128 nanos = 0;
  if (meta->st_mtim.tv_sec >= 0)
    nanos = static_cast<Uint128>(meta->st_mtim.tv_sec) * 1'000'000'000u + static_cast<std::uint64_t>(meta->st_mtim.tv_nsec);
  little_endian<16>(fp, nanos);
  const char kinds[2] = {static_cast<char>(S_ISDIR(meta->st_mode) ? 1 : 0), static_cast<char>(S_ISLNK(meta->st_mode) ? 1 : 0)};
  fingerprint_bytes(fp, std::string_view(kinds, 2));
  if (S_ISREG(meta->st_mode)) {
    const Timestamp t(meta->st_mtim.tv_sec, static_cast<std::uint32_t>(meta->st_mtim.tv_nsec));
    if (!fp.newest || t > *fp.newest) fp.newest = t;
  }
}

}  // namespace

void fingerprint_bytes(TreeFingerprint& fp, std::string_view bytes) {
  std::array<std::uint8_t, 8> length{};
  for (std::size_t i = 0; i < 8; ++i) length[i] = static_cast<std::uint8_t>(static_cast<std::uint64_t>(bytes.size()) >> (8 * i));
  fp.hash.update(length);
  fp.hash.update(crypto::as_bytes(bytes));
}

void fingerprint_path(TreeFingerprint& fp, const fs::path& path) {
  fingerprint_bytes(fp, path.native());
  struct stat own {}, target {};
  feed_meta(fp, ::lstat(path.c_str(), &own) == 0 ? &own : nullptr);
  feed_meta(fp, ::stat(path.c_str(), &target) == 0 ? &target : nullptr);
}

bool fingerprint_tree(TreeFingerprint& fp, const fs::path& folder, int depth) {
  fingerprint_path(fp, folder);
  std::error_code ec;
  fs::directory_iterator it(folder, ec);
  if (ec) return true;
  if (depth >= kFingerprintMaxDepth) return false;
  std::vector<fs::path> entries;
  for (; !ec && it != fs::directory_iterator(); it.increment(ec)) entries.push_back(it->path());
  std::sort(entries.begin(), entries.end(), [](const fs::path& a, const fs::path& b) { return a.native() < b.native(); });
  for (const auto& entry : entries) {
    std::error_code kind_ec;
    if (fs::is_directory(entry, kind_ec)) {
      if (!fingerprint_tree(fp, entry, depth + 1)) return false;
      continue;
    }
    if (++fp.files > kFingerprintMaxFiles) return false;
    fingerprint_path(fp, entry);
  }
  return true;
}

}  // namespace wendro::daemon::agent_config_files
