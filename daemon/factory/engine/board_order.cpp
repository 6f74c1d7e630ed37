/*
 * Gives each board message a number before it is built, remembers its text, and finds the number
 * again from the text alone. The engine's one history serves both the building side and the
 * connection filters, and each filter adds its own mark of the newest number it passed. A text the
 * history does not know passes through, so a board has to be kept before it is sent.
 */
#include "daemon/factory/engine/board_order.hpp"

#include <map>

#include "daemon/factory/engine/snapshots.hpp"

namespace wendro::factory {

void BoardHistory::keep(std::uint64_t number, std::shared_ptr<const std::string> text) {
  std::lock_guard lock(mutex_);
  // Boards finish building out of order; the list stays in number order.
  auto at = kept_.end();
  while (at != kept_.begin() && std::prev(at)->first > number) --at;
  // With 4, 5 and 7 kept, board 6 steps back past 7 and goes in between.
  kept_.emplace(at, number, std::move(text));
  std::erase_if(older_, [](const auto& board) { return board.second.expired(); });
  while (kept_.size() > kKept) {
    // A board that finished building late can fall out at once, below a held older one.
    auto place = older_.end();
    while (place != older_.begin() && std::prev(place)->first > kept_.front().first) --place;
    // The weak reference is made before the pop drops the strong one. If nobody else holds the
    // text it expires there, and the next keep sweeps it out.
    older_.emplace(place, kept_.front().first, kept_.front().second);
    kept_.pop_front();
  }
}

std::optional<std::uint64_t> BoardHistory::number_of(std::string_view text) const {
  std::lock_guard lock(mutex_);
  // Searched from the newest, so of two boards with the same text the higher number counts. The
  // lower one could make a filter withhold a current board.
  for (auto it = kept_.rbegin(); it != kept_.rend(); ++it)
    if (std::string_view(*it->second) == text) return it->first;
  for (auto it = older_.rbegin(); it != older_.rend(); ++it)
    if (auto held = it->second.lock(); held && std::string_view(*held) == text) return it->first;
  return std::nullopt;
}

std::shared_ptr<BoardHistory> board_history(const FactoryEngine& engine) {
  static std::mutex mutex;
  static auto* histories = new std::map<const FactoryEngine*, std::shared_ptr<BoardHistory>>();
  std::lock_guard lock(mutex);
  auto& history = (*histories)[&engine];
  if (!history) history = std::make_shared<BoardHistory>();
  return history;
}

Result<std::shared_ptr<const std::string>> numbered_board_message(const FactoryEngine& engine) {
  const std::shared_ptr<BoardHistory> history = board_history(engine);
  const std::uint64_t number = history->next_number();
  auto text = factory_board_message(engine);
  if (!text) return std::unexpected(std::move(text.error()));
  auto shared = std::make_shared<const std::string>(std::move(*text));
  history->keep(number, shared);
  return shared;
}

std::function<std::optional<std::string>(std::string)> board_order_filter(std::shared_ptr<const BoardHistory> history) {
  struct Passed {
    std::mutex mutex;
    std::uint64_t newest = 0;
  };
  // Shared because std::function needs a copyable callable and a mutex cannot be copied; copies of
  // one filter use the same mark.
  auto passed = std::make_shared<Passed>();
  return [history = std::move(history), passed](std::string text) -> std::optional<std::string> {
    constexpr std::string_view kBoard = R"({"type":"factory_board")";
    if (!text.starts_with(kBoard)) return text;
    const std::optional<std::uint64_t> number = history->number_of(text);
    if (!number) return text;
    std::lock_guard lock(passed->mutex);
    // Only a strictly lower number is withheld: after 7, board 6 is dropped but 7 may pass again.
    if (*number < passed->newest) return std::nullopt;
    passed->newest = *number;
    return text;
  };
}

}  // namespace wendro::factory
