// The non-template parts of Asio, compiled once for every program: each translation unit that
// includes Asio sees them declared only (BOOST_ASIO_SEPARATE_COMPILATION, cmake/wendro.cmake),
// instead of compiling them inline again.
//
// One change to how they allocate: the reactor's per-socket record. Asio keeps every such
// record it ever made for reuse (a free list freed only with the loop), so after a burst of
// connections one record per connection of the peak stays live. Allocated by the heap among
// each connection's own memory, those scattered records pinned almost every page the burst had
// used (about 50 MB after 19,500 idle connections, with 4 MB in use), and no trim could give
// the pages back. Here they live in pages of their own: they cost their size, and the heap's
// pages go back once the connections are gone.
#include <sys/mman.h>

#include <algorithm>
#include <cstddef>
#include <mutex>
#include <new>

#include <boost/asio/detail/config.hpp>

#if defined(BOOST_ASIO_HAS_EPOLL)
#include <boost/asio/detail/epoll_reactor.hpp>

#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/lsan_interface.h>
#endif

namespace wendro::boost_support {
namespace {

// Fixed-size slots carved from anonymous mappings, never returned to the system (the records
// they hold are never freed either); a slot given back is reused first.
class RecordSlots {
 public:
  explicit RecordSlots(std::size_t size)
      : slot_(std::max((size + alignof(std::max_align_t) - 1) / alignof(std::max_align_t) * alignof(std::max_align_t),
                       sizeof(Free))) {}

  void* take() {
    std::lock_guard hold(mutex_);
    if (free_) {
      void* slot = free_;
      free_ = free_->next;
      return slot;
    }
    if (end_ - next_ < static_cast<std::ptrdiff_t>(slot_)) {
      void* page = ::mmap(nullptr, kPage, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
      if (page == MAP_FAILED) throw std::bad_alloc();
#if defined(__SANITIZE_ADDRESS__)
      // The leak check looks for the records' pointers (their queued operations) here too.
      __lsan_register_root_region(page, kPage);
#endif
      next_ = static_cast<char*>(page);
      end_ = next_ + kPage;
    }
    void* slot = next_;
    next_ += slot_;
    return slot;
  }

  void give_back(void* slot) {
    std::lock_guard hold(mutex_);
    free_ = new (slot) Free{free_};
  }

 private:
  struct Free {
    Free* next;
  };
  static constexpr std::size_t kPage = 64 * 1024;
  const std::size_t slot_;
  std::mutex mutex_;
  Free* free_ = nullptr;
  char* next_ = nullptr;
  char* end_ = nullptr;
};

using DescriptorState = boost::asio::detail::epoll_reactor::descriptor_state;

// Never destroyed: a loop may be torn down after the program's statics.
RecordSlots& descriptor_slots() {
  static auto* slots = new RecordSlots(sizeof(DescriptorState));
  return *slots;
}

}  // namespace
}  // namespace wendro::boost_support

namespace boost::asio::detail {

// Declared before the reactor's code below instantiates them: every record the reactor makes
// (epoll_reactor::allocate_descriptor_state) and ends (with the reactor) goes through these.
template <>
epoll_reactor::descriptor_state* object_pool_access::create<epoll_reactor::descriptor_state, bool>(bool locking) {
  auto& slots = wendro::boost_support::descriptor_slots();
  void* slot = slots.take();
  try {
    return new (slot) epoll_reactor::descriptor_state(locking);
  } catch (...) {
    slots.give_back(slot);
    throw;
  }
}

template <>
void object_pool_access::destroy<epoll_reactor::descriptor_state>(epoll_reactor::descriptor_state* o) {
  o->~descriptor_state();
  wendro::boost_support::descriptor_slots().give_back(o);
}

}  // namespace boost::asio::detail
#endif

// The loop, its reactor (with the records above), timers, threads and executors. The rest of
// Asio's non-template code (sockets, addresses, resolving, errors) is in asio_net.cpp, so that no
// one file compiles all of it.
#define BOOST_ASIO_SOURCE
#include <boost/asio/impl/any_completion_executor.ipp>
#include <boost/asio/impl/any_io_executor.ipp>
#include <boost/asio/impl/cancellation_signal.ipp>
#include <boost/asio/impl/execution_context.ipp>
#include <boost/asio/impl/executor.ipp>
#include <boost/asio/impl/handler_alloc_hook.ipp>
#include <boost/asio/impl/io_context.ipp>
#include <boost/asio/impl/multiple_exceptions.ipp>
#include <boost/asio/impl/system_context.ipp>
#include <boost/asio/impl/thread_pool.ipp>
#include <boost/asio/detail/impl/epoll_reactor.ipp>
#include <boost/asio/detail/impl/eventfd_select_interrupter.ipp>
#include <boost/asio/detail/impl/handler_tracking.ipp>
#include <boost/asio/detail/impl/posix_event.ipp>
#include <boost/asio/detail/impl/posix_mutex.ipp>
#include <boost/asio/detail/impl/posix_thread.ipp>
#include <boost/asio/detail/impl/posix_tss_ptr.ipp>
#include <boost/asio/detail/impl/reactive_descriptor_service.ipp>
#include <boost/asio/detail/impl/scheduler.ipp>
#include <boost/asio/detail/impl/service_registry.ipp>
#include <boost/asio/detail/impl/signal_set_service.ipp>
#include <boost/asio/detail/impl/strand_executor_service.ipp>
#include <boost/asio/detail/impl/strand_service.ipp>
#include <boost/asio/detail/impl/thread_context.ipp>
#include <boost/asio/detail/impl/timer_queue_ptime.ipp>
#include <boost/asio/detail/impl/timer_queue_set.ipp>
