/*
 * Brings the coding tools of the node's accounts in line with the settings and the stored
 * knowledge, and turns the outcome into status rows. A pass runs a due import first, then does its
 * blocking work as one job under a process-wide lock: the agent account in full, then the other
 * accounts. Back in the coroutine it tells the peers what was taken in and hands the rows to the
 * check registry, from which the status requests read them. An exception in the job leaves the
 * registry as it was.
 */
#include "daemon/knowledge/requests/reconcile.hpp"

#include <unistd.h>

#include <array>
#include <cstdlib>
#include <mutex>
#include <set>

#include <fmt/format.h>
#include <fmt/ranges.h>
#include <system_error>

#include "daemon/agent_config_files/sync/sync_gate.hpp"
#include "daemon/db/knowledge/knowledge.hpp"
#include "daemon/knowledge/backup/run_state.hpp"
#include "daemon/knowledge/log.hpp"
#include "daemon/knowledge/requests/account_setup.hpp"
#include "daemon/knowledge/requests/entries.hpp"
#include "daemon/knowledge/requests/first_run_import.hpp"
#include "daemon/knowledge/requests/setup_status.hpp"
#include "daemon/knowledge/ai_setup_checks.hpp"
#include "daemon/knowledge/setup/memory_mirror.hpp"
#include "daemon/knowledge/setup/setup_checks.hpp"
#include "daemon/knowledge/setup/tool_files.hpp"
#include "protocol/peer_message/replication_agent_config.hpp"
#include "util/platform/programs/helper_program.hpp"
#include "util/platform/programs/lookup.hpp"

