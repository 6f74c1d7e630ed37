/*
 * Runs a pass for each organisation company this node hosts, without making the tick wait.
 * company_org_step claims an account in a process-wide set and spawns guarded_pass, which gives
 * the claim back when org_company_pass ends. The pass loads the roster record, spreads any change
 * of it, sets or lifts the hold on turns, and hands a copy of the record to company_config_pass.
 */
#include "daemon/factory/company/org/org_pass.hpp"

#include <algorithm>
#include <map>
#include <mutex>
#include <set>
#include <utility>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>

#include "daemon/factory/engine/tasks.hpp"
#include "daemon/factory/company/org/company_repo.hpp"
#include "daemon/factory/company/org/identity.hpp"
#include "daemon/factory/company/org/org_roster.hpp"
#include "daemon/factory/company/turns/pass.hpp"
#include "daemon/factory/engine/store_records.hpp"
#include "util/log/log.hpp"
#include "util/text/ascii.hpp"

namespace wendro::factory {
namespace {

using log::kv;

const log::Log& company_log() {
  static const log::Log log("wendro_daemon::factory::company");
  return log;
}

// The accounts whose pass is running, per engine: a slow read of one company repository never
// lets a second pass of it start beside the first.
struct PassSlot {
  // Guards running, which is changed both by the tick starting passes and by passes that end.
  std::mutex mutex;
  std::set<std::pair<const FactoryEngine*, Uuid>> running;
};
PassSlot& pass_slot() {
  // The slot is never deleted, so a pass that ends while the process shuts down still finds a live
  // mutex and set.
  static PassSlot* slot = new PassSlot();
  return *slot;
}

bool try_start_pass(const FactoryEngine& engine, const Uuid& account) {
  PassSlot& slot = pass_slot();
  std::lock_guard hold(slot.mutex);
  // insert reports false when the pair is already in the set, so test and claim are one step under
  // the lock. Every successful claim needs one end_pass, or the account gets no further pass.
  return slot.running.insert({&engine, account}).second;
}

void end_pass(const FactoryEngine& engine, const Uuid& account) {
  PassSlot& slot = pass_slot();
  std::lock_guard hold(slot.mutex);
  slot.running.erase({&engine, account});
}

// Why the company's employees may not work here, or none.
std::optional<std::string> run_as_problem(const OrgCompanyAccess& access, const Uuid& account_id) {
  auto account = github_company_account(access, account_id, kNotGithubCompany);
  // A failed account lookup leaves this empty, and company_factory_identity then supplies the
  // message that is shown.
  std::optional<GithubAccountConfig> config;
  if (account) config = std::move(*account);
  // The users are listed anew on each pass, so creating the missing OS user lifts the hold at the
  // next one.
  const platform::OsUsers users = access.os_users ? access.os_users() : platform::OsUsers::current();
  auto identity = company_factory_identity(config, users);
  if (!identity) return identity.error().to_string();
  return std::nullopt;
}

boost::asio::awaitable<void> guarded_pass(std::shared_ptr<FactoryEngine> engine, Uuid account_id, boost::asio::any_io_executor executor) {
  // The destructor gives the claim back on a normal end and when the pass throws. The engine
  // reference stays valid because the coroutine holds its own shared_ptr.
  struct Release {
    const FactoryEngine& engine;
    Uuid account;
    ~Release() { end_pass(engine, account); }
  } release{*engine, account_id};
  (void)co_await org_company_pass(engine, account_id, executor);
}

}  // namespace

std::vector<Uuid> org_company_accounts(const FactoryEngine& engine) {
  std::vector<Uuid> out;
  // Accounts of other forges, browse-only accounts and accounts hosted by another node get no
  // pass.
  for (const FactoryEngine::ForgeAccount& a : engine.forge_accounts())
    if (a.kind == FactoryEngine::ForgeAccount::Kind::Github && !a.browse_only && engine.is_this_node(a.host_node_id)) out.push_back(a.id);
  return out;
}

boost::asio::awaitable<std::size_t> org_company_pass(std::shared_ptr<FactoryEngine> engine, Uuid account_id,
                                                     boost::asio::any_io_executor executor) {
  // Taken before load_roster, which may replace the cached record; afterwards there would be
  // nothing to compare with.
  const std::optional<CompanyConfig> before = cached_org_roster(*engine, account_id);
  std::optional<CompanyConfig> config = co_await load_roster(*engine, account_id, false);
  if (!config) co_return 0;
  // An equal loaded_at means the cached record was served again. With no earlier record, the load
  // counts as a new read.
  const bool reread = !before || before->loaded_at != config->loaded_at;
  if (reread) {
    // The tick's dispatcher reads the organisation's layer from the cached record: a new text
    // must be read into every project's rules.
    if ((before ? before->factory_toml : std::nullopt) != config->factory_toml) {
      engine->clear_intake_cache();
      engine->wake_factory();
    }
    engine->board_changed().notify();
  }

  CompanyHub& hub = company_hub(*engine);
  const std::optional<std::string> problem = run_as_problem(org_company_access(*engine), account_id);
  // True only when the hold changed, so a lasting problem does not warn on every pass. Lifting a
  // hold notifies the board without a warning.
  if (hub.set_company_hold(account_id, problem)) {
    if (problem)
      company_log().warn("company turns are on hold until its configuration changes",
                         {kv("company", account_id.to_string()), kv("error", *problem)});
    engine->board_changed().notify();
  }
  // This return comes after the hold is set, so a company without a roster still shows its run-as
  // problem.
  if (!config->roster) co_return 0;
  // The pass works on its own copy: a reload meanwhile changes the next pass, not this one.
  CompanyConfig working = std::move(*config);
  // The hold reaches company_config_pass as a configuration error on the copy. An error already
  // there is kept.
  if (problem && !working.config_error) working.config_error = std::string(kTurnsOnHold) + *problem;
  co_return company_config_pass(engine, working, executor);
}

void company_org_step(const std::shared_ptr<FactoryEngine>& engine, const boost::asio::any_io_executor& executor) {
  for (const Uuid& account : org_company_accounts(*engine)) {
    // The earlier pass of this account still runs; a later tick tries again.
    if (!try_start_pass(*engine, account)) continue;
    spawn_factory_task(*engine, executor, guarded_pass(engine, account, executor), [engine, account](std::exception_ptr e) {
      // A null exception pointer means the pass ended normally.
      if (!e) return;
      try {
        std::rethrow_exception(e);
      } catch (const std::exception& ex) {
        company_log().warn("company pass failed", {kv("company", account.to_string()), kv("error", std::string(ex.what()))});
      }
    });
  }
}

boost::asio::awaitable<std::optional<CompanyConfig>> org_company(const FactoryEngine& engine, Uuid account_id, bool refresh) {
  co_return co_await load_roster(engine, account_id, refresh);
}

Result<FactoryProject> org_company_project(const FactoryEngine& engine, const Uuid& account_id, std::string_view repo) {
  auto projects = load_projects(engine);
  if (!projects) return std::unexpected(std::move(projects.error()));
  for (FactoryProject& p : *projects) {
    const auto* forge = std::get_if<FactoryProjectSource::Forge>(&p.source.v);
    if (p.removed || !forge || forge->account_id != account_id) continue;
    const std::string_view full = forge->repo;
    // For "acme/tool" the slash is at 4 and the name starts at 5, giving "tool". Without a slash
    // the whole text is the name.
    const std::string_view name = full.substr(full.find('/') == std::string_view::npos ? 0 : full.find('/') + 1);
    // The first match in stored order wins. It is moved out because the loaded list is local and
    // ends here.
    if (text::iequals_ascii(full, repo) || text::iequals_ascii(name, repo)) return std::move(p);
  }
  return failf("no project {} in this company", repo);
}

}  // namespace wendro::factory
