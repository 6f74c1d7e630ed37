#include "daemon/factory/handlers/import_requests.hpp"

#include "daemon/factory/engine/store_records.hpp"

namespace wendro::factory {

Result<std::string> import_issues_request(const FactoryEngine& engine, const client_message::ImportFactoryIssues& request) {
  if (request.numbers.empty()) return fail("pick the issues to import");
  if (request.numbers.size() > kMaxImportedIssues) return failf("import at most {} issues at once", kMaxImportedIssues);
  if (auto db = engine.store(); !db) return std::unexpected(std::move(db.error()));
  auto board = load_board(engine, request.board_id);
  if (!board) return std::unexpected(std::move(board.error()));
  if (!*board || (*board)->removed) return failf("no board {}", request.board_id.to_string());
  if (auto project = factory_project(engine, (*board)->project_id); !project) return std::unexpected(std::move(project.error()));
  if (!(*board)->link) return fail("the board is not linked to a repository");
  const Uuid& account = (*board)->link->account_id;
  bool known = false;
  for (const auto& a : engine.forge_accounts()) known = known || (a.kind == FactoryEngine::ForgeAccount::Kind::Github && a.id == account);
  if (!known) return failf("no GitHub account {}", account.to_string());
  return fail("the factory lists a repository's issues through its GitHub service, which this node does not run for it yet");
}

}  // namespace wendro::factory
