#pragma once
// An output that records every event, for tests: bound while it lives, the previous output
// restored after.

#include <mutex>
#include <string>
#include <vector>

#include "util/log/log.hpp"

namespace wendro::log {

struct CapturedLine {
  Level level;
  std::string target;
  std::string line;  // the message and its fields
  bool operator==(const CapturedLine&) const = default;
};

class Capture {
 public:
  explicit Capture(Level from = Level::trace) : output_(std::make_shared<Recorder>(from)) {
    previous_ = set_output(output_);
  }
  ~Capture() { set_output(previous_); }
  Capture(const Capture&) = delete;
  Capture& operator=(const Capture&) = delete;

  std::vector<CapturedLine> lines() const {
    std::lock_guard lock(output_->mu);
    return output_->lines;
  }
  std::vector<std::string> messages() const {
    std::vector<std::string> out;
    for (auto& l : lines()) out.push_back(std::move(l.line));
    return out;
  }
  // Every line joined, one per row, "level target: line".
  std::string text() const {
    std::string out;
    for (const auto& l : lines())
      out += fmt::format("{} {}: {}\n", spdlog::level::to_string_view(l.level), l.target, l.line);
    return out;
  }

 private:
  struct Recorder final : Output {
    explicit Recorder(Level from) : from(from) {}
    Level level_for(std::string_view) const override { return from; }
    void write(std::string_view target, Level level, std::string_view line) override {
      std::lock_guard lock(mu);
      lines.push_back({level, std::string(target), std::string(line)});
    }
    Level from;
    mutable std::mutex mu;
    std::vector<CapturedLine> lines;
  };
  std::shared_ptr<Recorder> output_;
  std::shared_ptr<Output> previous_;
};

}  // namespace wendro::log
