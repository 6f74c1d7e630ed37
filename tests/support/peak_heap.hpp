#pragma once
// The most heap a piece of code held at once beyond what was live before it: counted through
// the address sanitizer's allocation hooks, so only sanitizer builds (the CI's) can measure;
// elsewhere `measurable` is false and a test skips.

#include <algorithm>
#include <atomic>
#include <cstddef>

#if defined(__SANITIZE_ADDRESS__)
extern "C" int __sanitizer_install_malloc_and_free_hooks(void (*malloc_hook)(const volatile void*, std::size_t),
                                                         void (*free_hook)(const volatile void*));
extern "C" std::size_t __sanitizer_get_allocated_size(const volatile void* p);
#endif

namespace wendro::testing {

class PeakHeap {
 public:
#if defined(__SANITIZE_ADDRESS__)
  static constexpr bool measurable = true;
#else
  static constexpr bool measurable = false;
#endif

  // Counting starts here (one count at a time in the process).
  PeakHeap() {
    install();
    live().store(0);
    peak().store(0);
    counting().store(true);
  }
  ~PeakHeap() { counting().store(false); }
  PeakHeap(const PeakHeap&) = delete;
  PeakHeap& operator=(const PeakHeap&) = delete;

  // The largest count of bytes allocated since the start and not yet freed (frees of blocks
  // older than the start count against it, so it is never below the true peak by more than those).
  std::size_t peak_bytes() const { return static_cast<std::size_t>(std::max<long long>(0, peak().load())); }

 private:
  static std::atomic<long long>& live() {
    static std::atomic<long long> v{0};
    return v;
  }
  static std::atomic<long long>& peak() {
    static std::atomic<long long> v{0};
    return v;
  }
  static std::atomic<bool>& counting() {
    static std::atomic<bool> v{false};
    return v;
  }
#if defined(__SANITIZE_ADDRESS__)
  static void on_malloc(const volatile void*, std::size_t size) {
    if (!counting().load(std::memory_order_relaxed)) return;
    const long long now = live().fetch_add(static_cast<long long>(size)) + static_cast<long long>(size);
    long long seen = peak().load();
    while (now > seen && !peak().compare_exchange_weak(seen, now)) {
    }
  }
  static void on_free(const volatile void* p) {
    if (!counting().load(std::memory_order_relaxed) || !p) return;
    live().fetch_sub(static_cast<long long>(__sanitizer_get_allocated_size(p)));
  }
  // The sanitizer keeps a few hook slots and none can be given back: installed once.
  static void install() {
    static const int installed = __sanitizer_install_malloc_and_free_hooks(&on_malloc, &on_free);
    (void)installed;
  }
#else
  static void install() {}
#endif
};

}  // namespace wendro::testing
