/*
 * Keeps turn_pending, the mark that a run waits on an agent's turn, in step with what the stored
 * transcripts show. recover_runs goes through the loaded runs once and lets settle_open_turn
 * accept, send back or resume each open turn. finish_agent_turn does the matching work for one
 * agent whose turn is reported over: it clears the mark on that agent's runs and wakes the engine.
 * Both rely on the engine's cut_off test to tell an open turn from a closed one, and both save a
 * run together with its bookkeeping.
 */
#include "daemon/factory/runs/recovery.hpp"

#include <set>

#include "daemon/factory/briefs/follow_ups.hpp"
#include "daemon/db/agents/agents.hpp"
#include "daemon/db/agents/transcript/scans.hpp"
#include "daemon/db/factory/factory_items.hpp"
#include "daemon/factory/engine/store_records.hpp"
#include "daemon/factory/internal_state.hpp"
#include "daemon/factory/log.hpp"
#include "daemon/factory/projects/projects.hpp"
#include "daemon/factory/runs/items.hpp"
#include "protocol/rec/rec.hpp"

namespace wendro::factory {
namespace {

using log::kv;
using S = FactoryState;

// The states in which a run can wait on an agent's turn. In any other state a turn_pending mark is
// ignored by both recovery and finish_agent_turn, so a new state that runs an agent has to be
// added here.
bool is_agent_turn_state(FactoryState s) {
  switch (s) {
    case S::Triaging:
    case S::Planning:
    case S::Coding:
    case S::Fixing:
    case S::Reviewing:
    case S::CiFixing:
    case S::StageAgent:
    case S::Addressing:
    case S::ResolvingConflicts:
      return true;
    default:
      return false;
  }
}

// In these states the turn may belong to the separate review agent. Planning is not among them:
// its turn is looked up under the run's own agent.
bool is_review_agent_state(FactoryState s) { return s == S::Triaging || s == S::Reviewing || s == S::StageAgent; }

// Whether the run needs storing after its cut-off check.
boost::asio::awaitable<bool> settle_open_turn(const FactoryEngine& engine, db::Database& db, FactoryItem& item, Internal& internal) {
  // Falls back to the run's own agent when no review agent is recorded. The caller must have
  // checked that agent_id is set, since it is dereferenced here.
  const Uuid agent = is_review_agent_state(item.state) && internal.review_agent_id ? *internal.review_agent_id : *item.agent_id;
  // A transcript that cannot be read decides nothing: false leaves the stored run as it was, with
  // its turn still pending.
  auto transcript = db::load_agent_with_transcript(db, agent);
  if (!transcript) {
    factory_log().warn("could not read a factory run's transcript",
                       {kv("item_id", item.id.to_string()), kv("error", transcript.error().to_string())});
    co_return false;
  }
  const auto turns = engine.agent_turns();
  // An empty transcript counts as cut off, since the turn left no trace. Without a cut_off test,
  // any transcript with lines counts as ended.
  const bool cut_off = transcript->lines.empty() || (turns.cut_off && turns.cut_off(transcript->provider, transcript->lines));
  if (!cut_off) {
    internal.turn_pending = false;  // it ended while the daemon was down; the next tick reads it
  } else if (item.state == S::Triaging || item.state == S::Planning || item.state == S::Reviewing || item.state == S::StageAgent) {
    // These turns are started over instead of resumed, so the reviewed commit, the diff and the
    // stage are dropped along with the mark.
    internal.turn_pending = false;
    internal.reviewed_sha.reset();
    internal.reviewed_diff.reset();
    item.stage.reset();
    // Triage and planning go back to Queued; a review or stage-agent turn goes back only to
    // SelfVerify, which keeps the coding work done before it.
    item.state = item.state == S::Triaging || item.state == S::Planning ? S::Queued : S::SelfVerify;
  } else if (!internal.resent) {
    // This error stands when the engine has no send function, so that case is logged the same way
    // as a failed send.
    Result<void> sent = fail("the factory's agent turns are not running on this node yet");
    const std::string resume(resume_message());
    if (turns.send) sent = co_await turns.send(agent, resume);
    if (!sent)
      factory_log().warn("could not resend a cut-off factory turn", {kv("item_id", item.id.to_string()), kv("error", sent.error().to_string())});
    else
      internal.turn_sent_at = Timestamp::now();
    // The turn stays pending after a resend, because the run now waits for the resumed turn to
    // end. The mark is saved with the run, so a second restart does not send the prompt again.
    internal.resent = true;  // at most once, sent or not
  }
  co_return true;
}

}  // namespace


Result<std::vector<StoredRun>> load_runs_to_recover(const FactoryEngine& engine) { return load_local_items(engine); }

boost::asio::awaitable<void> recover_runs(const FactoryEngine& engine) {
  auto db = engine.store();
  // A store that cannot be opened becomes the error of the load, so both failures end in the one
  // warning below.
  auto runs = db ? load_runs_to_recover(engine) : Result<std::vector<StoredRun>>(std::unexpected(db.error()));
  if (!runs) {
    factory_log().warn("could not load factory runs to recover", {kv("error", runs.error().to_string())});
    co_return;
  }
  for (auto& [item, internal] : *runs) {
    // Skips runs that wait on nothing and those without an agent; settle_open_turn depends on the
    // last check.
    if (!internal.turn_pending || !is_agent_turn_state(item.state) || !item.agent_id) continue;
    const bool settled = co_await settle_open_turn(engine, **db, item, internal);
    if (!settled) continue;
    // A failed save is only logged, so one run cannot keep the others from being recovered.
    if (auto r = save_item(engine, item, internal); !r)
      factory_log().warn("could not save a recovered factory run", {kv("item_id", item.id.to_string()), kv("error", r.error().to_string())});
  }
}

// Only a turn that still reads as open gives false. Read errors give true as well, so the caller
// does not keep looking again because of them.
bool finish_agent_turn(const FactoryEngine& engine, const Uuid& agent_id) {
  auto db = engine.store();
  if (!db) return true;
  auto agent = db::load_agent(**db, agent_id.to_string());
  if (!agent) {
    factory_log().warn("could not read the background tasks of a factory agent",
                       {kv("agent_id", agent_id.to_string()), kv("error", agent.error().to_string())});
  } else if (*agent) {
    // The provider comes from the agent's record. When the agent is unknown or its tasks cannot be
    // read, the check is passed over and the transcript decides.
    auto tasks = db::load_agent_background_tasks(**db, agent_id, (*agent)->provider);
    if (!tasks) {
      factory_log().warn("could not read the background tasks of a factory agent",
                         {kv("agent_id", agent_id.to_string()), kv("error", tasks.error().to_string())});
    } else if (!tasks->empty()) {
      factory_log().info("factory turn ended with background tasks running, waiting for them",
                         {kv("agent_id", agent_id.to_string()), kv("count", tasks->size())});
      return true;
    }
  }
  // An idle notice can come late or twice: only a transcript whose newest turn is closed ends
  // the turn a run waits on (the next turn's user entry is stored before the agent gets it).
  const auto turns = engine.agent_turns();
  if (turns.cut_off) {
    auto transcript = db::load_agent_with_transcript(**db, agent_id);
    if (!transcript) {
      factory_log().warn("could not read a factory run's transcript",
                         {kv("agent_id", agent_id.to_string()), kv("error", transcript.error().to_string())});
      return true;
    }
    // Here an empty transcript does not count as open, unlike in recovery, so it does not hold the
    // runs back.
    if (!transcript->lines.empty() && turns.cut_off(transcript->provider, transcript->lines)) {
      factory_log().debug("factory agent's newest turn is still open", {kv("agent_id", agent_id.to_string())});
      return false;
    }
  }
  auto rows = db::load_agent_factory_items(**db, agent_id.to_string());
  if (!rows) {
    factory_log().warn("could not read the factory runs of an agent", {kv("agent_id", agent_id.to_string()), kv("error", rows.error().to_string())});
    return true;
  }
  // One agent can have several runs. An unreadable one is logged and skipped, and the rest are
  // still handled.
  for (const auto& [record, bookkeeping] : *rows) {
    auto item = rec::read<FactoryItem>(record);
    auto internal = parse_internal(bookkeeping);
    if (!item || !internal) {
      factory_log().warn("factory run has unreadable bookkeeping",
                         {kv("item_id", item ? item->id.to_string() : std::string()),
                          kv("error", (item ? internal.error() : item.error()).to_string())});
      continue;
    }
    // The agent may be the run's own or its review agent; either way the run must also be waiting
    // on a turn in an agent state.
    const bool of_agent = item->agent_id == agent_id || internal->review_agent_id == agent_id;
    if (!of_agent || !internal->turn_pending || !is_agent_turn_state(item->state)) continue;
    if (engine.inflight(item->id)) {
      // A step or an owner's answer is sending this run a turn: look again once it let go.
      engine.defer_idle_agent(agent_id);
      continue;
    }
    // Saved before the wake, so that the tick it causes finds the turn finished.
    internal->turn_pending = false;
    if (auto r = save_item(engine, *item, *internal); !r)
      factory_log().warn("could not record a finished factory turn", {kv("item_id", item->id.to_string()), kv("error", r.error().to_string())});
    engine.wake().notify();
  }
  return true;
}

}  // namespace wendro::factory
