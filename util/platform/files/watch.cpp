#include "util/platform/files/watch.hpp"

#include <fcntl.h>
#include <pthread.h>
#include <sched.h>
#include <signal.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdlib>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <mutex>
#include <thread>
#include <vector>

#include <boost/asio/use_awaitable.hpp>

#include "util/platform/sys_error.hpp"

namespace wendro::platform {
namespace fs = std::filesystem;
namespace asio = boost::asio;

namespace {

// Everything but reads, opens and closes without writing.
constexpr uint32_t kMask = IN_CREATE | IN_MOVED_TO | IN_MODIFY | IN_CLOSE_WRITE | IN_DELETE | IN_MOVED_FROM |
                           IN_ATTRIB | IN_DELETE_SELF | IN_MOVE_SELF;

// Closes inotify descriptors one after another on a thread of its own, started at the first:
// a close waits for the kernel to retire the instance's watches (about 15 ms here), which must
// not hold up an event loop. Named, so a count of the process's threads can tell this one
// process-wide thread apart.
constexpr const char* kCloserThreadName = "wendro-fdclose";

struct Closing {
  int fd;
  std::vector<int> watches;
};

// After close_watchers_after_exit: the descriptors go to a child that shares this process's
// memory (nothing is copied) but has a descriptor table of its own. The child keeps only
// these descriptors, waits until this process has dropped its own copies (the gate's write end
// closes after them), and then pays for their retirement while this process ends.
// Plain data with no destructor: the child reads it while this process runs its exit.
constexpr std::size_t kMaxHandedOver = 64;
struct ExitHandoff {
  int fds[kMaxHandedOver];  // sorted
  std::size_t count;
  int gate;
};
ExitHandoff exit_handoff;
alignas(16) char exit_handoff_stack[16 * 1024];

// Closes the descriptors from `from` up to `keep` (exclusive); the next one to close from.
[[gnu::no_sanitize_address]] unsigned close_up_to(unsigned from, int keep) {
  const auto at = static_cast<unsigned>(keep);
  if (at > from) ::close_range(from, at - 1, 0);
  return at + 1;
}

[[gnu::no_sanitize_address]] int close_after_parent(void*) {
  // Only the handed-over descriptors and the gate's read end stay open here.
  const int gate = exit_handoff.gate;
  unsigned from = 0;
  bool gate_kept = false;
  for (std::size_t i = 0; i < exit_handoff.count; ++i) {
    if (!gate_kept && gate < exit_handoff.fds[i]) {
      from = close_up_to(from, gate);
      gate_kept = true;
    }
    from = close_up_to(from, exit_handoff.fds[i]);
  }
  if (!gate_kept) from = close_up_to(from, gate);
  ::close_range(from, ~0U, 0);
  char byte;
  while (::read(gate, &byte, 1) < 0 && errno == EINTR) {
  }
  for (std::size_t i = 0; i < exit_handoff.count; ++i) ::close(exit_handoff.fds[i]);
  ::_exit(0);
}

void close_here(const Closing& c) {
  // Without its watches an instance often retires at once.
  for (int wd : c.watches) ::inotify_rm_watch(c.fd, wd);
  ::close(c.fd);
}

// Hands `closing` to the child; closes them here when no child can be made.
void close_after_exit(const std::vector<Closing>& closing) {
  const std::size_t count = std::min(closing.size(), kMaxHandedOver);
  for (std::size_t i = count; i < closing.size(); ++i) close_here(closing[i]);
  if (count == 0) return;
  for (std::size_t i = 0; i < count; ++i) exit_handoff.fds[i] = closing[i].fd;
  std::sort(exit_handoff.fds, exit_handoff.fds + count);
  exit_handoff.count = count;
  int gate[2];
  if (::pipe2(gate, O_CLOEXEC) != 0) {
    for (std::size_t i = 0; i < count; ++i) close_here(closing[i]);
    return;
  }
  exit_handoff.gate = gate[0];
  // Exit signal 0: nobody here waits for it; init (or the nearest subreaper) reaps it. Every
  // signal stays blocked in it, so no handler of this process runs on the shared memory.
  sigset_t all, before;
  sigfillset(&all);
  ::pthread_sigmask(SIG_SETMASK, &all, &before);
  const bool handed = ::clone(close_after_parent, exit_handoff_stack + sizeof exit_handoff_stack, CLONE_VM, nullptr) > 0;
  ::pthread_sigmask(SIG_SETMASK, &before, nullptr);
  ::close(gate[0]);
  // Quick once the child holds the last references.
  for (std::size_t i = 0; i < count; ++i) handed ? (void)::close(closing[i].fd) : close_here(closing[i]);
  ::close(gate[1]);
}

// Never destroyed: a watcher may go while the process ends.
class BackgroundCloser {
 public:
  static BackgroundCloser& instance() {
    static auto* closer = new BackgroundCloser;
    return *closer;
  }
  void close(int fd, std::vector<int> watches) {
    {
      std::lock_guard lock(mutex_);
      if (after_exit_) {
        at_exit_.push_back({fd, std::move(watches)});
        return;
      }
      pending_.push_back({fd, std::move(watches)});
      if (!started_) {
        started_ = true;
        std::thread([this] { run(); }).detach();
      }
    }
    ready_.notify_one();
  }
  void close_after_exit_from_now() {
    std::lock_guard lock(mutex_);
    if (after_exit_) return;
    after_exit_ = true;
    // What the thread has not begun goes to the child too.
    for (auto& c : pending_) at_exit_.push_back(std::move(c));
    pending_.clear();
    std::atexit([] { BackgroundCloser::instance().hand_over(); });
  }

 private:
  void hand_over() {
    std::vector<Closing> closing;
    {
      std::lock_guard lock(mutex_);
      closing.swap(at_exit_);
    }
    close_after_exit(closing);
  }

  [[noreturn]] void run() {
    ::pthread_setname_np(::pthread_self(), kCloserThreadName);
    for (;;) {
      Closing next;
      {
        std::unique_lock lock(mutex_);
        ready_.wait(lock, [this] { return !pending_.empty(); });
        next = std::move(pending_.front());
        pending_.pop_front();
      }
      ::close(next.fd);
    }
  }
  std::mutex mutex_;
  std::condition_variable ready_;
  std::deque<Closing> pending_;
  std::vector<Closing> at_exit_;
  bool started_ = false;
  bool after_exit_ = false;
};

// `watches`: the watcher's map from watch descriptor to what it watches.
template <class WatchMap>
void close_watch_descriptor(asio::posix::stream_descriptor& fd, const WatchMap& watches) {
  if (!fd.is_open()) return;
  boost::system::error_code ec;
  fd.cancel(ec);
  std::vector<int> wds;
  wds.reserve(watches.size());
  for (const auto& entry : watches) wds.push_back(entry.first);
  BackgroundCloser::instance().close(fd.release(), std::move(wds));
}

}  // namespace

void close_watchers_after_exit() { BackgroundCloser::instance().close_after_exit_from_now(); }

DirWatcher::~DirWatcher() { close_watch_descriptor(fd_, watches_); }

DirWatcher& DirWatcher::operator=(DirWatcher&& other) noexcept {
  if (this != &other) {
    close_watch_descriptor(fd_, watches_);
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
