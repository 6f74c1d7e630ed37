/*
 * Keeps one process-wide table from resolved path to the digest and configuration last recorded
 * for it, and compares a file's present bytes with that digest. The table's mutex covers only
 * lookups and inserts; hashing and file reads happen outside it.
 */
#include "daemon/config/file/seen_file.hpp"

#include <map>
#include <mutex>

#include "daemon/config/file/save.hpp"
#include "util/crypto/hash.hpp"
#include "util/platform/files/private_files.hpp"

namespace wendro::config {
namespace fs = std::filesystem;

namespace {

struct SeenFiles {
  std::mutex mutex;
  std::map<fs::path, SeenConfigFile> files;
};

SeenFiles& seen_files() {
  static SeenFiles seen;
  return seen;
}

}  // namespace

bool SeenConfigFile::matches(std::string_view text) const {
  // Without a digest nothing matches, so the file counts as changed whenever it can be read.
  return digest && *digest == crypto::sha256(crypto::as_bytes(text));
}

void remember_config_file(const fs::path& resolved, std::optional<std::string_view> text, DaemonConfig config) {
  SeenConfigFile seen;
  if (text) seen.digest = crypto::sha256(crypto::as_bytes(*text));
  seen.config = std::make_shared<const DaemonConfig>(std::move(config));
  auto& all = seen_files();
  std::lock_guard lock(all.mutex);
  all.files.insert_or_assign(resolved, std::move(seen));
}

std::optional<SeenConfigFile> seen_config_file(const fs::path& resolved) {
  auto& all = seen_files();
  std::lock_guard lock(all.mutex);
  auto it = all.files.find(resolved);
  if (it == all.files.end()) return std::nullopt;
  // The copy shares the configuration by pointer and outlives a later replacement of the entry.
  return it->second;
}

bool config_file_changed_since_seen(const fs::path& config_path) {
  const fs::path resolved = resolve_config_file(config_path);
  auto seen = seen_config_file(resolved);
  if (!seen) return false;
  auto text = platform::read_file(resolved);
  // An unreadable file counts as unchanged.
  return text && !seen->matches(*text);
}

}  // namespace wendro::config
