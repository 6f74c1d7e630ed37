#pragma once
// The factory boards built lately, numbered in the order they were built. A board reaches a
// client on two paths (the publisher's push after a change, and the answer to the client's own
// request), so a push built before an answer can arrive after it: each connection's filter
// withholds a board older than one it already passed, and the client never steps back.

#include <atomic>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "daemon/factory/engine/engine.hpp"

namespace wendro::factory {

class BoardHistory {
 public:
  static constexpr std::size_t kKept = 8;

  // Taken before the board's records are read: a higher number read them later.
  std::uint64_t next_number() { return next_.fetch_add(1, std::memory_order_relaxed); }
  void keep(std::uint64_t number, std::shared_ptr<const std::string> text);
  // The highest number of a kept board with exactly this text; none when it is not kept.
  std::optional<std::uint64_t> number_of(std::string_view text) const;

 private:
  std::atomic<std::uint64_t> next_{1};
  mutable std::mutex mutex_;
  std::deque<std::pair<std::uint64_t, std::shared_ptr<const std::string>>> kept_;  // oldest first
};

// The engine's history, made on first use.
std::shared_ptr<BoardHistory> board_history(const FactoryEngine& engine);

// The factory_board message as the publisher pushes it and a board request here is answered,
// numbered and kept in the engine's history.
Result<std::shared_ptr<const std::string>> numbered_board_message(const FactoryEngine& engine);

// One connection's filter over every text it is sent: a kept board older than a board this
// filter already passed is withheld; every other text passes unchanged.
std::function<std::optional<std::string>(std::string)> board_order_filter(std::shared_ptr<const BoardHistory> history);

}  // namespace wendro::factory
