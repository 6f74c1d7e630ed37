#include "daemon/migration/tree_moves.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <map>

#include <fmt/format.h>

#include "daemon/migration/durable_files.hpp"
#include "util/crypto/hash.hpp"
#include "util/json/writer.hpp"
#include "util/text/unicode.hpp"

namespace wendro::migration {
namespace {

Result<std::vector<fs::path>> sorted_entries(const fs::path& folder) {
  std::error_code ec;
  std::vector<fs::path> out;
  fs::directory_iterator it(folder, ec);
  if (ec) return failf("reading {}: {}", folder.string(), ec.message());
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    if (ec) return failf("reading {}: {}", folder.string(), ec.message());
    out.push_back(it->path());
  }
  std::sort(out.begin(), out.end(), [](const fs::path& a, const fs::path& b) {
    return a.filename().string() < b.filename().string();
  });
  return out;
}

Result<void> walk(const fs::path& p, const std::string& key, std::map<std::string, std::string>& out) {
  std::error_code ec;
  const auto st = fs::symlink_status(p, ec);
  if (ec) return failf("inspecting {}: {}", p.string(), ec.message());
  if (st.type() == fs::file_type::symlink) {
    auto target = fs::read_symlink(p, ec);
    if (ec) return failf("reading link {}: {}", p.string(), ec.message());
    out[key] = "link:" + target.string();
    return {};
  }
  if (st.type() == fs::file_type::directory) {
    out[key] = "directory";
    auto children = sorted_entries(p);
    if (!children) return std::unexpected(std::move(children.error()));
    for (const auto& c : *children)
      if (auto r = walk(c, key + "/" + c.filename().string(), out); !r) return r;
    return {};
  }
  auto bytes = read_all(p);
  if (!bytes) return std::unexpected(std::move(bytes.error()));
  out[key] = "file:" + crypto::sha256_hex(crypto::as_bytes(*bytes));
  return {};
}

bool present(const fs::path& p) {
  std::error_code ec;
  const auto st = fs::symlink_status(p, ec);
  return !ec && st.type() != fs::file_type::not_found;
}

}  // namespace

Result<std::string> compute_manifest_sha256(const fs::path& path) {
  std::map<std::string, std::string> entries;
  if (auto r = walk(path, ".", entries); !r) return std::unexpected(std::move(r.error()));
  json::Writer w;
  w.begin_object();
  for (const auto& [k, v] : entries) {
    w.key(k);
    w.string(v);
  }
  w.end_object();
  const std::string text = w.take();
  return crypto::sha256_hex(crypto::as_bytes(text));
}

Result<void> verify_manifest(const fs::path& path, const std::string& expected) {
  auto got = compute_manifest_sha256(path);
  if (!got) return std::unexpected(std::move(got.error()));
  if (*got != expected)
    return failf("migration manifest mismatch for {} (expected {}, got {})", path.string(), expected, *got);
  return {};
}

Result<bool> is_empty_path(const fs::path& path) {
  std::error_code ec;
  const auto st = fs::symlink_status(path, ec);
  if (ec) return failf("inspecting {}: {}", path.string(), ec.message());
  if (st.type() == fs::file_type::symlink) return false;
  if (st.type() == fs::file_type::directory) {
    fs::directory_iterator it(path, ec);
    if (ec) return failf("reading {}: {}", path.string(), ec.message());
    return it == fs::directory_iterator();
  }
  const auto size = fs::file_size(path, ec);
  if (ec) return failf("inspecting {}: {}", path.string(), ec.message());
  return size == 0;
}

Result<bool> both_directories(const fs::path& first, const fs::path& second) {
  for (const auto* p : {&first, &second}) {
    std::error_code ec;
    const auto st = fs::symlink_status(*p, ec);
    if (ec) return failf("inspecting {}: {}", p->string(), ec.message());
    if (st.type() != fs::file_type::directory) return false;
  }
  return true;
}

