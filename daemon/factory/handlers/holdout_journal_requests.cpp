/*
 * Answers requests about a project's holdout scenarios and a card's journal from the node's store.
 * The three holdout requests first pass `runner_project`, which refuses them on a node other than
 * the project's runner. A save or delete then changes the store, and all three end in
 * `holdouts_reply`, so the client gets the full list as it stands after the change. The journal
 * request takes a card id alone and has no such node check.
 */
#include "daemon/factory/handlers/holdout_journal_requests.hpp"

#include "daemon/db/factory/factory_board.hpp"
#include "daemon/db/factory/factory_items.hpp"
#include "daemon/factory/engine/store_records.hpp"
#include "daemon/factory/journal/card_history.hpp"
#include "daemon/factory/projects/holdouts.hpp"
#include "daemon/factory/projects/projects.hpp"
#include "protocol/rec/rec.hpp"
#include "protocol/server_message/factory/factory.hpp"
#include "util/text/unicode.hpp"

namespace wendro::factory {
namespace {

namespace sm = server_message;

// The project, on its runner node only.
Result<FactoryProject> runner_project(const FactoryEngine& engine, const Uuid& project_id) {
  // The project is loaded first because its runner node is worked out from it; a failure of either
  // lookup is passed on as the answer.
  auto project = factory_project(engine, project_id);
  if (!project) return project;
  auto node = project_runner_node(engine, *project);
  if (!node) return std::unexpected(std::move(node.error()));
  if (!engine.is_this_node(*node)) return fail("this request belongs on the project's runner node");
  return project;
}

// One row that does not read as T fails the whole list, so a caller never gets a list with records
// silently left out.
template <class T>
Result<std::vector<T>> read_rows(Result<std::vector<json::Value>> rows) {
  if (!rows) return std::unexpected(std::move(rows.error()));
  std::vector<T> out;
  for (const auto& row : *rows) {
    auto record = rec::read<T>(row);
    if (!record) return std::unexpected(std::move(record.error()));
    out.push_back(std::move(*record));
  }
  return out;
}

// The list is read from the store again on each call rather than patched from the request.
Result<ServerMessage> holdouts_reply(const FactoryEngine& engine, const Uuid& project_id) {
  auto db = engine.store();
  if (!db) return std::unexpected(std::move(db.error()));
  auto holdouts = read_rows<FactoryHoldout>(db::load_factory_holdouts(**db, project_id.to_string()));
  if (!holdouts) return std::unexpected(std::move(holdouts.error()));
  return ServerMessage::make(sm::FactoryHoldouts{project_id, std::move(*holdouts)});
}

}  // namespace

Result<ServerMessage> list_holdouts_request(const FactoryEngine& engine, const Uuid& project_id) {
  if (auto project = runner_project(engine, project_id); !project) return std::unexpected(std::move(project.error()));
  return holdouts_reply(engine, project_id);
}

Result<ServerMessage> save_holdout_request(const FactoryEngine& engine, FactoryHoldout holdout) {
  if (auto project = runner_project(engine, holdout.project_id); !project) return std::unexpected(std::move(project.error()));
  // Trimmed before the check, so that `check_holdout` judges the same name that is stored.
  holdout.name = std::string(text::trim_unicode_space(holdout.name));
  if (auto r = check_holdout(holdout); !r) return std::unexpected(std::move(r.error()));
  // The node's clock sets the time of the save, replacing whatever the client sent.
  holdout.updated_at = Timestamp::now();
  auto db = engine.store();
  if (!db) return std::unexpected(std::move(db.error()));
  if (auto r = db::save_factory_holdout(**db, rec::to_value(holdout)); !r) return std::unexpected(std::move(r.error()));
  return holdouts_reply(engine, holdout.project_id);
}

Result<ServerMessage> delete_holdout_request(const FactoryEngine& engine, const client_message::DeleteFactoryHoldout& request) {
  if (auto project = runner_project(engine, request.project_id); !project) return std::unexpected(std::move(project.error()));
  auto db = engine.store();
  if (!db) return std::unexpected(std::move(db.error()));
  // The delete is given the project's id beside the holdout's, the same project whose runner node
  // was checked above.
  if (auto r = db::delete_factory_holdout(**db, request.project_id.to_string(), request.id.to_string()); !r)
    return std::unexpected(std::move(r.error()));
  return holdouts_reply(engine, request.project_id);
}

Result<ServerMessage> card_journal_request(const FactoryEngine& engine, const Uuid& card_id) {
  auto entries = load_card_journal(engine, card_id);
  if (!entries) return std::unexpected(std::move(entries.error()));
  return ServerMessage::make(sm::FactoryCardJournal{card_id, std::move(*entries)});
}

}  // namespace wendro::factory
