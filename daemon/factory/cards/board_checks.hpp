#pragma once
// The rules of a project's boards: a saved board's name and issue link, what deleting one takes
// with it, and whether a repository is a forge project's own.

#include <optional>
#include <string>
#include <vector>

#include "protocol/factory/board.hpp"
#include "protocol/factory/card.hpp"
#include "protocol/factory/project.hpp"
#include "util/error.hpp"
#include "util/uuid.hpp"

namespace wendro::factory {

inline constexpr std::size_t kMaxBoardNameChars = 60;

// Makes the board plain (its name and link repository trimmed, a blank link label dropped),
// then checks it against the project it is saved on. A refused board may come back partly
// plain; nothing of it is to be stored.
Result<void> check_board_save(FactoryProjectBoard& board, const FactoryProject& project);

// The cards that go with the board, or the refusal while any of them is held or worked.
Result<std::vector<FactoryCard>> check_board_delete(const std::vector<FactoryCard>& cards, const Uuid& board_id);

// Whether `repo` ("owner/name", reached through `account_id`) is the forge project's own
// repository, letter case aside.
bool same_repository(const FactoryProject& project, const std::optional<std::string>& repo, const Uuid& account_id);

}  // namespace wendro::factory
