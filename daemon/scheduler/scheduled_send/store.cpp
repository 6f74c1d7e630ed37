// The store reads and writes of typed scheduled sends: each row read back as a send, each
// send written as its record.
#include "daemon/scheduler/scheduled_send/services.hpp"

#include "daemon/core/logging.hpp"
#include "daemon/db/teams/scheduled_sends.hpp"
#include "protocol/rec/rec.hpp"

namespace wendro::daemon::scheduler {

namespace {

Result<std::vector<ScheduledSend>> typed(Result<std::vector<json::Value>> rows) {
  if (!rows) return std::unexpected(std::move(rows.error()));
  std::vector<ScheduledSend> sends;
  sends.reserve(rows->size());
  for (const auto& row : *rows) {
    auto send = rec::read<ScheduledSend>(row);
    if (!send) return std::unexpected(std::move(send.error().context("invalid scheduled send JSON")));
    sends.push_back(std::move(*send));
  }
  return sends;
}

}  // namespace

Result<std::vector<ScheduledSend>> read_target_scheduled_sends(db::Database& db, const ScheduleTarget& target) {
  return typed(db::list_scheduled_sends_for_target(db, rec::to_value(target)));
}

Result<std::vector<ScheduledSend>> read_all_scheduled_sends(db::Database& db) { return typed(db::list_scheduled_sends(db)); }

Result<void> store_scheduled_send(db::Database& db, const ScheduledSend& send) {
  return db::save_scheduled_send(db, rec::to_value(send));
}

Result<ScheduledSend> load_scheduled_send_of_target(db::Database& db, const ScheduleTarget& target, const Uuid& id) {
  auto row = db::load_scheduled_send(db, id.to_string());
  if (!row) return std::unexpected(std::move(row.error()));
  auto missing = [&] { return failf("scheduled message {} not found; it may have been sent", id.to_string()); };
  if (!*row) return missing();
  auto send = rec::read<ScheduledSend>(**row);
  if (!send) return std::unexpected(std::move(send.error().context("invalid scheduled send JSON")));
  if (!(send->target == target)) return missing();
  return std::move(*send);
}

Result<std::optional<db::AgentInfoRow>> load_target_agent(db::Database& db, const Uuid& agent_id) {
  return db::load_agent(db, agent_id.to_string());
}

Result<void> mark_scheduled_send_not_sent(db::Database& db, ScheduledSend& send, ScheduledSendState state,
                                          const std::string& reason, Timestamp now) {
  static const Log log("wendro_daemon::server::scheduled_send");
  log.info("scheduled message not sent",
           {kv("id", send.id.to_string()), kv("state", rec::to_value(state).as_string()), kv("reason", reason)});
  send.state = state;
  send.error = reason;
  send.updated_at = now;
  return store_scheduled_send(db, send);
}

}  // namespace wendro::daemon::scheduler
