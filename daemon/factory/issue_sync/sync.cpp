/*
 * Lets go of one run's claim comment and closes the issue a run came from, each when a caller asks
 * for it. Both coroutines do their lookups first and put the forge request in a lambda, which runs
 * on the given thread pool or, without one, directly on the calling thread. They differ in
 * failure: release_card_claim returns the error, while close_run_issue logs it and returns
 * nothing.
 */
#include "daemon/factory/issue_sync/sync.hpp"

#include "daemon/factory/forge/forge_handle.hpp"
#include "daemon/factory/forge/github_change_requests.hpp"
#include "daemon/factory/forge/run_forge.hpp"
#include "daemon/factory/engine/store_records.hpp"
#include "daemon/factory/issue_sync/claims.hpp"
#include "daemon/factory/log.hpp"
#include "daemon/factory/stages/run_place.hpp"
#include "daemon/forge/factory/pull_requests.hpp"
#include "util/text/ascii.hpp"
#include "util/run_blocking.hpp"

namespace wendro::factory {

// Other forges and folder projects end in success before any request, so callers need not test for
// them; without a credential lookup, a forge project is an error.
boost::asio::awaitable<Result<void>> release_card_claim(const FactoryProject& project, const ForgeCredentialLookup& credentials,
                                                        const forge::ForgeEndpoints& endpoints, ClaimRelease release,
                                                        boost::asio::thread_pool* blocking) {
  const auto* source = std::get_if<FactoryProjectSource::Forge>(&project.source.v);
  if (!source) co_return Result<void>{};
  if (auto ok = check_repo_slug(source->repo); !ok) co_return std::unexpected(std::move(ok.error()));
  if (!credentials) co_return fail("this node has no factory forge credentials");
  const Uuid account = source->account_id;
  auto credential = co_await credentials(account);
  if (!credential) co_return std::unexpected(std::move(credential.error()));
  if (credential->forge != FactoryForgeCredential::Forge::Github) co_return Result<void>{};
  auto client = github_client_for(*credential, endpoints);
  if (!client) co_return std::unexpected(std::move(client.error()));
  const std::string body =
      released_claim_comment(local_host_name(), release.reason, ClaimIds{source->account_id, release.card_id, release.run_id});
  // What is captured by reference sits in this coroutine's frame, or with the caller for the
  // project, and must outlive the edit; awaiting run_blocking is what keeps the frame in place.
  auto edit = [&]() -> Result<void> {
    auto edited = edit_claim_comment(*client, source->repo, release.comment_id, body);
    if (!edited) return std::unexpected(edited.error().error());
    return {};
  };
  if (!blocking) co_return edit();
  co_return co_await run_blocking(*blocking, edit);
}

// A project without a forge source, a missing board or a board without a link all give false. The
// account must be the same, but the repository may differ in ASCII case: Owner/Repo matches
// owner/repo.
bool board_links_project_repo(const FactoryProject& project, const std::optional<FactoryProjectBoard>& board) {
  const auto* source = std::get_if<FactoryProjectSource::Forge>(&project.source.v);
  if (!source || !board || !board->link) return false;
  return board->link->account_id == source->account_id && text::iequals_ascii(board->link->repo, source->repo);
}

namespace {

// Boards link only to GitHub repositories. A GitLab or Azure DevOps run read its issue from the
// project's own repository, so a card on the project's unlinked board is answered there too;
// an issue of another repository is still never touched.
bool answers_on_unlinked_board(const FactoryForgeCredential& credential, const FactoryProject& project,
                               const std::optional<FactoryProjectBoard>& board, const FactoryItem& run) {
  if (credential.forge == FactoryForgeCredential::Forge::Github) return false;
  const auto* source = std::get_if<FactoryProjectSource::Forge>(&project.source.v);
  // The board must belong to this project, not be removed and have no link; a board that has a
  // link is judged by board_links_project_repo alone.
  if (!source || !board || board->link || board->removed || board->project_id != project.id) return false;
  // Compares against the run's own repository because that is where the close request is sent.
  return text::iequals_ascii(source->repo, run.repo);
}

}  // namespace

boost::asio::awaitable<void> close_run_issue(const FactoryEngine& engine, const FactoryForgeCredential& credential,
                                             const forge::ForgeEndpoints& endpoints, const FactoryItem& run, std::string comment,
                                             boost::asio::thread_pool* blocking) {
  const auto* issue = std::get_if<FactorySource::Issue>(&run.source.v);
  if (!issue) co_return;
  const std::uint64_t number = issue->number;
  // Each failed lookup ends in one warning and a plain return, so the issue is left as it is and
  // the caller sees no error.
  auto unreadable = [&](const Error& error) {
    factory_log().warn("factory issue sync could not read the run's board",
                       {log::kv("item_id", run.id.to_string()), log::kv("error", error.to_string())});
  };
  auto project = load_item_project(engine, run);
  if (!project) co_return unreadable(project.error());
  auto card = load_card(engine, run.card_id);
  if (!card) co_return unreadable(card.error());
  // A card that no longer exists is not an error: with no board to check against, the issue is
  // left alone without a log line.
  if (!*card) co_return;
  auto board = load_board(engine, (*card)->board_id);
  if (!board) co_return unreadable(board.error());
  // Either test is enough: a GitHub run needs the linked board, while a run on another forge may
  // pass by the link or by the unlinked board.
  if (!board_links_project_repo(*project, *board) && !answers_on_unlinked_board(credential, *project, *board, run)) co_return;
  auto close = [&]() -> Result<void> {
    if (credential.forge != FactoryForgeCredential::Forge::Github) {
      // GitLab closes the issue; an Azure DevOps work item gets the comment and stays open.
      const bool gitlab = credential.forge == FactoryForgeCredential::Forge::Gitlab;
      // The variant must hold the client of the forge the credential names. A missing handle or a
      // mismatch becomes an error here, before the handle is copied and used.
      const bool fits = credential.handle && (gitlab ? std::holds_alternative<forge::FactoryGitlab>(credential.handle->forge)
                                                     : std::holds_alternative<forge::FactoryAzureDevops>(credential.handle->forge));
      if (!fits) return failf("the {} account was read without its client", gitlab ? "GitLab" : "Azure DevOps");
      forge::FactoryForge handle = credential.handle->forge;  // a client is not shared between calls
      auto closed = forge::forge_comment_and_close_issue(handle, run.repo, comment, number);
      if (!closed) return std::unexpected(closed.error().error());
      return {};
    }
    auto client = github_client_for(credential, endpoints);
    if (!client) return std::unexpected(std::move(client.error()));
    auto closed = close_issue_with_comment(*client, run.repo, number, comment);
    if (!closed) return std::unexpected(closed.error().error());
    return {};
  };
  Result<void> closed;
  if (blocking) closed = co_await run_blocking(*blocking, close);
  else closed = close();
  // A failed close is only reported; nothing here tries it again.
  if (!closed)
    factory_log().warn("factory issue sync could not close the issue",
                       {log::kv("item_id", run.id.to_string()), log::kv("issue", number), log::kv("error", closed.error().to_string())});
}

}  // namespace wendro::factory
