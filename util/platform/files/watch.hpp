#pragma once
// File-system change notification on inotify, for an Asio event loop.
//
// DirWatcher watches folders, one level or a whole tree (folders created later below a tree
// watch are added as they appear). FileWatcher watches one file the robust way: it watches the
// file's folder and keeps the events for the file's name, so that a save by temporary file and
// rename (which replaces the file, and would end a watch on the file itself) is one event.
// Reads and opens are never reported. Debouncing is left to the caller.

#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/posix/stream_descriptor.hpp>

#include "util/error.hpp"

namespace wendro::platform {

// For a process about to end: watchers closed from here on are closed by a short-lived child
// once this process is gone, so the process's exit does not wait the ~15 ms the kernel takes
// to retire an inotify instance. Call it once the event loop that owns the watchers has ended.
void close_watchers_after_exit();

struct WatchEvent {
  enum class Kind {
    create,    // created, or moved in
    modify,    // content written
    remove,    // removed, or moved away (also the watched folder itself)
    attrib,    // mode, owner or times changed
    overflow,  // the kernel dropped events: rescan what you watch (path is empty)
  };
  Kind kind = Kind::modify;
  std::filesystem::path path;  // the watched folder joined with the entry's name
  bool is_dir = false;
  bool operator==(const WatchEvent&) const = default;
};

class DirWatcher {
 public:
  static Result<DirWatcher> create(const boost::asio::any_io_executor& ex);
  // The descriptor is closed on a thread of its own: closing an inotify instance that had
  // watches waits until the kernel has retired them (some 15 ms), which a loop thread (and the
  // answer it is about to send) must not wait for.
  ~DirWatcher();
  DirWatcher(DirWatcher&& other) noexcept = default;
  DirWatcher& operator=(DirWatcher&& other) noexcept;

  // Watches `dir` (a link to a folder is followed). With `recursive`, every real subfolder below
  // it is watched too (links to folders are not entered), and folders that appear later.
  // Subfolders that cannot be watched are skipped.
  Result<void> watch(const std::filesystem::path& dir, bool recursive = false);

  // Waits for the next events: all that one read of the kernel queue gives, in order.
  boost::asio::awaitable<Result<std::vector<WatchEvent>>> next();

  // The number of folders watched.
  std::size_t watched() const { return watches_.size(); }

 private:
  explicit DirWatcher(boost::asio::posix::stream_descriptor fd) : fd_(std::move(fd)) {}
  Result<void> add(const std::filesystem::path& dir, bool recursive, bool follow);
  void add_tree(const std::filesystem::path& dir);
  // Parses what the kernel has queued; empty when nothing is.
  Result<std::vector<WatchEvent>> read_ready();

  struct Watch {
    std::filesystem::path dir;
    bool recursive = false;
  };
  boost::asio::posix::stream_descriptor fd_;
  std::map<int, Watch> watches_;
};

class FileWatcher {
 public:
  // Watches `file`, which need not exist yet; its folder must.
  static Result<FileWatcher> create(const boost::asio::any_io_executor& ex, const std::filesystem::path& file);

  // Waits for the next events that concern the file (never an empty list). An overflow is passed
  // on, since the file may have changed unseen, and so is the removal of the folder (which ends
  // the watch: create a new watcher once the folder is back).
  boost::asio::awaitable<Result<std::vector<WatchEvent>>> next();

  const std::filesystem::path& file() const { return file_; }

 private:
  FileWatcher(DirWatcher w, std::filesystem::path file, std::filesystem::path folder)
      : dir_(std::move(w)), file_(std::move(file)), folder_(std::move(folder)) {}
  DirWatcher dir_;
  std::filesystem::path file_;
  std::filesystem::path folder_;
};

}  // namespace wendro::platform
