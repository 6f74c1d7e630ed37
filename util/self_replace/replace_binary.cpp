#include "util/self_replace/replace_binary.hpp"

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>

#include "util/clock.hpp"
#include "util/log/log.hpp"
#include "util/text/unicode.hpp"

namespace wendro::self_replace {
namespace fs = std::filesystem;
namespace {

const log::Log kLog("wendro_util::self_replace");

// rename(2): atomic, replaces an existing file; a process running the old file keeps its inode.
Result<void> move_file(const fs::path& from, const fs::path& to) {
  if (std::rename(from.c_str(), to.c_str()) != 0) return fail(std::strerror(errno));
  return {};
}

bool exists_no_follow(const fs::path& p) {
  std::error_code ec;
  return fs::symlink_status(p, ec).type() != fs::file_type::not_found && !ec;
}

}  // namespace

bool is_moved_aside_name(std::string_view name, std::string_view target_name) {
  if (!name.starts_with(target_name)) return false;
  std::string_view rest = name.substr(target_name.size());
  if (rest == ".old") return true;
  if (!rest.starts_with('.') || !rest.ends_with(".old")) return false;
  std::string_view digits = rest.substr(1, rest.size() - 5);
  if (digits.empty()) return false;
  for (char c : digits)
    if (c < '0' || c > '9') return false;
  return true;
}

void sweep_moved_aside_binaries(const fs::path& target) {
  fs::path dir = target.parent_path();
  std::string name = target.filename().string();
  // A root or empty path has nothing to sweep; a bare file name has an empty folder, whose
  // listing fails below and is logged.
  if (target.empty() || target == target.root_path() || name.empty() || !text::is_valid_utf8(name)) return;
  std::error_code ec;
  fs::directory_iterator it(dir, ec);
  if (ec) {
    kLog.warn("cannot list moved-aside binaries", {log::kv("dir", dir), log::kv("error", ec.message())});
    return;
  }
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    if (ec) {
      kLog.warn("cannot read a directory entry while sweeping moved-aside binaries",
                {log::kv("dir", dir), log::kv("error", ec.message())});
      break;
    }
    std::string entry = it->path().filename().string();
    if (!text::is_valid_utf8(entry) || !is_moved_aside_name(entry, name)) continue;
    std::error_code rm;
    fs::remove(it->path(), rm);
    if (!rm) {
      kLog.info("removed moved-aside binary", {log::kv("path", it->path())});
    } else if (rm == std::errc::permission_denied || rm == std::errc::operation_not_permitted ||
               rm == std::errc::text_file_busy) {
      kLog.debug("moved-aside binary still in use; a later sweep removes it",
                 {log::kv("path", it->path()), log::kv("error", rm.message())});
    } else {
      kLog.warn("cannot remove moved-aside binary", {log::kv("path", it->path()), log::kv("error", rm.message())});
    }
  }
}

Result<void> replace_executable_in_use(const fs::path& new_path, const fs::path& target, std::optional<std::uint64_t> now_ms) {
  auto direct = move_file(new_path, target);
  if (direct) return {};
  std::string direct_error = direct.error().to_string();

  if (!exists_no_follow(target))
    return std::unexpected(std::move(direct.error()).context(fmt::format("move {} to {}", new_path.string(), target.string())));

  sweep_moved_aside_binaries(target);
  if (!target.has_filename()) return failf("{} has no file name", target.string());
  std::string name = target.filename().string();

  std::uint64_t ms;
  if (now_ms) {
    ms = *now_ms;
  } else {
    auto since = Clock::real().now_system().time_since_epoch();
    if (since.count() < 0) return fail("system clock is before the Unix epoch");
    ms = static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(since).count());
  }
  fs::path aside;
  for (;; ++ms) {
    aside = target.parent_path() / fmt::format("{}.{}.old", name, ms);
    if (!exists_no_follow(aside)) break;
  }

  if (auto moved = move_file(target, aside); !moved)
    return std::unexpected(std::move(moved.error())
                               .context(fmt::format("replace {} ({}): move the current binary aside to {}",
                                                    target.string(), direct_error, aside.string())));
  auto placed = move_file(new_path, target);
  if (placed) {
    kLog.info("replaced a binary in use by moving the old one aside",
              {log::kv("target", target), log::kv("aside", aside), log::kv("direct_error", direct_error)});
    return {};
  }
  auto restored = move_file(aside, target);
  if (restored)
    return std::unexpected(std::move(placed.error())
                               .context(fmt::format("move {} to {}; the previous binary was restored",
                                                    new_path.string(), target.string())));
  return std::unexpected(std::move(placed.error())
                             .context(fmt::format("move {} to {}; restoring the previous binary from {} also failed: {}",
                                                  new_path.string(), target.string(), aside.string(),
                                                  restored.error().to_string())));
}

}  // namespace wendro::self_replace
