#include "daemon/factory/projects/board_links.hpp"

#include "daemon/factory/engine/store_records.hpp"
#include "util/text/ascii.hpp"

namespace wendro::factory {

Result<bool> board_links_repo(const FactoryEngine& engine, const FactoryProjectSource& repo, const FactoryCard& card) {
  auto board = load_board(engine, card.board_id);
  if (!board) return std::unexpected(std::move(board.error()));
  const auto* forge = std::get_if<FactoryProjectSource::Forge>(&repo.v);
  if (!*board || (*board)->removed || !forge || !(*board)->link) return false;
  const FactoryIssueLink& link = *(*board)->link;
  return link.account_id == forge->account_id && text::iequals_ascii(link.repo, forge->repo);
}

}  // namespace wendro::factory
