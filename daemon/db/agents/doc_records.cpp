/*
 * Converts a document between its database row and its typed record, one function for each
 * direction. Reading can fail, because the targets and ids are parsed from text; writing only
 * formats values that already have their types.
 */
#include "daemon/db/agents/doc_records.hpp"

#include "protocol/rec/rec.hpp"

namespace wendro::db {

Result<AgentDocRecord> agent_doc_record(const AgentDocRow& row) {
  auto targets = rec::read_text<std::vector<AgentDocTarget>>(row.targets_json);
  if (!targets) return std::unexpected(std::move(targets.error()));
  auto id = Uuid::parse(row.id);
  if (!id) return std::unexpected(std::move(id.error()));
  AgentDocScope scope{AgentDocScope::User{}};
  // The scope starts as user, and the presence of a project id alone turns it into a project
  // scope. The row has no separate kind to compare against.
  if (row.project_id) {
    auto project = Uuid::parse(*row.project_id);
    if (!project) return std::unexpected(std::move(project.error()));
    scope.v = AgentDocScope::Project{*project};
  }
  return AgentDocRecord{.id = *id, .scope = scope, .shared = row.shared, .targets = std::move(*targets),
                        .created_at = row.created_at, .updated_at = row.updated_at};
}

AgentDocRow agent_doc_row(const AgentDocRecord& doc) {
  AgentDocRow row{.id = doc.id.to_string(), .project_id = std::nullopt, .shared = doc.shared,
                  .targets_json = rec::to_json(doc.targets), .created_at = doc.created_at, .updated_at = doc.updated_at};
  if (const auto* p = std::get_if<AgentDocScope::Project>(&doc.scope.v)) row.project_id = p->project_id.to_string();
  return row;
}

}  // namespace wendro::db
