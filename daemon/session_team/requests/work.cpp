// Handing work to workers and collecting it: `assign` (a worker at once, or the team's queue
// past the cap), the queue's drain after each report, `handoff` (one worker, waited for),
// `team_wait` (several, waited for) and the worker's `report_worker_result`, which wakes them.

#include <algorithm>

#include "daemon/server/ws/send_to_client.hpp"
#include "daemon/session_team/members/start.hpp"
#include "daemon/session_team/requests/requests.hpp"
#include "util/clock.hpp"

namespace wendro::daemon::session_team {

namespace asio = boost::asio;

namespace {

// A worker counts as finished once any report is stored, a failed one too. Results are keyed by
// the id's text form, not by the Uuid.
bool has_result(const Team& team, const Uuid& worker) { return team.worker_results.contains(worker.to_string()); }

// Shared by assign, the queue's drain and the hand-off, so that a worker started through each of
// them is asked for with isolate set.
SpawnRequest worker_for(const Uuid& team_id, std::string working_dir, const std::optional<std::string>& name,
                        const std::optional<TeamAgent>& agent, const std::optional<std::string>& role,
                        const std::optional<ModelTier>& tier, const std::optional<TeamPermissionMode>& mode) {
  return SpawnRequest{.team_id = team_id,
                      .working_dir = std::move(working_dir),
                      .name = name,
                      .agent = agent,
                      .role = role,
                      .tier = tier,
                      .permission_mode = mode,
                      .isolate = true};
}

}  // namespace

// The team is read after the lock is taken, so `change` works on what the last holder stored and
// no update is lost. The store is awaited while the guard is still held. `change` is a reference
// used after a suspension, so callers keep the function in a named local until this returns.
asio::awaitable<std::optional<Team>> update_team_record(const SessionTeamServices& s, const Uuid& team_id,
                                                        const std::function<void(Team&)>& change) {
  // Declared before the guard, so it is destroyed after it.
  const auto lock = s.teams->lock_of(team_id);
  auto guard = co_await TeamLockGuard::acquire(lock);
  auto team = find_team(s, team_id);
  if (!team) co_return std::nullopt;
  change(*team);
  co_await store_team(s, *team);
  co_return team;
}

// The lambda runs under the team's lock and passes its findings out through `member` and
// `recorded`. Three ends are told apart afterwards: no such team, a session that is not one of its
// workers, and a recorded report.
asio::awaitable<Replies> handle_report_worker_result(const SessionTeamServices& s,
                                                     const client_message::ReportWorkerResult& request) {
  std::optional<WorkerResult> recorded;
  bool member = true;
  const std::function<void(Team&)> change = [&](Team& team) {
    const auto& ids = team.worker_session_ids;
    if (std::find(ids.begin(), ids.end(), request.worker_session_id) == ids.end()) {
      member = false;
      return;
    }
    // The success value can differ from the one in the request, because recorded_success turns an
    // unproven claim into an unknown one. The waiter and the reply both use this recorded value.
    recorded = WorkerResult{.success = recorded_success(request.reported_via, request.success),
                            .result = request.result,
                            .reported_at = Timestamp::now(),
                            .reported_via = request.reported_via};
    // A second report from the same worker replaces the first, so reported_count below does not
    // grow with it.
    team.worker_results.insert_or_assign(request.worker_session_id.to_string(), *recorded);
    team.last_active = team.updated_at = Timestamp::now();
  };
  auto stored = co_await update_team_record(s, request.team_id, change);
  if (!stored) co_return Replies{server::error_reply(team_not_found(request.team_id))};
  if (!member)
    co_return Replies{server::error_reply(fmt::format("session {} is not a worker in team {}",
                                                      request.worker_session_id.to_string(), request.team_id.to_string()))};
  // The result is stored before the waiter is woken, so it can be found in the team's record by
  // then. Taking the entry out first means that a later report finds no waiter and cannot deliver
  // to this wait twice. With nobody waiting, the stored result remains for a later team_wait.
  if (auto waiter = s.waiters->take(request.worker_session_id)) waiter->deliver({request.worker_session_id, recorded});
  server_message::WorkerResultReceived received{.team_id = request.team_id,
                                                .worker_session_id = request.worker_session_id,
                                                .success = recorded->success,
                                                .result = request.result,
                                                .reported_via = request.reported_via,
                                                .reported_count = rec::Usize{stored->worker_results.size()},
                                                .total_workers = rec::Usize{stored->worker_session_ids.size()}};
  co_return Replies{ServerMessage::make(std::move(received)), ServerMessage::make(server_message::TeamUpdated{*stored})};
}

// Below kWorkerCap unfinished workers, a worker is spawned now and gets the prompt as a message
// from the leader. At the cap the work is put in the team's queue, which start_queued_assignments
// empties. Finished workers do not count towards the cap.
asio::awaitable<Replies> handle_assign(const SessionTeamServices& s, const client_message::Assign& request) {
  auto team = find_team(s, request.team_id);
  if (!team) co_return Replies{server::error_reply(team_not_found(request.team_id))};
  if (count_active_workers(*team) < kWorkerCap) {
    const auto spawn = worker_for(request.team_id, request.working_dir.value_or(""), request.worker_name, request.agent,
                                  request.role, request.tier, request.permission_mode);
    auto outcome = co_await spawn_teammate(s, spawn);
    // Without both a team and a session there is nobody to send the prompt to, so the spawn's own
    // replies are the answer.
    if (!outcome.team || !outcome.worker_session) co_return std::move(outcome.replies);
    const auto worker = outcome.worker_session->id;
    const std::optional<Uuid> to_worker = worker;
    co_await deliver_team_message(s, request.team_id, outcome.team->leader_session_id, to_worker, request.prompt);
    co_return Replies{ServerMessage::make(server_message::WorkerAssigned{.team_id = request.team_id, .worker_session_id = worker})};
  }
  // The id is made here so that the reply can name the queued assignment, and the leader's later
  // notice names the same one.
  const QueuedAssignment queued{.id = Uuid::v4(),
                                .prompt = request.prompt,
                                .name = request.worker_name,
                                .role = request.role,
                                .agent = request.agent,
                                .tier = request.tier,
                                .permission_mode = request.permission_mode,
                                .queued_at = Timestamp::now()};
  const std::function<void(Team&)> change = [&](Team& t) {
    t.queued_assignments.push_back(queued);
    t.updated_at = Timestamp::now();
  };
  auto stored = co_await update_team_record(s, request.team_id, change);
  if (!stored) co_return Replies{server::error_reply(team_not_found(request.team_id))};
  // The position is the queue's length after the append, counted from 1: with two assignments
  // already queued, this one gets 3.
  co_return Replies{ServerMessage::make(server_message::WorkerAssigned{.team_id = request.team_id,
                                                                      .queued = true,
                                                                      .queue_position = rec::Usize{stored->queued_assignments.size()},
                                                                      .assignment_id = queued.id}),
                    ServerMessage::make(server_message::TeamUpdated{*stored})};
}

// Each round takes at most one assignment under the team's lock, then spawns and briefs the worker
// after the lock is released. The loop ends when the team is gone, the queue is empty, the cap is
// reached or a spawn yields no worker. The replies of all the spawns are gathered for the caller.
asio::awaitable<Replies> start_queued_assignments(const SessionTeamServices& s, const Uuid& team_id) {
  Replies replies;
  for (;;) {
    // Fresh in each round: if it is still empty after the update, there was nothing to take or no
    // room, and the loop ends.
    std::optional<QueuedAssignment> taken;
    const std::function<void(Team&)> change = [&](Team& t) {
      if (!t.queued_assignments.empty() && count_active_workers(t) < kWorkerCap) {
        // Taken from the front, so assignments start in the order they were queued. The cap is
        // checked in the same locked step as the removal.
        taken = std::move(t.queued_assignments.front());
        t.queued_assignments.erase(t.queued_assignments.begin());
      }
      t.updated_at = Timestamp::now();
    };
    auto stored = co_await update_team_record(s, team_id, change);
    if (!stored || !taken) co_return replies;
    const auto spawn = worker_for(team_id, "", taken->name, taken->agent, taken->role, taken->tier, taken->permission_mode);
    auto outcome = co_await spawn_teammate(s, spawn);
    replies.insert(replies.end(), outcome.replies.begin(), outcome.replies.end());
    if (!outcome.team || !outcome.worker_session) co_return replies;
    const auto worker = outcome.worker_session->id;
    const auto leader = outcome.team->leader_session_id;
    const std::optional<Uuid> to_worker = worker;
    co_await deliver_team_message(s, team_id, leader, to_worker, taken->prompt);
    // The leader did not ask for this start just now, so it is told with a message sent in the new
    // worker's name. A headless team or a nil leader has nobody to tell.
    if (!outcome.team->headless && !leader.is_nil()) {
      const auto notice = fmt::format("Started queued assignment {} as worker {}.", taken->id.to_string(), worker.to_string());
      const std::optional<Uuid> to = leader;
      co_await deliver_team_message(s, team_id, worker, to, notice);
    }
  }
}

asio::awaitable<Replies> handle_handoff(const SessionTeamServices& s, const client_message::Handoff& request) {
  const auto spawn = worker_for(request.team_id, request.working_dir.value_or(""), request.worker_name, request.agent,
                                request.role, request.tier, request.permission_mode);
  auto outcome = co_await spawn_teammate(s, spawn);
  if (!outcome.team || !outcome.worker_session) co_return std::move(outcome.replies);
  const auto worker = outcome.worker_session->id;
  // Registered before the prompt goes out, so that no result can come unobserved.
  auto sink = std::make_shared<ResultSink>(s.loop, 1);
  s.waiters->add(worker, sink);
  Replies replies = std::move(outcome.replies);
  const std::optional<Uuid> to_worker = worker;
  auto delivered = co_await deliver_team_message(s, request.team_id, outcome.team->leader_session_id, to_worker, request.prompt);
  // Errors from the delivery are passed on, while its other replies are dropped. The wait goes on
  // in either case.
  for (auto& reply : delivered)
    if (reply.kind == ServerMessageKind::Error) replies.push_back(std::move(reply));
  server_message::HandoffResult result{.team_id = request.team_id, .worker_session_id = worker};
  auto got = co_await sink->await_worker_completion(wait_limit(request.timeout_ms));
  // Three ends are possible. A result fills the reply and marks it completed. A time-out gives a
  // wait_id. An outcome without a result, which comes when another wait took over this worker,
  // leaves both unset.
  if (got && got->result) {
    result.success = got->result->success;
    result.result = got->result->result;
    result.reported_via = got->result->reported_via;
    result.completed = true;
  } else if (!got) {
    s.waiters->withdraw(worker);
    // The worker's own id serves as the wait_id, so the requester can go on waiting for it through
    // team_wait.
    result.wait_id = worker;
  }
  replies.push_back(ServerMessage::make(std::move(result)));
  co_return replies;
}

// Workers that have already reported are sorted out first, and the rest are waited for through one
// shared sink. The wait ends when each of them has an outcome or the deadline passes.
asio::awaitable<Replies> handle_team_wait(const SessionTeamServices& s, const client_message::TeamWait& request) {
  auto team = find_team(s, request.team_id);
  if (!team) co_return Replies{server::error_reply(team_not_found(request.team_id))};
  const auto candidates = request.for_session_ids.value_or(team->worker_session_ids);
  std::vector<Uuid> completed, pending;
  // Sorted by the stored results, so a report made before this request counts at once. With
  // nothing pending, the reply goes out without a wait.
  for (const auto& id : candidates) (has_result(*team, id) ? completed : pending).push_back(id);
  server_message::TeamWaitResult result{.team_id = request.team_id};
  if (pending.empty()) {
    result.completed_workers = std::move(completed);
    co_return Replies{ServerMessage::make(std::move(result))};
  }
  // A wait_id narrows the wait to that one worker. If it names a worker that is not pending, it is
  // ignored and all the pending ones are waited for.
  std::vector<Uuid> waited = pending;
  if (request.wait_id && std::find(pending.begin(), pending.end(), *request.wait_id) != pending.end())
    waited = {*request.wait_id};
  // One place for each registered worker, so that every outcome fits even if all arrive before the
  // first is read.
  auto sink = std::make_shared<ResultSink>(s.loop, waited.size());
  for (const auto& id : waited) s.waiters->add(id, sink);
  // One deadline covers the whole wait, and each round gets what is left of it. With a limit of 10
  // s and a first report after 4 s, the next round waits at most 6 s.
  const auto deadline = wendro::Clock::real().now_steady() + wait_limit(request.timeout_ms);
  std::vector<WorkerOutcome> outcomes;
  while (outcomes.size() < waited.size()) {
    auto got = co_await sink->await_worker_completion(deadline - wendro::Clock::real().now_steady());
    if (!got) break;
    outcomes.push_back(std::move(*got));
  }
  if (outcomes.size() < waited.size()) {
    for (const auto& id : pending) s.waiters->withdraw(id);
    result.completed_workers = std::move(completed);
    result.wait_id = pending.front();
    result.pending_workers = std::move(pending);
    result.timed_out = true;
    co_return Replies{ServerMessage::make(std::move(result))};
  }
  // An outcome without a result leaves its worker in pending. The reply can therefore list pending
  // workers with timed_out unset, as it also does when wait_id narrowed the wait.
  for (const auto& outcome : outcomes) {
    if (!outcome.result) continue;
    completed.push_back(outcome.worker);
    std::erase(pending, outcome.worker);
  }
  result.completed_workers = std::move(completed);
  result.pending_workers = std::move(pending);
  co_return Replies{ServerMessage::make(std::move(result))};
}

}  // namespace wendro::daemon::session_team
