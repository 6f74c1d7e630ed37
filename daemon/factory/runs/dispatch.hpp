#pragma once
// The dispatcher: which Ready cards of this node's projects start a run now. The node keeps at
// most eight runs that hold an agent; the free places are shared between projects by smooth
// weighted round robin, and projects whose limits, budget or rules do not allow new work get
// none.

#include <cstdint>
#include <map>
#include <vector>

#include "daemon/factory/projects/daily_spend.hpp"
#include "daemon/factory/engine/engine.hpp"
#include "protocol/factory/card.hpp"
#include "protocol/factory/project.hpp"

namespace wendro::factory {

struct DispatchCandidate {
  FactoryProject project;
  std::vector<Uuid> ready;  // in start order
  std::uint32_t active = 0;
  std::uint32_t open_pulls = 0;
  std::uint32_t open_pull_limit = 3;
  bool harness_blocked = false;
};

struct DispatchPick {
  Uuid project_id;
  Uuid card_id;
  bool operator==(const DispatchPick&) const = default;
};

// At most `free_places` picks in start order, each project's lane by smooth weighted round
// robin; `counters` are kept between passes (those of projects without a lane are dropped).
std::vector<DispatchPick> pick_dispatch_cards(const std::vector<DispatchCandidate>& lanes, std::uint32_t free_places,
                                              std::map<Uuid, std::int64_t>& counters);
// The positions of the lanes that may take one more card, given how many each gave this pass.
std::vector<std::size_t> eligible_lanes(const std::vector<DispatchCandidate>& lanes, const std::vector<std::size_t>& picked);

// The runs among `items` other than `asking` that hold an open pull request (any state but
// merged, failed and abandoned counts, waiting_owner too).
std::uint32_t count_open_factory_pulls(const std::vector<FactoryItem>& items, const Uuid& asking);

// How a run in this state counts against the node's places and its project's WIP limit.
std::uint32_t node_slot(const FactoryItem& item);
std::uint32_t project_slot(const FactoryItem& item);

// One dispatch pass of the tick; the started runs' ids. `local_projects` are the projects this
// node runs (local_runner_projects), when the caller has them.
Result<std::vector<Uuid>> dispatch(const FactoryEngine& engine);
Result<std::vector<Uuid>> dispatch(const FactoryEngine& engine, const std::vector<FactoryProject>& local_projects);

}  // namespace wendro::factory