namespace wendro::knowledge {

namespace asio = boost::asio;
namespace fs = std::filesystem;
namespace acf = daemon::agent_config_files;

namespace {

// The Agent Docs row when the sync does not run: switched off, or left to the user.
AiSetupCheck agent_sync_off_row(const config::KnowledgeSection& k) {
  // The sync comes here with knowledge handling off or the mode set to manual, so `enabled` can
  // only mean manual at this point. The switched-off row carries no detail.
  std::optional<std::string> detail;
  if (k.enabled) detail = "manual: send and apply items from Agent Docs";
  return make_setup_check("agent_sync", "Agent Docs sync", AiSetupCheckState::Disabled, std::move(detail));
}

}  // namespace

std::string client_program_path() {
  // The client beside the daemon (or built beside it), else on the trusted search path: the
  // hooks must run this program, never whatever an account put first on its own PATH.
  if (auto own = platform::find_cli_exe()) return own->string();
  if (auto trusted = platform::find_trusted_program("wendro")) return trusted->string();
  return "wendro";
}

namespace {

// The first-run import, ahead of the pass, on the agent account's files. An account that cannot
// be found is left to the pass to report.
asio::awaitable<void> import_when_due(const KnowledgeServices& services) {
  // This test runs without the blocking pool, so a pass with nothing to import costs no extra job.
  if (!first_run_import_due(current_config(services)->knowledge)) co_return;
  auto env = co_await off_loop(services, [&]() -> std::optional<daemon::agent_config_files::AgentFileEnv> {
    auto account = own_agent_context(*current_config(services));
    if (!account) return std::nullopt;
    return import_file_env(account_target(*account), account->name);
  });
  if (env) co_await first_run_import(services, std::move(*env));
}

}  // namespace

// Gathers what the set-up steps share for one account: whose home to work in, which program the
// hooks run and what the plugins offer. A failed account look-up is the one error; a callback that
// is not set just leaves its field at the default.
Result<SetupContext> agent_setup_context(const KnowledgeServices& services, const config::DaemonConfig& config) {
  auto account = own_agent_context(config);
  if (!account) return std::unexpected(std::move(account.error()));
  SetupContext context;
  context.target = account_target(*account);
  context.client_program = services.client_program;
  if (services.plugin_servers) context.plugin_servers = services.plugin_servers(account->name);
  // The daemon's own account gets no access entry. For another account the callback may still
  // answer none, and `access` then stays empty.
  if (!is_own_account(*account) && services.tool_access) context.access = services.tool_access(account->name);
  context.enabled = config.knowledge.enabled;
  return context;
}

// Does the mirroring and reports twice: the row is the return value, and the entries the mirror
// changed are appended to `captured`, from which the pass later tells the peers.
AiSetupCheck memory_mirror_run(const KnowledgeServices& services, const SetupContext& context,
                               const std::vector<KnowledgeEntry>& entries, const std::string& source,
                               std::vector<KnowledgeEntry>& captured) {
  auto claude = user_tool_dir(context, "claude");
  // Either condition ends the run before a folder is read. When both hold, the row says Disabled,
  // since the switch is tested first in choosing the state.
  if (!claude || !context.enabled)
    return memory_sync_check(context.enabled ? AiSetupCheckState::NotApplicable : AiSetupCheckState::Disabled, std::nullopt);
  const auto folders = memory_folders(*claude);
  // Several folders can belong to one repository, and the set counts it once: three folders of two
  // repositories are reported as "2 repositories".
  std::set<std::string> repos;
  for (const auto& folder : folders) repos.insert(folder.repo);
  auto outcome = memory_mirror_pass(*services.db, context, folders, entries, source, services.now());
  std::string detail = fmt::format("{} repositories, {} files written, {} captured", repos.size(), outcome.files_written,
                                   outcome.entries.size());
  // Paths held back as possible secrets are named in the detail but do not change the state;
  // errors alone turn the row to Error.
  if (!outcome.secret_paths.empty())
    detail += "; not synced (looks like a secret): " + fmt::format("{}", fmt::join(outcome.secret_paths, ", "));
  if (!outcome.errors.empty()) detail += "; errors: " + fmt::format("{}", fmt::join(outcome.errors, "; "));
  // Moved out only now, because the detail above needed their count. They are handed over even
  // when the outcome has errors, so changes already stored still reach the peers.
  for (auto& entry : outcome.entries) captured.push_back(std::move(entry));
  return memory_sync_check(outcome.errors.empty() ? AiSetupCheckState::Ok : AiSetupCheckState::Error, std::move(detail));
}

AiSetupCheck agent_docs_sync_run(const KnowledgeServices& services, const SetupContext& context,
                                 const config::DaemonConfig& config, const std::string& account, SetupRun& run) {
  const auto& k = config.knowledge;
  if (!k.enabled || k.agent_sync == AgentSyncMode::Manual) return agent_sync_off_row(k);
  // Asked for once per run and copied into the `holds_secret` function below, so testing many
  // texts does not call back into the daemon each time.
  const auto others = services.other_secrets ? services.other_secrets() : std::vector<std::string>{};
  auto ctx = acf::user_sync_context(
      *services.db, {.user = account, .home = context.target.home, .env = context.target.env, .owner = context.target.owner,
                     .node_id = services.node_id, .node_name = services.node_name ? services.node_name() : std::string(),
                     .holds_secret = [&config, others](std::string_view text) {
                       // Two tests, either of which is enough: the text has the look of a secret,
                       // or it contains one that this node itself holds.
                       return db::looks_like_secret(text) || holds_node_secret(config, others, text);
                     }});
  if (!ctx) return make_setup_check("agent_sync", "Agent Docs sync", AiSetupCheckState::Error, std::move(ctx.error()));
  // The last argument is true for TwoWay alone. Manual has already returned above, so a remaining
  // mode runs with false.
  auto outcome = acf::run_agent_sync(*services.db, *ctx, k.agent_sync == AgentSyncMode::TwoWay);
  run.asset_records = std::move(outcome.asset_records);
  run.document = std::move(outcome.document);
  return std::move(outcome.check);
}

SetupRun knowledge_sync_run(const KnowledgeServices& services, const SetupContext& context,
                           const config::DaemonConfig& config, const std::string& account) {
  SetupRun run;
  auto entries = stored_entries(*services.db);
  // Lessons and mirror both work from the stored entries, so an unreadable store ends the run
  // here, with one row and before the tools' set-up is touched.
  if (!entries) {
    run.checks.push_back(make_setup_check("knowledge", "Knowledge store", AiSetupCheckState::Error, entries.error().to_string()));
    return run;
  }
  run.checks = collect_tool_setup_checks(context);
  // Besides returning its row, this call fills `run.asset_records` and `run.document`, so `run`
  // must exist before it and be passed on whole.
  run.checks.push_back(agent_docs_sync_run(services, context, config, account, run));
  for (auto& check : lesson_instruction_checks(*entries, context, services.node_id, account))
    run.checks.push_back(std::move(check));
  // Marks where mirrored entries come from: node "alpha" and account "dev" give "alpha - dev".
  const std::string source = fmt::format("{} - {}", services.node_name ? services.node_name() : std::string(), account);
  run.checks.push_back(memory_mirror_run(services, context, *entries, source, run.memory_entries));
  return run;
}

asio::awaitable<void> knowledge_reconcile_pass(const KnowledgeServices& services) {
  if (!services.db) co_return;
  // Finishes before the job below starts, so the sync in this same pass already finds the imported
  // items in the store.
  co_await import_when_due(services);
  std::optional<SetupRun> ran;
  std::exception_ptr failure;
  try {
    ran = co_await off_loop(services, [&] {
      // One pass at a time, each reading the settings once it runs: a pass that switched AI
      // set-up off is never undone by an older one finishing after it.
      static std::mutex passes;
      std::lock_guard one(passes);
      // One snapshot is handed to the steps of the pass, so they agree on the settings even if a
      // save lands midway; the next pass picks that change up.
      const auto config = current_config(services);
      auto account = own_agent_context(*config);
      auto context = agent_setup_context(services, *config);
      if (!account || !context) {
        const std::string why = (account ? context.error() : account.error()).to_string();
        // This lone "account" row is recognised after the job by its key and by being the only
        // one: it is shown in the status but logs no warning.
        return SetupRun{{make_setup_check("account", "Agent account", AiSetupCheckState::Error, why)}, {}};
      }
      SetupRun run = knowledge_sync_run(services, *context, *config, account->name);
      // Starts with the agent account and is passed to the call below; afterwards it is the list
      // of accounts whose credentials stay accepted.
      std::set<std::string> reconciled{account->name};
      for (auto& check : other_accounts_setup(services, *config, account->name, reconciled))
        run.checks.push_back(std::move(check));
      // Credentials of accounts no longer set up stop being accepted; those of every account
      // set up stay valid, so no account's tools lose theirs to another's.
      if (services.keep_tool_access) services.keep_tool_access(reconciled);
      return run;
    });
  } catch (...) {
    failure = std::current_exception();
  }
  // A run that threw publishes nothing and leaves the last pass's rows in place.
  if (failure) {
    knowledge_log().warn("knowledge reconcile panicked", {log::kv("error", failure_text(failure))});
    co_return;
  }
  // Holds a value here: the job either returned a run or threw, and the throwing case has just
  // left.
  SetupRun run = std::move(*ran);
  // Telling the peers happens after the job has released the pass lock, so it does not hold up
  // another pass. The entries are already stored by then.
  for (const KnowledgeEntry& entry : run.memory_entries) publish_knowledge_entry(services, entry);
  // Records the sync took from the tools' folders reach the peers as any saved record does.
  for (const auto& asset : run.asset_records) gossip_if_clustered(services, PeerMessage::make(peer_message::AgentAssetUpserted{asset}));
  if (run.document) gossip_if_clustered(services, PeerMessage::make(peer_message::AgentDocUpserted{*run.document}));
  const bool account_failed = run.checks.size() == 1 && run.checks.front().key == "account";
  if (!account_failed)
    for (const AiSetupCheck& check : setup_check_registry().take_warnings(run.checks, std::chrono::steady_clock::now()))
      knowledge_log().warn("AI setup check failed", {log::kv("key", check.key), log::kv("detail", check.detail.value_or(""))});
  // Comes last because it moves the rows away, and the choice of warnings above still reads them.
  setup_check_registry().set_checks(std::move(run.checks));
}

}  // namespace wendro::knowledge
