#pragma once
// The latency of the two hops a holder adds: `in`, from an input frame decoded to the write
// into the terminal having returned, and `out`, from output read from the terminal to the
// output frame carrying it having been sent. A mark is a byte position (an output offset, or a
// running count of input bytes); a sample is taken when a later event passes the position.
// Fixed memory: 1,024 pending marks and 512 samples per hop; marks beyond that are dropped.

#include <array>
#include <chrono>
#include <cstdint>
#include <deque>
#include <mutex>

namespace wendro::daemon::pty_holder {

using MonoTime = std::chrono::steady_clock::time_point;

class HopHalf {
 public:
  static constexpr std::size_t kMaxPending = 1024;
  static constexpr std::size_t kSamples = 512;

  // Under the caller's lock of this half.
  void mark(std::uint64_t position, MonoTime at);
  void take_up_to(std::uint64_t position, MonoTime now);
  void clear_marks() { pending_.clear(); }

  std::size_t filled() const { return filled_; }
  std::size_t next() const { return next_; }
  std::uint64_t total() const { return total_; }
  std::uint32_t sample(std::size_t i) const { return samples_[i]; }
  std::size_t pending() const { return pending_.size(); }

 private:
  struct Mark {
    std::uint64_t position;
    MonoTime at;
  };
  std::deque<Mark> pending_;
  std::array<std::uint32_t, kSamples> samples_{};
  std::size_t next_ = 0, filled_ = 0;
  std::uint64_t total_ = 0;
};

class HopStats {
 public:
  void record_output_produced(std::uint64_t ring_end, MonoTime read_time);
  void clear_output_marks();
  void record_output_sent(std::uint64_t position, MonoTime now);
  void record_input_received(std::size_t bytes, MonoTime now);
  // A new terminal writer: forgets the input marks and returns the writer's generation.
  std::uint64_t new_writer();
  // After a write of the writer of `generation` returned, `written` bytes in total.
  void record_input_written(std::uint64_t generation, std::uint64_t written, MonoTime now);

  // Copies for tests and metrics.
  HopHalf out() const;
  HopHalf in() const;

 private:
  mutable std::mutex out_mutex_, in_mutex_;
  HopHalf out_, in_;
  std::uint64_t input_total_ = 0;
  std::uint64_t writer_generation_ = 0;
};

}  // namespace wendro::daemon::pty_holder
