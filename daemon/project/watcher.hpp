#pragma once
// A watcher of one folder tree reporting changed files as relative "/"-separated paths in
// debounced batches. Top-level dependency and build folders are not watched; events from such
// folders deeper down and from "*.tmp" files are dropped. Top-level folders created later are
// watched as they appear.

#include <chrono>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>

#include "protocol/fs/file_change_batch.hpp"
#include "util/clock.hpp"
#include "util/error.hpp"
#include "util/platform/files/watch.hpp"

namespace wendro::config {

inline constexpr std::size_t kMaxBatchPaths = 200;
inline constexpr std::chrono::milliseconds kProjectDebounce{300};

// Adds a path the batch does not hold yet, in order of first arrival; past kMaxBatchPaths
// distinct paths it marks the batch truncated instead.
void push_changed_path(FileChangeBatch& batch, std::string path);

// Dependency and build folder names that are never watched.
bool is_ignored_dir_name(std::string_view name);
// Whether a folder that just appeared gets a watch of its own: not an ignored name, and directly
// inside one of the watched roots (compared component by component).
bool is_watchable_new_dir(const std::filesystem::path& path, const std::vector<std::filesystem::path>& roots);

// The path relative to the first root holding it; none for the root itself, for paths under an
// ignored folder name and for "*.tmp" files.
std::optional<std::string> relative_change_path(const std::vector<std::filesystem::path>& roots,
                                                const std::filesystem::path& path);

class ProjectWatcher {
 public:
  static Result<std::unique_ptr<ProjectWatcher>> start(const boost::asio::any_io_executor& ex,
                                                       const std::filesystem::path& root);

  // The next batch, delivered after `debounce` without further changes; none once stopped.
  // Changes the system dropped unread mark the batch truncated, like those past the path bound.
  boost::asio::awaitable<std::optional<FileChangeBatch>> collect_debounced_changes(
      std::chrono::milliseconds debounce = kProjectDebounce);

  // Ends a pending or later collect with none.
  void stop();

  const std::vector<std::filesystem::path>& roots() const { return roots_; }

 private:
  ProjectWatcher(platform::DirWatcher w, std::vector<std::filesystem::path> roots, const boost::asio::any_io_executor& ex)
      : watcher_(std::move(w)), roots_(std::move(roots)), stop_(ex) {}
  // The relative paths of the events; watches new top-level folders on the way. `lost` is set
  // when the events say some were dropped before they could be read.
  std::vector<std::string> take(const std::vector<platform::WatchEvent>& events, bool& lost);

  platform::DirWatcher watcher_;
  std::vector<std::filesystem::path> roots_;
  Timer stop_;  // never fires; cancelled by stop()
  bool stopped_ = false;
};

}  // namespace wendro::config
