#include "daemon/migration/service/commands.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <system_error>

#include <fmt/format.h>

#include "daemon/core/layout.hpp"
#include "daemon/migration/durable_files.hpp"
#include "util/crypto/hash.hpp"

namespace wendro::migration {
namespace fs = std::filesystem;

namespace {

std::string unit_of(std::string_view name) { return fmt::format("{}.service", name); }

Result<bool> required(const ServiceLayer& layer, std::string_view name) {
  auto exists = service_exists(layer, name);
  if (!exists) return exists;
  if (!*exists) return failf("required service {} does not exist", name);
  return true;
}

// A missing "wendrod" needs nothing done; any other missing service is an error.
Result<bool> exists_or_optional(const ServiceLayer& layer, std::string_view name) {
  auto exists = service_exists(layer, name);
  if (!exists || *exists) return exists;
  if (iequals(name, "wendrod")) return false;
  return failf("required service {} does not exist", name);
}

std::string digest(std::string_view bytes) { return crypto::sha256_hex(crypto::as_bytes(bytes)); }

bool lexists(const fs::path& p) {
  struct stat st;
  return ::lstat(p.c_str(), &st) == 0;
}

}  // namespace

Result<bool> service_exists(const ServiceLayer& layer, std::string_view name) {
  if (layer.query.available && !layer.query.available()) return false;
  auto state = layer.query.show_value(unit_of(name), "LoadState");
  if (!state) return std::unexpected(std::move(state.error()));
  return *state != "not-found";
}

Result<void> stop_service(const ServiceLayer& layer, std::string_view name) {
  auto exists = exists_or_optional(layer, name);
  if (!exists) return std::unexpected(std::move(exists.error()));
  if (!*exists || !layer.query.succeeds("is-active", unit_of(name))) return {};
  return layer.run("systemctl", {"stop", unit_of(name)});
}

Result<void> disable_service(const ServiceLayer& layer, std::string_view name) {
  auto exists = exists_or_optional(layer, name);
  if (!exists) return std::unexpected(std::move(exists.error()));
  if (!*exists) return {};
  return layer.run("systemctl", {"disable", unit_of(name)});
}

Result<void> start_service(const ServiceLayer& layer, std::string_view name) {
  if (auto ok = required(layer, name); !ok) return std::unexpected(std::move(ok.error()));
  if (layer.query.succeeds("is-active", unit_of(name))) return {};
  return layer.run("systemctl", {"start", unit_of(name)});
}

Result<void> enable_service(const ServiceLayer& layer, std::string_view name) {
  if (auto ok = required(layer, name); !ok) return std::unexpected(std::move(ok.error()));
  return layer.run("systemctl", {"enable", unit_of(name)});
}

Result<void> reload_service_manager(const ServiceLayer& layer) { return layer.run("systemctl", {"daemon-reload"}); }

Result<void> install_host_file(const fs::path& path, std::string_view bytes) {
  if (auto existing = read_all(path)) {
    if (*existing == bytes) return {};
    return failf("refusing to overwrite unrelated host file {}", path.string());
  }
  std::error_code ec;
  if (path.has_parent_path()) {
    fs::create_directories(path.parent_path(), ec);
    if (ec) return failf("creating {}: {}", path.parent_path().string(), ec.message());
  }
  fs::path temp = migration_temp_path(path, "tmp");
  int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
  if (fd < 0) return failf("creating {}: {}", temp.string(), std::strerror(errno));
  int err = 0;
  for (std::size_t done = 0; done < bytes.size() && err == 0;) {
    ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) err = errno;
    else done += static_cast<std::size_t>(n);
  }
  if (err == 0 && ::fsync(fd) != 0) err = errno;
  if (::close(fd) != 0 && err == 0) err = errno;
  if (err == 0 && ::rename(temp.c_str(), path.c_str()) != 0) err = errno;
  if (err != 0) {
    ::unlink(temp.c_str());
    return failf("writing host file {}: {}", path.string(), std::strerror(err));
  }
  return {};
}

Result<void> install_alias(const fs::path& alias, const fs::path& target) {
  std::error_code ec;
  if (fs::is_symlink(fs::symlink_status(alias, ec))) {
    if (same_path(fs::read_symlink(alias, ec), target)) return {};
    return failf("refusing to replace unrelated alias {}", alias.string());
  }
  if (!lexists(alias)) {
    if (::link(target.c_str(), alias.c_str()) != 0)
      return failf("linking {} to {}: {}", alias.string(), target.string(), std::strerror(errno));
    return {};
  }
  auto a = read_all(alias);
  if (!a) return std::unexpected(std::move(a.error()));
  auto t = read_all(target);
  if (!t) return std::unexpected(std::move(t.error()));
  if (digest(*a) != digest(*t)) return failf("refusing to replace unrelated executable {}", alias.string());
  if (::unlink(alias.c_str()) != 0) return failf("removing {}: {}", alias.string(), std::strerror(errno));
  if (::link(target.c_str(), alias.c_str()) != 0)
    return failf("linking {} to {}: {}", alias.string(), target.string(), std::strerror(errno));
  return {};
}

Result<void> remove_alias(const fs::path& alias, const fs::path& target) {
  std::error_code ec;
  if (fs::is_symlink(fs::symlink_status(alias, ec))) {
    if (!same_path(fs::read_symlink(alias, ec), target))
      return failf("refusing to remove unrelated alias {}", alias.string());
    if (::unlink(alias.c_str()) != 0) return failf("removing {}: {}", alias.string(), std::strerror(errno));
    return {};
  }
  if (!lexists(alias) || !lexists(target)) return {};
  auto a = read_all(alias);
  if (!a) return std::unexpected(std::move(a.error()));
  auto t = read_all(target);
  if (!t) return std::unexpected(std::move(t.error()));
  if (digest(*a) == digest(*t) && ::unlink(alias.c_str()) != 0)
    return failf("removing {}: {}", alias.string(), std::strerror(errno));
  return {};
}

}  // namespace wendro::migration
