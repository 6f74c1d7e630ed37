#include "daemon/session/record.hpp"

#include "protocol/rec/rec.hpp"

namespace wendro::daemon::session {
namespace {

std::optional<std::string> id_text(const std::optional<Uuid>& id) {
  return id ? std::optional(id->to_string()) : std::nullopt;
}

std::optional<Uuid> stored_id(const std::optional<std::string>& text) {
  if (!text) return std::nullopt;
  auto id = Uuid::parse(*text);
  return id ? std::optional(*id) : std::nullopt;
}

}  // namespace

db::SessionRow session_row_from_info(const SessionInfo& info) {
  db::SessionRow row;
  row.id = info.id.to_string();
  row.name = info.name;
  row.mode = info.mode;
  row.working_dir = info.working_dir;
  row.model = info.model;
  row.created_at = info.created_at;
  row.last_active = info.last_active;
  row.adopted_pid = info.adopted_pid;
  row.project_id = id_text(info.project_id);
  row.kind_json = rec::to_json(info.kind);
  row.team_id = id_text(info.team_id);
  row.is_team_leader = info.is_team_leader;
  row.project_root = info.project_root;
  row.tags = info.tags;
  row.hidden = info.hidden;
  row.provider = info.provider;
  if (info.owner) row.owner_json = rec::to_json(*info.owner);
  row.layout_slot = id_text(info.layout_slot);
  return row;
}

Result<SessionInfo> session_info_from_row(const db::SessionRow& row) {
  auto id = Uuid::parse(row.id);
  if (!id) return failf("stored session id {} is damaged: {}", row.id, id.error().to_string());
  SessionInfo info;
  info.id = *id;
  info.name = row.name;
  info.mode = row.mode;
  info.working_dir = row.working_dir;
  info.model = row.model;
  info.created_at = row.created_at;
  info.last_active = row.last_active;
  info.adopted_pid = row.adopted_pid;
  info.project_id = stored_id(row.project_id);
  if (auto kind = rec::read_text<TerminalKind>(row.kind_json)) info.kind = std::move(*kind);
  info.team_id = stored_id(row.team_id);
  info.is_team_leader = row.is_team_leader;
  info.project_root = row.project_root;
  info.tags = row.tags;
  info.hidden = row.hidden;
  info.provider = row.provider;
  if (row.owner_json)
    if (auto owner = rec::read_text<ClientIdentity>(*row.owner_json)) info.owner = std::move(*owner);
  info.layout_slot = stored_id(row.layout_slot);
  return info;
}

db::PtyHolderRecord holder_row(const pty_holder::HolderRecord& r) {
  return db::PtyHolderRecord{.session_id = r.session_id.to_string(),
                             .endpoint = r.endpoint,
                             .holder_pid = r.holder_pid,
                             .holder_started = r.holder_started,
                             .secret = r.secret,
                             .unit = r.unit,
                             .run_as_user = r.run_as_user,
                             .command = r.command,
                             .source_offset = r.source_offset};
}

Result<pty_holder::HolderRecord> holder_record(const db::PtyHolderRecord& row) {
  auto id = Uuid::parse(row.session_id);
  if (!id) return failf("stored holder session id {} is damaged", row.session_id);
  return pty_holder::HolderRecord{.session_id = *id,
                                  .endpoint = row.endpoint,
                                  .holder_pid = row.holder_pid,
                                  .holder_started = row.holder_started,
                                  .secret = row.secret,
                                  .unit = row.unit,
                                  .run_as_user = row.run_as_user,
                                  .command = row.command,
                                  .source_offset = row.source_offset};
}

}  // namespace wendro::daemon::session
