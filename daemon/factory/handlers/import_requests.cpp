/*
 * Turns a request for issue numbers into cards on a board. The checks go from cheap to costly: the
 * request's limits, the store, the board and its link, and only then the blocking listing of open
 * issues. The issues asked for are picked from that listing, filed, linked to what they wait on,
 * and counted in the answer.
 */
#include "daemon/factory/handlers/import_requests.hpp"

#include <set>

#include <fmt/format.h>

#include "daemon/factory/engine/store_records.hpp"

namespace wendro::factory {

Result<std::string> import_board_issues(const FactoryEngine& engine, const OpenIssueLister& list_open_issues,
                                          const IssueDependencyReader& read_dependencies,
                                          const client_message::ImportFactoryIssues& request) {
  if (request.numbers.empty()) return fail("pick the issues to import");
  // Repeated numbers count towards this limit; they are merged only later, in `asked`.
  if (request.numbers.size() > kMaxImportedIssues) return failf("import at most {} issues at once", kMaxImportedIssues);
  if (auto db = engine.store(); !db) return std::unexpected(std::move(db.error()));
  auto board = load_board(engine, request.board_id);
  if (!board) return std::unexpected(std::move(board.error()));
  if (!*board || (*board)->removed) return failf("no board {}", request.board_id.to_string());
  auto project = factory_project(engine, (*board)->project_id);
  if (!project) return std::unexpected(std::move(project.error()));
  if (!(*board)->link) return fail("the board is not linked to a repository");
  const FactoryIssueLink& link = *(*board)->link;
  bool known = false;
  for (const auto& a : engine.forge_accounts()) known = known || (a.kind == FactoryEngine::ForgeAccount::Kind::Github && a.id == link.account_id);
  if (!known) return failf("no GitHub account {}", link.account_id.to_string());
  // An empty function means this node has no lister, and calling it would throw.
  if (!list_open_issues) return fail("the factory lists a repository's issues through its GitHub service, which this node does not run");
  auto open = list_open_issues(link.account_id, link.repo);
  if (!open) return std::unexpected(std::move(open.error()));

  const std::set<std::uint64_t> asked(request.numbers.begin(), request.numbers.end());
  std::vector<ListedIssue> kept;
  // Numbers with no open issue simply drop out here, and the lister's order is kept.
  for (auto& issue : *open)
    if (asked.contains(issue.number)) kept.push_back(std::move(issue));
  auto filed = import_issue_cards(engine, *project, **board, kept);
  if (!filed) return std::unexpected(std::move(filed.error()));
  link_imported_cards(engine, **board, filed->cards, kept, read_dependencies);
  // Woken after the linking step, not between filing and linking.
  engine.wake_factory();

  std::string message = filed->imported == 1 ? std::string("Imported 1 issue") : fmt::format("Imported {} issues", filed->imported);
  if (const std::size_t already = filed->processed - filed->imported; already > 0) message += fmt::format(", {} already on the board", already);
  // With 5 distinct numbers asked, 4 processed and 3 imported, the answer is "Imported 3 issues, 1
  // already on the board, 1 not open". The counts are unsigned, so imported must not exceed
  // processed, nor processed exceed asked.
  if (const std::size_t closed = asked.size() - filed->processed; closed > 0) message += fmt::format(", {} not open", closed);
  return message;
}

}  // namespace wendro::factory
