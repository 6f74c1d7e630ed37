#pragma once
// After a restart, before the first tick: the agent turns that runs waited on were cut off.
// Each run of this node with a turn open is settled once: a turn that ended while the daemon
// was down is accepted, a cut-off triage, plan, review or stage-agent turn sends the run back,
// and a cut-off working turn gets the resume prompt once. And each time an agent's turn ends,
// its runs that waited on it may go on.

#include <boost/asio/awaitable.hpp>

#include "daemon/factory/briefs/follow_ups.hpp"
#include "daemon/factory/engine/engine.hpp"
#include "daemon/factory/projects/daily_spend.hpp"

namespace wendro::factory {

// What a cut-off working turn is sent once.
inline std::string_view resume_prompt() { return resume_message(); }

// The runs recovery looks at: those of the projects this node runs.
Result<std::vector<StoredRun>> load_runs_to_recover(const FactoryEngine& engine);
boost::asio::awaitable<void> recover_runs(const FactoryEngine& engine);

// The agent's runs waiting on its turn go on (none while its background tasks still run).
// False when the agent's newest turn still reads as open: its end may not be stored yet, so
// the caller looks again shortly.
bool finish_agent_turn(const FactoryEngine& engine, const Uuid& agent_id);
inline bool record_factory_turn_end(const FactoryEngine& engine, const Uuid& agent_id) { return finish_agent_turn(engine, agent_id); }

}  // namespace wendro::factory
