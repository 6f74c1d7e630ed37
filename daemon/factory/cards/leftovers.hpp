#pragma once
// What the runs of a deleted card leave on disk: a failed run's clone in its account's factory
// folder, and the evidence files the factory copied for a run. Once the card is gone nothing
// will use them again, so each tick's sweep removes them; it never fails the tick.

#include <set>

#include "daemon/factory/engine/engine.hpp"
#include "daemon/factory/engine/record_cache.hpp"
#include "daemon/factory/engine/store_records.hpp"

namespace wendro::factory {

// `runs` as the tick read them; only the runs of `local` projects (this node's) are swept.
void sweep_factory_leftovers(const FactoryEngine& engine, const ParsedList<StoredRun>& runs, const std::set<Uuid>& local);

}  // namespace wendro::factory
