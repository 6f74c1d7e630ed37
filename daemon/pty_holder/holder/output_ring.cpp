#include "daemon/pty_holder/holder/output_ring.hpp"

#include <algorithm>
#include <cstring>

namespace wendro::daemon::pty_holder {

void OutputRing::grow(std::size_t needed) {
  // Starts small: most held terminals sit idle at a prompt, and every byte of the buffer is
  // resident once allocated (it is zero-filled).
  std::size_t cap = std::max<std::size_t>(buf_.size() * 2, kFirstCapacity);
  cap = std::min<std::size_t>(std::max(cap, needed), limit_);
  std::vector<char> fresh(cap);
  std::size_t first = std::min(size_, buf_.size() - head_);
  if (size_ > 0) {
    std::memcpy(fresh.data(), buf_.data() + head_, first);
    std::memcpy(fresh.data() + first, buf_.data(), size_ - first);
  }
  buf_ = std::move(fresh);
  head_ = 0;
}

void OutputRing::append(std::string_view bytes) {
  if (bytes.size() >= limit_) {
    start_ += size_ + (bytes.size() - limit_);
    bytes = bytes.substr(bytes.size() - limit_);
    size_ = 0;
    head_ = 0;
  } else if (size_ + bytes.size() > limit_) {
    std::size_t drop = size_ + bytes.size() - limit_;
    head_ = (head_ + drop) % std::max<std::size_t>(buf_.size(), 1);
    size_ -= drop;
    start_ += drop;
  }
  if (size_ + bytes.size() > buf_.size()) grow(size_ + bytes.size());
  std::size_t tail = (head_ + size_) % buf_.size();
  std::size_t first = std::min(bytes.size(), buf_.size() - tail);
  std::memcpy(buf_.data() + tail, bytes.data(), first);
  std::memcpy(buf_.data(), bytes.data() + first, bytes.size() - first);
  size_ += bytes.size();
}

std::pair<std::uint64_t, std::string> OutputRing::read(std::uint64_t position, std::size_t max) const {
  std::uint64_t from = std::clamp(position, start_, end());
  std::size_t count = static_cast<std::size_t>(std::min<std::uint64_t>(max, end() - from));
  std::string out(count, '\0');
  if (count == 0) return {from, std::move(out)};
  std::size_t at = (head_ + static_cast<std::size_t>(from - start_)) % buf_.size();
  std::size_t first = std::min(count, buf_.size() - at);
  std::memcpy(out.data(), buf_.data() + at, first);
  std::memcpy(out.data() + first, buf_.data(), count - first);
  return {from, std::move(out)};
}

}  // namespace wendro::daemon::pty_holder
