#pragma once
// Runs of cards: `save_item`, the one writer of a run (its card then follows the run), and
// `start_run`, which turns a card into a queued run and moves the card to In progress.

#include <optional>

#include "daemon/factory/projects/daily_spend.hpp"
#include "daemon/factory/engine/engine.hpp"
#include "protocol/factory/card.hpp"
#include "protocol/factory/item.hpp"
#include "protocol/factory/project.hpp"
#include "protocol/node/client_identity.hpp"

namespace wendro::factory {

// Stores the run with its bookkeeping, then moves its card as the run's state says.
Result<void> save_item(const FactoryEngine& engine, const FactoryItem& item, const Internal& internal);

struct ExistingPull {
  std::uint64_t number = 0;
  std::string branch;
  std::string url;
};

// The new run's id, or the first refusal (nothing stored).
Result<Uuid> start_run(const FactoryEngine& engine, FactoryCard card, const FactoryProject& project,
                       const std::optional<Uuid>& replaced_run, const std::optional<ExistingPull>& pull,
                       const Internal& internal, const std::optional<ClientIdentity>& starter);

// The owner's stop of a live run: it ends `abandoned`; the card keeps its column for the caller.
Result<void> abandon_run(const FactoryEngine& engine, const Uuid& run_id);

}  // namespace wendro::factory
