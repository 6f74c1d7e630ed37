#pragma once
// Whether a card stands on a board linked to a given forge repository: the test an issue or CI
// event of that repository passes before it touches the card; and the GitHub repository a git
// remote's address names.

#include <optional>
#include <string>
#include <string_view>

#include "daemon/factory/engine/engine.hpp"
#include "protocol/factory/card.hpp"
#include "protocol/factory/project.hpp"
#include "util/error.hpp"

namespace wendro::factory {

// True when the card's board is stored and not removed, and links `repo`'s account and a
// repository of the same name (ASCII case ignored); false for a folder source.
Result<bool> board_links_repo(const FactoryEngine& engine, const FactoryProjectSource& repo, const FactoryCard& card);

// A git remote's address as "host/path": "https://github.com/a/b.git" and "git@github.com:a/b"
// both give "github.com/a/b" (the host lower-cased, user names, a final "/" and ".git" dropped).
std::optional<std::string> remote_link(std::string_view address);
// The "owner/name" of a link on GitHub's public host; none for another host or path.
std::optional<std::string> github_repo_of_link(std::string_view link);

}  // namespace wendro::factory
