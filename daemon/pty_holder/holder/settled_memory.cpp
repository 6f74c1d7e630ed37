#include "daemon/pty_holder/holder/settled_memory.hpp"

#include <malloc.h>
#include <pthread.h>
#include <sys/mman.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <vector>

#include "util/clock.hpp"
#include "util/platform/mapped_code.hpp"

namespace wendro::daemon::pty_holder {

namespace {

// The code ranges the release thread drops: written by the loop's thread only while no
// release thread runs (the thread's start orders the write before its reads). Never destroyed:
// the process may end while a release thread still reads them.
std::vector<platform::AddressRange>& code_ranges() {
  static auto* ranges = new std::vector<platform::AddressRange>;
  return *ranges;
}

std::atomic<bool> code_release_running{false};

// Long enough for the loop to finish the handler that started the thread and wait again.
constexpr long kCodeReleaseDelayNs = 50'000'000;
// The thread's stack: it calls two system calls.
constexpr std::size_t kCodeReleaseStack = 65536;

// Touches no heap (a thread's first allocation would create an arena of its own).
void* release_code(void*) {
  timespec delay{0, kCodeReleaseDelayNs};
  while (::nanosleep(&delay, &delay) != 0 && errno == EINTR) {
  }
  platform::release_pages(code_ranges());
  code_release_running.store(false);
  return nullptr;
}

// The main thread's stack mapping that holds `address`, from /proc/self/maps.
bool stack_mapping(std::uintptr_t address, std::uintptr_t& begin) {
  std::FILE* maps = std::fopen("/proc/self/maps", "re");
  if (!maps) return false;
  bool found = false;
  unsigned long low = 0, high = 0;
  char line[512];
  bool line_start = true;  // a line longer than the buffer comes in pieces
  while (std::fgets(line, sizeof line, maps)) {
    const bool start = line_start;
    line_start = std::strchr(line, '\n') != nullptr;
    if (start && std::sscanf(line, "%lx-%lx", &low, &high) == 2 && address >= low && address < high) {
      found = true;
      break;
    }
  }
  std::fclose(maps);
  if (found) begin = low;
  return found;
}

// Drops the pages of the main stack wholly below the caller's frame, with a page to spare
// under it: no live data is kept below the stack pointer, and a page used again comes back
// zeroed, as a new one would.
[[gnu::noinline]] void release_stack_below_here() {
  const auto page = static_cast<std::uintptr_t>(::sysconf(_SC_PAGESIZE));
  volatile char marker = 0;
  const auto here = reinterpret_cast<std::uintptr_t>(&marker);
  std::uintptr_t begin = 0;
  if (!stack_mapping(here, begin)) return;
  const std::uintptr_t end = (here & ~(page - 1)) - page;
  if (end > begin) ::madvise(reinterpret_cast<void*>(begin), end - begin, MADV_DONTNEED);
}

}  // namespace

void release_settled_memory() {
  const bool code_release = !code_release_running.exchange(true);
  if (code_release) code_ranges() = platform::releasable_read_only_pages();
  release_stack_below_here();
  ::malloc_trim(0);
  if (!code_release) return;  // the one on its way drops them
  pthread_attr_t attr;
  pthread_t thread;
  bool started = false;
  if (::pthread_attr_init(&attr) == 0) {
    ::pthread_attr_setdetachstate(&attr, PTHREAD_CREATE_DETACHED);
    ::pthread_attr_setstacksize(&attr, kCodeReleaseStack);
    started = ::pthread_create(&thread, &attr, &release_code, nullptr) == 0;
    ::pthread_attr_destroy(&attr);
  }
  if (!started) {
    platform::release_pages(code_ranges());
    code_release_running.store(false);
  }
}

boost::asio::awaitable<void> release_settled_memory_after(std::chrono::milliseconds after) {
  co_await Clock::real().wait_for(after);
  release_settled_memory();
}

}  // namespace wendro::daemon::pty_holder
