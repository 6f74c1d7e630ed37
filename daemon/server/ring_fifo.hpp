#pragma once
// A first-in first-out buffer that takes no memory until its first item: a connection holds
// dozens of queues that mostly never see one, and std::deque allocates on construction. Grows by
// doubling a ring; keeps its storage once it has some (a queue in use stays in use).

#include <cstddef>
#include <memory>
#include <optional>
#include <utility>

namespace wendro::daemon::server {

template <class T>
class RingFifo {
 public:
  RingFifo() = default;
  RingFifo(RingFifo&& o) noexcept { swap(o); }
  RingFifo& operator=(RingFifo&& o) noexcept {
    RingFifo(std::move(o)).swap(*this);
    return *this;
  }

  bool empty() const { return size_ == 0; }
  std::size_t size() const { return size_; }

  T& front() { return *slots_[head_]; }

  template <class... Args>
  T& emplace_back(Args&&... args) {
    if (size_ == capacity_) grow();
    auto& slot = slots_[(head_ + size_) & (capacity_ - 1)];
    slot.emplace(std::forward<Args>(args)...);
    ++size_;
    return *slot;
  }
  void push_back(T item) { emplace_back(std::move(item)); }

  void pop_front() {
    slots_[head_].reset();
    head_ = (head_ + 1) & (capacity_ - 1);
    if (--size_ == 0) head_ = 0;
  }

  void swap(RingFifo& o) noexcept {
    std::swap(slots_, o.slots_);
    std::swap(capacity_, o.capacity_);
    std::swap(head_, o.head_);
    std::swap(size_, o.size_);
  }

  // Visits the items oldest first.
  template <class F>
  void for_each(F&& f) {
    for (std::size_t i = 0; i < size_; ++i) f(*slots_[(head_ + i) & (capacity_ - 1)]);
  }

 private:
  void grow() {
    const std::size_t next = capacity_ == 0 ? 4 : capacity_ * 2;
    auto slots = std::make_unique<std::optional<T>[]>(next);
    for (std::size_t i = 0; i < size_; ++i) {
      auto& from = slots_[(head_ + i) & (capacity_ - 1)];
      slots[i].emplace(std::move(*from));
      from.reset();
    }
    slots_ = std::move(slots);
    capacity_ = next;
    head_ = 0;
  }

  std::unique_ptr<std::optional<T>[]> slots_;
  std::size_t capacity_ = 0;  // zero or a power of two
  std::size_t head_ = 0;
  std::size_t size_ = 0;
};

}  // namespace wendro::daemon::server
