/*
 * Runs a project's deploy command in a temporary clone and saves the outcome on the run. The order
 * matters: the mirror is refreshed first, any leftover clone is removed, a new one is made from
 * the mirror, the command runs, and the clone is deleted before the result is looked at. Steps
 * that cannot be carried out return an error, while a command that ran and failed is a normal
 * result with its own message.
 */
#include "daemon/factory/mirror/deploy.hpp"

#include <fmt/format.h>

#include "daemon/factory/briefs/quoting.hpp"
#include "daemon/factory/cards/card_checks.hpp"
#include "daemon/factory/engine/run_script.hpp"
#include "daemon/factory/log.hpp"
#include "daemon/factory/mirror/folder_mirror.hpp"
#include "daemon/factory/mirror/work_clone.hpp"
#include "daemon/factory/runs/clones.hpp"
#include "daemon/factory/runs/items.hpp"
#include "daemon/factory/stages/folder_run.hpp"

namespace wendro::factory {

using namespace std::chrono_literals;
using log::kv;

boost::asio::awaitable<Result<std::string>> deploy_folder_item(const FactoryEngine& engine, FactoryProject project, FactoryItem item,
                                                               Internal internal, std::string command) {
  auto target = folder_target(project);
  if (!target) co_return std::unexpected(std::move(target.error()));
  if (!internal.default_branch) co_return fail("the item was never set up");
  // A run without an account of its own falls back to the shared factory account, which then owns
  // the clone and runs the command.
  const std::string account = internal.run_as.value_or(std::string(kFactoryAccount));
  const std::string item_id = item.id.to_string();
  const std::filesystem::path factory_dir = engine.factory_dir();
  auto mirror = co_await folder_mirror(factory_dir, project.id, target->folder, *internal.default_branch, account);
  if (!mirror) co_return std::unexpected(std::move(mirror.error()));
  // The folder name depends only on the item, so each deploy of that item uses the same path. That
  // is why an earlier clone has to go first, and why failing to remove it ends the deploy.
  auto clone = join_display(account, item_id + ".deploy");
  if (!clone) co_return std::unexpected(std::move(clone.error()));
  if (auto removed = co_await remove_clone(account, *clone); !removed) co_return std::unexpected(std::move(removed.error()));
  const WorkClone work{factory_dir, *mirror, *clone, account};
  const std::string branch = "factory/deploy-" + item_id.substr(0, 8);
  const std::string author(kAuthorName), email(kAuthorEmail);
  if (auto made = co_await prepare_work_clone(work, *internal.default_branch, branch, false, author, email); !made)
    co_return std::unexpected(std::move(made.error()));
  auto ran = co_await run_script_as(account, *clone, std::move(command), 1200s);
  // Comes before the check of the command's result so that the clone also goes when the script
  // could not be run. A failed removal is only logged, since the outcome still has to be recorded.
  if (auto removed = co_await remove_clone(account, *clone); !removed)
    factory_log().warn("could not remove the deploy clone", {kv("item_id", item_id), kv("error", removed.error().to_string())});
  if (!ran) co_return std::unexpected(std::move(ran.error()));
  const bool ok = ran->exit_code == 0;
  // Error output is appended after normal output, so the two are not interleaved as they were
  // printed.
  item.deploy = FactoryDeploy{ok, clean_output_tail(ran->out + ran->err), Timestamp::now()};
  if (auto saved = save_item(engine, item, internal); !saved) co_return std::unexpected(std::move(saved.error()));
  factory_log().info("factory deploy ran", {kv("item_id", item_id), kv("ok", ok)});
  co_return std::string(ok ? "Deployed" : "The deploy failed; see the item");
}

}  // namespace wendro::factory
