#include "daemon/pty_holder/holder/hop_timing.hpp"

#include <algorithm>

namespace wendro::daemon::pty_holder {

void HopHalf::mark(std::uint64_t position, MonoTime at) {
  if (pending_.size() < kMaxPending) pending_.push_back({position, at});
}

void HopHalf::take_up_to(std::uint64_t position, MonoTime now) {
  while (!pending_.empty() && pending_.front().position <= position) {
    auto elapsed = std::max(now - pending_.front().at, MonoTime::duration::zero());
    pending_.pop_front();
    auto micros = std::chrono::duration_cast<std::chrono::microseconds>(elapsed).count();
    samples_[next_] = static_cast<std::uint32_t>(std::min<std::int64_t>(micros, 4294967295LL));
    next_ = (next_ + 1) % kSamples;
    filled_ = std::min(filled_ + 1, kSamples);
    ++total_;
  }
}

void HopStats::record_output_produced(std::uint64_t ring_end, MonoTime read_time) {
  std::lock_guard lock(out_mutex_);
  out_.mark(ring_end, read_time);
}

void HopStats::clear_output_marks() {
  std::lock_guard lock(out_mutex_);
  out_.clear_marks();
}

void HopStats::record_output_sent(std::uint64_t position, MonoTime now) {
  std::lock_guard lock(out_mutex_);
  out_.take_up_to(position, now);
}

void HopStats::record_input_received(std::size_t bytes, MonoTime now) {
  std::lock_guard lock(in_mutex_);
  input_total_ += bytes;
  in_.mark(input_total_, now);
}

std::uint64_t HopStats::new_writer() {
  std::lock_guard lock(in_mutex_);
  in_.clear_marks();
  input_total_ = 0;
  return ++writer_generation_;
}

void HopStats::record_input_written(std::uint64_t generation, std::uint64_t written, MonoTime now) {
  std::lock_guard lock(in_mutex_);
  if (generation == writer_generation_) in_.take_up_to(written, now);
}

HopHalf HopStats::out() const {
  std::lock_guard lock(out_mutex_);
  return out_;
}

HopHalf HopStats::in() const {
  std::lock_guard lock(in_mutex_);
  return in_;
}

}  // namespace wendro::daemon::pty_holder
