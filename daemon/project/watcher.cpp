#include "daemon/project/watcher.hpp"

#include <algorithm>
#include <array>
#include <system_error>

#include <boost/asio/this_coro.hpp>

#include "daemon/core/logging.hpp"
#include "util/clock.hpp"
#include "util/within.hpp"

namespace wendro::config {
namespace fs = std::filesystem;
namespace asio = boost::asio;

namespace {

const daemon::Log& log() {
  static const daemon::Log l("wendro_daemon::file_watcher");
  return l;
}

constexpr std::array<std::string_view, 13> kIgnoredDirs{
    ".git", "dist", "venv", ".next", "build", ".venv", "target", "vendor", ".cargo", ".gradle", "__pycache__",
    "node_modules", ".docker-cache"};

// Whether `root` is a whole-component prefix of `path`; the remainder in `rest`.
bool strip_root(const fs::path& path, const fs::path& root, fs::path& rest) {
  auto p = path.begin();
  for (auto r = root.begin(); r != root.end(); ++r) {
    if (r->empty()) continue;
    if (p == path.end() || *p != *r) return false;
    ++p;
  }
  rest.clear();
  for (; p != path.end(); ++p)
    if (!p->empty()) rest /= *p;
  return true;
}

bool same_path(const fs::path& a, const fs::path& b) {
  fs::path rest;
  return strip_root(a, b, rest) && rest.empty() && std::distance(a.begin(), a.end()) >= std::distance(b.begin(), b.end());
}


bool is_real_dir(const fs::path& p) {
  std::error_code ec;
  return fs::symlink_status(p, ec).type() == fs::file_type::directory;
}

std::vector<fs::path> list_watchable_subfolders(const fs::path& dir) {
  std::vector<fs::path> out;
  std::error_code ec;
  fs::directory_iterator it(dir, ec), end;
  for (; !ec && it != end; it.increment(ec)) {
    std::error_code sec;
    if (it->symlink_status(sec).type() != fs::file_type::directory) continue;
    if (is_ignored_dir_name(it->path().filename().string())) continue;
    out.push_back(it->path());
  }
  return out;
}

}  // namespace

bool is_watchable_new_dir(const fs::path& path, const std::vector<fs::path>& roots) {
  if (is_ignored_dir_name(path.filename().string())) return false;
  fs::path parent = path.parent_path();
  if (parent.empty()) return false;
  return std::any_of(roots.begin(), roots.end(), [&](const fs::path& r) { return same_path(parent, r); });
}

void push_changed_path(FileChangeBatch& batch, std::string path) {
  auto& paths = batch.paths;
  if (std::find(paths.begin(), paths.end(), path) != paths.end()) return;
  if (paths.size() < kMaxBatchPaths) paths.push_back(std::move(path));
  else batch.truncated = true;
}

bool is_ignored_dir_name(std::string_view name) {
  return std::find(kIgnoredDirs.begin(), kIgnoredDirs.end(), name) != kIgnoredDirs.end();
}

std::optional<std::string> relative_change_path(const std::vector<fs::path>& roots, const fs::path& path) {
  for (const fs::path& root : roots) {
    fs::path rest;
    if (!strip_root(path, root, rest)) continue;
    if (rest.empty()) return std::nullopt;
    std::string out;
    for (const auto& part : rest) {
      std::string s = part.string();
      if (is_ignored_dir_name(s)) return std::nullopt;
      if (!out.empty()) out += '/';
      out += s;
    }
    if (rest.extension() == ".tmp") return std::nullopt;
    return out;
  }
  return std::nullopt;
}

Result<std::unique_ptr<ProjectWatcher>> ProjectWatcher::start(const asio::any_io_executor& ex, const fs::path& root) {
  std::vector<fs::path> roots{root};
  std::error_code ec;
  fs::path canonical = fs::canonical(root, ec);
  if (!ec && !same_path(canonical, root)) roots.push_back(canonical);

  auto w = platform::DirWatcher::create(ex);
  if (!w) return std::unexpected(w.error());
  if (auto ok = w->watch(root, false); !ok) return std::unexpected(ok.error());
  for (const fs::path& sub : list_watchable_subfolders(root))
    if (auto ok = w->watch(sub, true); !ok)
      log().debug("project watcher skipped a directory", {daemon::kv("dir", sub), daemon::kv("error", ok.error().to_string())});
  return std::unique_ptr<ProjectWatcher>(new ProjectWatcher(std::move(*w), std::move(roots), ex));
}

std::vector<std::string> ProjectWatcher::take(const std::vector<platform::WatchEvent>& events, bool& lost) {
  std::vector<std::string> out;
  for (const auto& e : events) {
    if (e.kind == platform::WatchEvent::Kind::overflow) {
      lost = true;
      continue;
    }
    if (e.kind == platform::WatchEvent::Kind::create && is_real_dir(e.path) && is_watchable_new_dir(e.path, roots_))
      if (auto ok = watcher_.watch(e.path, true); !ok)
        log().debug("project watcher skipped a directory", {daemon::kv("dir", e.path), daemon::kv("error", ok.error().to_string())});
    if (auto rel = relative_change_path(roots_, e.path)) out.push_back(std::move(*rel));
  }
  return out;
}

void ProjectWatcher::stop() {
  stopped_ = true;
  stop_.cancel();
}

asio::awaitable<std::optional<FileChangeBatch>> ProjectWatcher::collect_debounced_changes(std::chrono::milliseconds debounce) {
  auto ex = co_await asio::this_coro::executor;
  std::optional<FileChangeBatch> batch;
  // The debounce runs from the most recent list that added paths.
  auto deadline = Timer::time_point::max();
  for (;;) {
    if (stopped_) co_return std::nullopt;
    stop_.expires_at(Timer::time_point::max());
    Timer settle(ex, deadline);
    auto next_arg = watcher_.next();
    auto got = co_await within_or_stopped(settle, stop_, std::move(next_arg));
    if (stopped_ || got.end == RaceEnd::stop) co_return std::nullopt;
    if (got.end == RaceEnd::deadline) {
      if (batch) co_return batch;
      continue;
    }
    auto& events = *got.value;
    if (!events) {
      log().debug("project file watcher error", {daemon::kv("error", events.error().to_string())});
      continue;
    }
    // The kernel's event queue overflowed: changes were lost that no path can name, so the
    // batch says it is incomplete (as past its path bound) and the reader looks again.
    bool lost = false;
    std::vector<std::string> paths = take(*events, lost);
    if (paths.empty() && !lost) continue;
    if (!batch) batch.emplace();
    for (auto& p : paths) push_changed_path(*batch, std::move(p));
    if (lost) batch->truncated = true;
    deadline = stop_.clock().now_steady() + debounce;
  }
}

}  // namespace wendro::config
