/*
 * Checks a board before it is stored or deleted, and compares a repository with a project's own.
 * Saving trims the board in place and then judges the trimmed text, so the caller stores the
 * object it passed in. Cards and project arrive as arguments, and deletion hands back the affected
 * cards for the caller to deal with.
 */
#include "daemon/factory/cards/board_checks.hpp"

#include <variant>

#include "util/text/ascii.hpp"
#include "util/text/names.hpp"
#include "util/text/unicode.hpp"

namespace wendro::factory {

namespace {

const FactoryProjectSource::Forge* forge_of(const FactoryProject& project) {
  // Null for a project with another kind of source, so callers test the pointer before reading the
  // repository.
  return std::get_if<FactoryProjectSource::Forge>(&project.source.v);
}

}  // namespace

Result<void> check_board_save(FactoryProjectBoard& board, const FactoryProject& project) {
  if (board.project_id != project.id) return fail("a board cannot move to another project");
  board.name = std::string(text::trim_unicode_space(board.name));
  const std::size_t chars = text::count_code_points(board.name);
  if (chars == 0 || chars > kMaxBoardNameChars) return failf("a board needs a name of 1-{} characters", kMaxBoardNameChars);
  if (!board.link) return {};
  auto& link = *board.link;
  link.repo = std::string(text::trim_unicode_space(link.repo));
  if (link.label) {
    auto label = std::string(text::trim_unicode_space(*link.label));
    // A blank label becomes none, so a label that is present has text in it.
    link.label = label.empty() ? std::nullopt : std::optional<std::string>(std::move(label));
  }
  if (text::repo_path_segments(link.repo) != 2) return failf("'{}' is not an owner/name repository", link.repo);
  // A project without a forge may link any owner/name repository.
  if (const auto* forge = forge_of(project); forge && !text::iequals_ascii(forge->repo, link.repo))
    return failf("a board of {} can only link {}'s issues", forge->repo, forge->repo);
  return {};
}

Result<std::vector<FactoryCard>> check_board_delete(const std::vector<FactoryCard>& cards, const Uuid& board_id) {
  std::vector<FactoryCard> on_board;
  std::size_t running = 0;
  for (const auto& card : cards) {
    if (card.board_id != board_id || card.removed) continue;
    // A card that is both held and claimed counts once.
    if (card.hold || card.claimed_by) ++running;
    on_board.push_back(card);
  }
  if (running == 1) return fail("stop or release the board's running card before deleting the board");
  if (running > 1) return failf("stop or release the board's {} running cards before deleting the board", running);
  return on_board;
}

bool same_repository(const FactoryProject& project, const std::optional<std::string>& repo, const Uuid& account_id) {
  const auto* forge = forge_of(project);
  return forge && repo && forge->account_id == account_id && text::iequals_ascii(forge->repo, *repo);
}

}  // namespace wendro::factory
