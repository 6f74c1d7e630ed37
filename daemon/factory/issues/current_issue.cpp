/*
 * Builds the brief section that shows a card's GitHub issue as it reads at this moment. The lookup
 * narrows from the card's source to a repository and account and then to an account of this node,
 * and a step that finds nothing ends with an empty optional before the network is used. The
 * fetched thread is then filtered and handed to issue_update_section together with the text the
 * card was made from. Store and board errors go back to the caller, while a failed fetch becomes a
 * note inside the brief.
 */
#include "daemon/factory/issues/current_issue.hpp"

#include <algorithm>

#include <fmt/format.h>

#include "daemon/factory/briefs/engineer.hpp"
#include "daemon/factory/engine/factory_clock.hpp"
#include "daemon/factory/engine/store_records.hpp"
#include "daemon/factory/forge/run_access.hpp"
#include "daemon/factory/forge/run_forge.hpp"
#include "daemon/factory/log.hpp"
#include "daemon/forge/github/api/issues.hpp"
#include "util/text/names.hpp"

namespace wendro::factory {
namespace {

using log::kv;

struct IssueNow {
  std::string description;
  std::vector<IssueComment> comments;
};

// The repository name is taken by value so that it lives in the coroutine frame across the
// suspensions. The engine and account id are references, so the caller must keep both alive until
// the result is awaited.
boost::asio::awaitable<Result<IssueNow>> read_issue_now(const FactoryEngine& engine, const Uuid& account_id, std::string repo,
                                                        std::uint64_t number) {
  // "octo/tools" passes, while "tools" or "a/b/c" is refused here before credentials are asked
  // for.
  if (text::repo_path_segments(repo) != 2) co_return failf("'{}' is not an owner/name repository", repo);
  auto access = run_forge_of(engine);
  if (!access) co_return std::unexpected(std::move(access.error()));
  auto credential = co_await (*access)->credentials(account_id);
  if (!credential) co_return std::unexpected(std::move(credential.error()));
  auto client = github_client_for(*credential, (*access)->endpoints);
  if (!client) co_return std::unexpected(std::move(client.error()));
  auto thread = co_await forge_call(**access, [&] { return forge::read_issue_thread(*client, repo, number); });
  // A forge call's error wraps the plain error that this function returns, hence the two steps.
  if (!thread) co_return std::unexpected(thread.error().error());
  IssueNow now{std::move(thread->first), {}};
  // The filter reads a comment's body before the body is moved out. Comments it rejects are
  // dropped, and the rest keep the thread's order.
  for (forge::IssueThreadComment& c : thread->second)
    if (is_relayable_comment(c.body, c.is_bot))
      now.comments.push_back(IssueComment{std::move(c.author), std::move(c.author_association), std::move(c.body), c.created_at});
  co_return now;
}

}  // namespace

boost::asio::awaitable<Result<std::optional<std::string>>> current_issue_brief(const FactoryEngine& engine, const FactoryItem& item,
                                                                               const FactoryCard& card, const FactoryProject& project,
                                                                               std::string made_from) {
  const auto* issue = card.source ? std::get_if<FactorySource::Issue>(&card.source->v) : nullptr;
  if (!issue) co_return std::optional<std::string>();
  if (auto db = engine.store(); !db) co_return std::unexpected(std::move(db.error()));
  // The issue belongs to the repository the card's board links to, else the forge project's.
  auto board = load_board(engine, card.board_id);
  // An error here means the lookup failed. A lookup that succeeds can still hold no board, which
  // is why the board itself is tested again below.
  if (!board) co_return std::unexpected(std::move(board.error()));
  std::optional<std::pair<Uuid, std::string>> where;
  if (*board && (*board)->link) where.emplace((*board)->link->account_id, (*board)->link->repo);
  else if (const auto* forge = std::get_if<FactoryProjectSource::Forge>(&project.source.v)) where.emplace(forge->account_id, forge->repo);
  if (!where) co_return std::optional<std::string>();
  // The id has to match an account of the GitHub kind; an account of another kind with the same id
  // does not count.
  const auto accounts = engine.forge_accounts();
  const bool known = std::ranges::any_of(accounts, [&](const FactoryEngine::ForgeAccount& a) {
    return a.kind == FactoryEngine::ForgeAccount::Kind::Github && a.id == where->first;
  });
  if (!known) co_return std::optional<std::string>();

  auto now = co_await read_issue_now(engine, where->first, where->second, issue->number);
  // From here on a failure is not returned as an error, so the caller still gets a section that
  // tells the agent its view of the issue may be old.
  if (!now) {
    factory_log().warn("factory could not read the card's issue; the brief goes without its current text",
                       {kv("item_id", item.id.to_string()), kv("card_id", card.id.to_string()), kv("account_id", where->first.to_string()),
                        kv("repo", where->second), kv("issue", issue->number), kv("error", now.error().to_string())});
    co_return std::optional<std::string>(fmt::format(
        "## Current GitHub issue #{}\n\nThe factory could not read the issue on GitHub just now, so edits and comments made after the "
        "card was created are not included. Work from the task above.",
        issue->number));
  }
  co_return issue_update_section(issue->number, factory_now(), made_from, now->comments, now->description);
}

}  // namespace wendro::factory
