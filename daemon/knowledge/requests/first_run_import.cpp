/*
 * Brings the agent setup already on a node into the store, then marks the configuration as
 * imported. One job checks whether an import is needed and gathers the items, a second stores and
 * gossips them, and a third records the flag. A failed check or an exception in the first job ends
 * the pass before the flag is set. first_run_import does not consult first_run_import_due, so that
 * is up to its caller.
 */
#include "daemon/knowledge/requests/first_run_import.hpp"

#include <atomic>
#include <exception>
#include <mutex>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "daemon/db/agents/asset_rows.hpp"
#include "daemon/db/agents/config_tables.hpp"
#include "daemon/db/agents/doc_records.hpp"
#include "daemon/db/knowledge/knowledge.hpp"
#include "daemon/knowledge/log.hpp"
#include "daemon/knowledge/requests/entries.hpp"
#include "protocol/peer_message/replication_agent_config.hpp"

namespace wendro::knowledge {

namespace asio = boost::asio;
namespace acf = daemon::agent_config_files;
namespace pm = peer_message;

namespace {

// The job's answer: no outcome when the store already holds a user-scope item.
using ImportJob = Result<std::optional<acf::AgentSetupImport>>;

ImportJob import_job(const KnowledgeServices& services, const acf::AgentFileEnv& env) {
  auto needed = acf::agent_setup_needs_import(*services.db);
  if (!needed) return std::unexpected(std::move(needed.error()));
  // This is a success with nothing to store: the caller still records the import, so a store
  // already in use is not checked again and again.
  if (!*needed) return std::optional<acf::AgentSetupImport>{};
  const auto config = current_config(services);
  const auto others = services.other_secrets ? services.other_secrets() : std::vector<std::string>{};
  // Either test is enough: the general check for secrets, or a match with a value this node keeps
  // itself. The lambda refers to `config` and `others`, so it must not outlive this call.
  auto holds_secret = [&](std::string_view text) { return db::looks_like_secret(text) || holds_node_secret(*config, others, text); };
  return std::optional<acf::AgentSetupImport>{acf::discover_user_agent_config(env, holds_secret, services.now())};
}

// Stores the outcome in order, each stored item told to the peers; an item that cannot be
// stored is left out of the count. Blocking.
std::uint64_t store_outcome(const KnowledgeServices& services, const acf::AgentSetupImport& outcome) {
  std::uint64_t saved = 0;
  // The write comes before the gossip, so peers are not sent a document this node failed to store.
  if (outcome.doc && db::upsert_agent_doc(*services.db, db::agent_doc_row(*outcome.doc))) {
    gossip_if_clustered(services, PeerMessage::make(pm::AgentDocUpserted{*outcome.doc}));
    ++saved;
  }
  for (const auto& asset : outcome.assets) {
    if (!db::save_agent_asset(*services.db, asset)) continue;
    gossip_if_clustered(services, PeerMessage::make(pm::AgentAssetUpserted{asset}));
    ++saved;
  }
  return saved;
}

void record_imported(const KnowledgeServices& services) {
  if (!services.config) return;
  std::lock_guard writer(services.config->writer_mutex());
  config::DaemonConfig next = *services.config->snapshot();
  next.knowledge.imported = true;
  auto installed = std::make_shared<const config::DaemonConfig>(std::move(next));
  // The flag takes effect in memory before the file is written. A failed write is only logged, and
  // this process goes on as imported.
  services.config->replace(installed);
  if (!services.save_config) return;
  // The save keeps an edit of the file that the watcher has not applied yet.
  if (auto saved = services.save_config(*installed); !saved)
    knowledge_log().warn("knowledge: failed to record first-run import", {log::kv("error", saved.error().to_string())});
}

}  // namespace

bool first_run_import_due(const config::KnowledgeSection& knowledge) {
  return knowledge.enabled && !knowledge.imported && knowledge.agent_sync == AgentSyncMode::TwoWay;
}

acf::AgentFileEnv import_file_env(const AgentSetupTarget& target, const std::string& account) {
  acf::AgentFileEnv env;
  env.home = target.home;
  env.env = target.env;
  env.context.user = account;
  env.context.home = target.home.string();
  return env;
}

asio::awaitable<void> first_run_import(const KnowledgeServices& services, acf::AgentFileEnv env) {
  if (!services.db) co_return;
  // Two passes at once (a fix request beside the loop's) import once: the later one skips.
  static std::atomic<bool> running{false};
  // The exchange sets the flag and returns its old value in one step, so just one of two callers
  // sees false. The other leaves before `done` exists and so cannot clear the flag of the running
  // pass.
  if (running.exchange(true)) co_return;
  struct Done {
    ~Done() { running = false; }
  } done;
  std::optional<ImportJob> job;
  std::exception_ptr failure;
  try {
    job = co_await off_loop(services, [&] { return import_job(services, env); });
  } catch (...) {
    failure = std::current_exception();
  }
  if (failure) {
    knowledge_log().warn("knowledge: first-run import panicked", {log::kv("error", failure_text(failure))});
    co_return;
  }
  // `*job` is the Result and `**job` the optional inside it. `job` is set here, since an exception
  // has already led to a return.
  if (!*job) {
    knowledge_log().warn("knowledge: first-run import check failed", {log::kv("error", job->error().to_string())});
    co_return;
  }
  if (const auto& outcome = **job) {
    const std::uint64_t saved = co_await off_loop(services, [&] { return store_outcome(services, *outcome); });
    knowledge_log().info("knowledge: imported this node's existing agent setup into Agent Docs",
                         {log::kv("saved", saved), log::Field{"skipped", fmt::format("{}", outcome->skipped)}});
  }
  // Also reached when nothing was imported or some items could not be stored; first_run_import_due
  // is false from then on.
  co_await off_loop(services, [&] {
    record_imported(services);
    return true;
  });
}

}  // namespace wendro::knowledge
