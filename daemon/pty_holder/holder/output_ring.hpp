#pragma once
// The newest terminal output of a holder, addressed by absolute offsets: offset 0 is the first
// byte the holder ever received, across respawns. At most `limit` bytes are kept; older ones
// are dropped and counted in start(), so a reader learns how much it missed. Storage grows with
// the output up to the limit (an idle holder keeps almost nothing) and then wraps around.

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace wendro::daemon::pty_holder {

class OutputRing {
 public:
  static constexpr std::uint64_t kDefaultLimit = 4194304;
  // The storage's first size; it doubles from there as output comes.
  static constexpr std::size_t kFirstCapacity = 4096;

  explicit OutputRing(std::uint64_t limit = kDefaultLimit) : limit_(limit) {}

  void append(std::string_view bytes);
  // Up to `max` bytes from `position` clamped into [start, end], with the offset used.
  std::pair<std::uint64_t, std::string> read(std::uint64_t position, std::size_t max) const;

  std::uint64_t start() const { return start_; }
  std::uint64_t end() const { return start_ + size_; }
  std::size_t size() const { return size_; }
  std::uint64_t limit() const { return limit_; }

 private:
  void grow(std::size_t needed);

  std::uint64_t limit_;
  std::vector<char> buf_;  // circular once it reached its final size
  std::size_t head_ = 0;   // index of the oldest byte
  std::size_t size_ = 0;
  std::uint64_t start_ = 0;
};

}  // namespace wendro::daemon::pty_holder
