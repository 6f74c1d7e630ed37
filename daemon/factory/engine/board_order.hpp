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
  // The highest number of a board with exactly this text among the latest kKept and the older
  // ones still held somewhere (a push waiting in a connection's queue, an answer on its way);
  // none for any other text.
  std::optional<std::uint64_t> number_of(std::string_view text) const;

 private:
  std::atomic<std::uint64_t> next_{1};
  mutable std::mutex mutex_;
  std::deque<std::pair<std::uint64_t, std::shared_ptr<const std::string>>> kept_;  // oldest first
  // Boards past the latest kKept, as long as their text lives: a board that can still reach a
  // connection keeps its number there, and one nobody holds can reach none.
  std::deque<std::pair<std::uint64_t, std::weak_ptr<const std::string>>> older_;  // oldest first
};

// The engine's history, made on first use.
std::shared_ptr<BoardHistory> board_history(const FactoryEngine& engine);

// The factory_board message as the publisher pushes it and a board request here is answered,
// numbered and kept in the engine's history.
Result<std::shared_ptr<const std::string>> numbered_board_message(const FactoryEngine& engine);

// One connection's filter over every text it is sent: a numbered board older than a board this
// filter already passed is withheld; every other text passes unchanged. The sender holds the
// board's text until the filter has judged it.
std::function<std::optional<std::string>(std::string)> board_order_filter(std::shared_ptr<const BoardHistory> history);

}  // namespace wendro::factory