Result<std::vector<std::string>> list_child_names(const fs::path& folder) {
  auto entries = sorted_entries(folder);
  if (!entries) return std::unexpected(std::move(entries.error()));
  std::vector<std::string> names;
  for (const auto& e : *entries) {
    std::string name = e.filename().native();
    // Valid UTF-8 only: the journal records names as JSON text.
    if (!text::is_valid_utf8(name)) return failf("non-UTF-8 name in migration source: {}", text::lossy_utf8(e.native()));
    names.push_back(std::move(name));
  }
  return names;
}

Result<std::optional<std::string>> first_conflicting_child(const fs::path& source, const fs::path& destination) {
  auto both = both_directories(source, destination);
  if (!both) return std::unexpected(std::move(both.error()));
  if (!*both) return std::optional<std::string>();
  auto names = list_child_names(source);
  if (!names) return std::unexpected(std::move(names.error()));
  for (const auto& n : *names) {
    if (!present(destination / n)) continue;
    auto empty = is_empty_path(destination / n);
    if (!empty) return std::unexpected(std::move(empty.error()));
    if (!*empty) return std::optional<std::string>(n);
  }
  return std::optional<std::string>();
}

Result<void> copy_tree(const fs::path& source, const fs::path& destination) {
  std::error_code ec;
  const auto st = fs::symlink_status(source, ec);
  if (ec) return failf("inspecting {}: {}", source.string(), ec.message());
  if (st.type() == fs::file_type::symlink) {
    auto target = fs::read_symlink(source, ec);
    if (ec) return failf("reading link {}: {}", source.string(), ec.message());
    fs::create_symlink(target, destination, ec);
    if (ec) return failf("creating link {}: {}", destination.string(), ec.message());
    return {};
  }
  if (st.type() == fs::file_type::directory) {
    fs::create_directories(destination, ec);
    if (ec) return failf("creating {}: {}", destination.string(), ec.message());
    fs::permissions(destination, st.permissions(), ec);
    auto children = sorted_entries(source);
    if (!children) return std::unexpected(std::move(children.error()));
    for (const auto& c : *children)
      if (auto r = copy_tree(c, destination / c.filename()); !r) return r;
    return {};
  }
  if (auto r = copy_file_durably(source, destination, false); !r) return r;
  fs::permissions(destination, st.permissions(), ec);
  return {};
}

Result<void> move_verified(const fs::path& source, const fs::path& destination, const std::string& expected) {
  std::error_code ec;
  fs::create_directories(destination.parent_path(), ec);
  if (::rename(source.c_str(), destination.c_str()) == 0) return verify_manifest(destination, expected);
  if (errno != EXDEV) return failf("moving {} to {}: {}", source.string(), destination.string(), std::strerror(errno));
  // Another file system: a verified copy under a fresh name, renamed in, then the source goes.
  const fs::path partial = migration_temp_path(destination, "partial");
  if (auto r = copy_tree(source, partial); !r) return r;
  if (auto r = verify_manifest(partial, expected); !r) return r;
  if (::rename(partial.c_str(), destination.c_str()) != 0)
    return failf("moving {} to {}: {}", partial.string(), destination.string(), std::strerror(errno));
  if (auto r = verify_manifest(destination, expected); !r) return r;
  return remove_path_if_exists(source);
}

Result<void> move_path_resumable(const fs::path& source, const fs::path& destination, const std::string& expected) {
  const bool from = present(source), to = present(destination);
  if (!from && to) return verify_manifest(destination, expected);
  if (!from) return failf("migration source and destination are both missing: {} -> {}", source.string(), destination.string());
  if (!to) return move_verified(source, destination, expected);
  auto empty = is_empty_path(destination);
  if (!empty) return std::unexpected(std::move(empty.error()));
  if (*empty) {
    if (auto r = remove_path_if_exists(destination); !r) return r;
    return move_verified(source, destination, expected);
  }
  // A copy finished before a crash: both must match before the source goes.
  if (auto r = verify_manifest(source, expected); !r) return r;
  if (auto r = verify_manifest(destination, expected); !r) return r;
  return remove_path_if_exists(source);
}

}  // namespace wendro::migration
