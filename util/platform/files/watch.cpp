#include "util/platform/files/watch.hpp"

#include <pthread.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <mutex>
#include <thread>

#include <boost/asio/use_awaitable.hpp>

#include "util/platform/sys_error.hpp"

namespace wendro::platform {
namespace fs = std::filesystem;
namespace asio = boost::asio;

namespace {

// Everything but reads, opens and closes without writing.
constexpr uint32_t kMask = IN_CREATE | IN_MOVED_TO | IN_MODIFY | IN_CLOSE_WRITE | IN_DELETE | IN_MOVED_FROM |
                           IN_ATTRIB | IN_DELETE_SELF | IN_MOVE_SELF;

// Closes inotify descriptors one after another on a thread of its own, started at the first.
// Named, so a count of the process's threads can tell this one process-wide thread apart.
constexpr const char* kCloserThreadName = "wendro-fdclose";

// Never destroyed: a watcher may go while the process ends.
class BackgroundCloser {
 public:
  static BackgroundCloser& instance() {
    static auto* closer = new BackgroundCloser;
    return *closer;
  }
  void close(int fd) {
    {
      std::lock_guard lock(mutex_);
      pending_.push_back(fd);
      if (!started_) {
        started_ = true;
        std::thread([this] { run(); }).detach();
      }
    }
    ready_.notify_one();
  }

 private:
  [[noreturn]] void run() {
    ::pthread_setname_np(::pthread_self(), kCloserThreadName);
    for (;;) {
      int fd;
      {
        std::unique_lock lock(mutex_);
        ready_.wait(lock, [this] { return !pending_.empty(); });
        fd = pending_.front();
        pending_.pop_front();
      }
      ::close(fd);
    }
  }
  std::mutex mutex_;
  std::condition_variable ready_;
  std::deque<int> pending_;
  bool started_ = false;
};

void close_watch_descriptor(asio::posix::stream_descriptor& fd) {
  if (!fd.is_open()) return;
  boost::system::error_code ec;
  fd.cancel(ec);
  BackgroundCloser::instance().close(fd.release());
}

}  // namespace

DirWatcher::~DirWatcher() { close_watch_descriptor(fd_); }

DirWatcher& DirWatcher::operator=(DirWatcher&& other) noexcept {
  if (this != &other) {
    close_watch_descriptor(fd_);
    fd_ = std::move(other.fd_);
    watches_ = std::move(other.watches_);
  }
  return *this;
}

Result<DirWatcher> DirWatcher::create(const asio::any_io_executor& ex) {
  int fd = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
  if (fd < 0) return fail_errno(errno, "creating a file watcher");
  return DirWatcher(asio::posix::stream_descriptor(ex, fd));
}

Result<void> DirWatcher::add(const fs::path& dir, bool recursive, bool follow) {
  uint32_t mask = kMask | IN_ONLYDIR | (follow ? 0 : IN_DONT_FOLLOW);
  int wd = ::inotify_add_watch(fd_.native_handle(), dir.c_str(), mask);
  if (wd < 0) return fail_errno(errno, "watching {}", dir.string());
  // The same folder added twice gives the same descriptor; the later settings win.
  watches_[wd] = Watch{dir, recursive};
  return {};
}

void DirWatcher::add_tree(const fs::path& dir) {
  std::error_code ec;
  for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
    std::error_code type_ec;
    if (!it->is_directory(type_ec) || it->is_symlink(type_ec)) continue;
    if (add(it->path(), true, false)) add_tree(it->path());
  }
}

Result<void> DirWatcher::watch(const fs::path& dir, bool recursive) {
  if (auto ok = add(dir, recursive, true); !ok) return ok;
  if (recursive) add_tree(dir);
  return {};
}

Result<std::vector<WatchEvent>> DirWatcher::read_ready() {
  alignas(inotify_event) std::array<char, 65536> buf;
  ssize_t n;
  do {
    n = ::read(fd_.native_handle(), buf.data(), buf.size());
  } while (n < 0 && errno == EINTR);
  if (n < 0 && errno == EAGAIN) return std::vector<WatchEvent>{};
  if (n < 0) return fail_errno(errno, "reading file events");

  std::vector<WatchEvent> events;
  for (ssize_t off = 0; off < n;) {
    inotify_event ev;
    std::memcpy(&ev, buf.data() + off, sizeof ev);
    const char* name = buf.data() + off + sizeof ev;
    off += static_cast<ssize_t>(sizeof ev + ev.len);

    if (ev.mask & IN_Q_OVERFLOW) {
      events.push_back({WatchEvent::Kind::overflow, {}, false});
      continue;
    }
    auto it = watches_.find(ev.wd);
    if (it == watches_.end()) continue;
    if (ev.mask & IN_IGNORED) {  // the folder is gone or was unwatched
      watches_.erase(it);
      continue;
    }
    bool is_dir = (ev.mask & IN_ISDIR) != 0;
    fs::path path = ev.len > 0 ? it->second.dir / std::string(name, ::strnlen(name, ev.len)) : it->second.dir;
    WatchEvent::Kind kind;
    if (ev.mask & (IN_CREATE | IN_MOVED_TO)) {
      kind = WatchEvent::Kind::create;
      if (is_dir && it->second.recursive && add(path, true, false)) add_tree(path);
    } else if (ev.mask & (IN_DELETE | IN_MOVED_FROM | IN_DELETE_SELF | IN_MOVE_SELF)) {
      kind = WatchEvent::Kind::remove;
      if (ev.mask & (IN_DELETE_SELF | IN_MOVE_SELF)) is_dir = true;
    } else if (ev.mask & IN_ATTRIB) {
      kind = WatchEvent::Kind::attrib;
    } else {
      kind = WatchEvent::Kind::modify;
    }
    events.push_back({kind, std::move(path), is_dir});
  }
  return events;
}

asio::awaitable<Result<std::vector<WatchEvent>>> DirWatcher::next() {
  for (;;) {
    auto events = read_ready();
    if (!events || !events->empty()) co_return events;
    co_await fd_.async_wait(asio::posix::stream_descriptor::wait_read, asio::use_awaitable);
  }
}

Result<FileWatcher> FileWatcher::create(const asio::any_io_executor& ex, const fs::path& file) {
  fs::path dir = file.parent_path();
  if (file.filename().empty()) return failf("watching {}: not a file name", file.string());
  if (dir.empty()) dir = ".";
  auto w = DirWatcher::create(ex);
  if (!w) return std::unexpected(w.error());
  if (auto ok = w->watch(dir); !ok) return std::unexpected(ok.error());
  return FileWatcher(std::move(*w), file, dir);
}

asio::awaitable<Result<std::vector<WatchEvent>>> FileWatcher::next() {
  const fs::path name = file_.filename();
  for (;;) {
    auto events = co_await dir_.next();
    if (!events) co_return events;
    std::vector<WatchEvent> mine;
    for (auto& e : *events) {
      // The folder's own removal ends the watch, so the caller hears of it too.
      bool folder_gone = e.kind == WatchEvent::Kind::remove && e.is_dir && e.path == folder_;
      if (e.kind == WatchEvent::Kind::overflow || folder_gone || (!e.is_dir && e.path.filename() == name)) {
        mine.push_back(std::move(e));
      }
    }
    if (!mine.empty()) co_return mine;
  }
}

}  // namespace wendro::platform
