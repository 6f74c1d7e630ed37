#pragma once
// A card moved to another project: refused while it runs, is held or proposes a project, and
// between forge projects of different accounts; its runs that wait on the owner are stopped,
// it lands at the end of the other project's Backlog with what tied it to the old project
// cleared, and what is left of its runs in the old place (its issue, its branches, its failed
// runs' clones) is cleaned up or noted.

#include <optional>
#include <string>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "daemon/factory/projects/daily_spend.hpp"
#include "daemon/factory/engine/engine.hpp"
#include "protocol/factory/card.hpp"
#include "protocol/factory/item.hpp"
#include "protocol/factory/project.hpp"
#include "protocol/node/client_identity.hpp"

namespace wendro::factory {

Result<void> check_card_move(const FactoryCard& card, const FactoryProject& from, const FactoryProject& to, bool live_run);

// The card as it arrives: the target's Main board, Backlog at `rank`, nothing of its old runs,
// and "Moved from {former}." at the end of its body when a former place is given.
FactoryCard card_moved_to_project(FactoryCard card, const FactoryProject& to, std::string rank,
                                  const std::optional<std::string>& former);

struct RelocationInventory {
  std::vector<Uuid> waiting;
  std::vector<std::pair<Uuid, std::string>> failed;  // the run and the OS account it ran as
  std::vector<std::string> branches;                 // sorted, each once
};
RelocationInventory relocation_inventory(const std::vector<StoredRun>& runs, const Uuid& card_id);

// Moves the card, all or nothing, then tidies its old forge repository as far as it can: the
// issue it came from gets a comment naming the new project (and is closed on GitHub and
// GitLab) when the card's board links to the old project's own repository, and the branches of
// its ended runs that never became pull requests are deleted there. The notes say what stayed;
// none when everything was tidied. `person` is who asked; it stops the waiting runs.
boost::asio::awaitable<Result<std::vector<std::string>>> relocate_card(const FactoryEngine& engine, Uuid card_id, Uuid project_id,
                                                                       std::optional<ClientIdentity> person);

// What the owner is told when a run's agent says the work belongs in `repo`: the project that
// has that repository, else that one is needed. Nothing is moved by itself.
Result<std::string> propose_relocation(const FactoryEngine& engine, const FactoryItem& item, std::string_view repo);

}  // namespace wendro::factory
