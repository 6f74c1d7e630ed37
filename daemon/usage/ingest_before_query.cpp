/*
 * Brings stored usage up to date by choosing which accounts to read and ingesting what they hold.
 * The entry coroutine copies the account sources, waits for the ingest lock, then runs account
 * selection and the ingest as one blocking pass. The default accounts found during selection serve
 * twice: they go to the agent ingest and they add homes to read. When the daemon does not act for
 * everyone, just its own home is read.
 */
#include "daemon/usage/ingest_before_query.hpp"

#include <exception>

#include "daemon/db/agents/agents.hpp"
#include "daemon/usage/usage_log.hpp"
#include "util/run_blocking.hpp"
#include "util/text/ascii.hpp"

namespace wendro::daemon::usage {

namespace {

using log::kv;

bool is_listed(const std::vector<UsageAccount>& accounts, std::string_view name) {
  for (const auto& a : accounts)
    if (text::iequals_ascii(a.name, name)) return true;
  return false;
}

}  // namespace

// Nothing here fails the ingest: unreadable agents, missing callbacks and accounts without a home
// are logged or passed over, and the account list may come back empty.
IngestAccounts build_ingest_accounts(db::Database& db, const AccountSources& sources) {
  IngestAccounts out;
  std::vector<db::AgentInfoRow> agents;
  if (sources.acts_for_everyone) {
    if (auto loaded = db::load_all_agents(db)) {
      agents = std::move(*loaded);
      std::map<Uuid, std::optional<std::string>> by_project;
      for (const auto& agent : agents) {
        // Just agents with a project and no account of their own need the project's account as
        // default.
        if (agent.run_as_user || !agent.project_id) continue;
        auto project = Uuid::parse(*agent.project_id);
        auto id = Uuid::parse(agent.id);
        if (!project || !id) continue;
        // The empty entry is stored before the lookup, so each project is asked at most once, even
        // when it names no account.
        auto [it, fresh] = by_project.try_emplace(*project);
        if (fresh && sources.project_run_as) it->second = sources.project_run_as(*project);
        if (!it->second) continue;
        const std::string_view name = text::trim_space(*it->second);
        if (!name.empty()) out.default_accounts[*id] = std::string(name);
      }
    } else {
      usage_log().warn("usage: agents not read for their default accounts", {kv("error", loaded.error().to_string())});
    }
  }

  if (sources.acts_for_everyone) {
    // `user` is a view into this string, so the copy must stay a named local; a view of the
    // temporary would dangle.
    const std::string configured = sources.default_session_user.value_or("");
    const std::string_view user = text::trim_space(configured);
    if (user.empty() || text::iequals_ascii(user, "root")) {
      usage_log().debug("usage: no activity account",
                        {kv("error", "set a non-root Default Session User in Node Settings to read this node's activity")});
    } else if (auto home = sources.home_of ? sources.home_of(std::string(user)) : std::nullopt) {
      out.accounts.push_back(UsageAccount{std::string(user), *home});
    } else {
      usage_log().debug("usage: no activity account", {kv("error", "user " + std::string(user) + " has no home folder")});
    }
  } else if (sources.own_home) {
    // The empty name stands for the daemon's own account.
    out.accounts.push_back(UsageAccount{"", *sources.own_home});
  } else {
    usage_log().debug("usage: no activity account", {kv("error", "this node has no home folder for the daemon's account")});
  }
  if (!sources.acts_for_everyone) return out;

  // The order decides which spelling survives: sessions first, then agents, project defaults and
  // members.
  std::vector<std::string> candidates = sources.session_run_as;
  for (const auto& agent : agents)
    if (agent.run_as_user) candidates.push_back(*agent.run_as_user);
  for (const auto& [agent, account] : out.default_accounts) candidates.push_back(account);
  candidates.insert(candidates.end(), sources.member_os_users.begin(), sources.member_os_users.end());
  std::vector<std::string> kept;
  // The first spelling of each name is kept. For example "alice", " Alice ", "root", "bob" leaves
  // "alice" and "bob".
  for (const auto& c : candidates) {
    const std::string_view name = text::trim_space(c);
    if (name.empty() || text::iequals_ascii(name, "root")) continue;
    bool seen = false;
    for (const auto& k : kept) seen = seen || text::iequals_ascii(k, name);
    if (!seen) kept.emplace_back(name);
  }
  for (const auto& name : kept) {
    // The default session user may already be listed; skipping it here keeps its transcripts from
    // being read twice in one pass.
    if (is_listed(out.accounts, name)) continue;
    if (auto home = sources.home_of ? sources.home_of(name) : std::nullopt)
      out.accounts.push_back(UsageAccount{name, *home});
    else
      usage_log().debug("usage: run-as account has no home folder", {kv("user", name)});
  }
  return out;
}

// An error from either agent step ends the pass before any files are read. An account's file error
// costs that account alone.
Result<IngestCounters> run_account_pass(db::Database& db, const std::optional<Uuid>& node_id, const IngestAccounts& accounts,
                                        std::int64_t now, const SignInReader& sign_in) {
  const AgentPass agents{db, node_id, accounts.accounts, accounts.default_accounts, now, sign_in};
  auto chat = ingest_agent_usage(agents);
  if (!chat) return std::unexpected(chat.error());
  if (auto limits = ingest_agent_limits(agents); !limits) return std::unexpected(limits.error());
  IngestCounters total = *chat;
  for (const auto& account : accounts.accounts) {
    auto files = ingest_account_transcripts(AccountPass{db, account.name, account.home, now, sign_in});
    if (!files) {
      usage_log().warn("usage: an account's transcripts were not read",
                       {kv("user", account.name), kv("error", files.error().to_string())});
      // The failure is counted so the totals show it, and the remaining accounts are still read.
      total.failed += 1;
      continue;
    }
    total += *files;
  }
  return total;
}

boost::asio::awaitable<Result<IngestCounters>> ingest_before_query(const UsageServices& services) {
  if (!services.db) co_return fail("no database on this node");
  db::DatabaseHandle db = services.db;
  // Taken before the wait for the lock, so a change made during the wait is not seen by this pass.
  // The callbacks inside it are called later, from wherever the pass runs.
  AccountSources sources = services.account_sources ? services.account_sources() : AccountSources{};
  const std::optional<Uuid> node = services.node_id;
  const SignInReader sign_in = services.sign_in;
  // The guard lives until the coroutine returns, so it covers the whole blocking pass and ingests
  // sharing this lock cannot overlap. Without a lock configured, nothing serialises them.
  std::optional<async::AsyncLockGuard> hold;
  if (services.ingest_lock) {
    auto guard = co_await async::AsyncLockGuard::acquire(services.ingest_lock);
    hold.emplace(std::move(guard));
  }
  // Everything is captured by value, so the pass does not reach into `services` from another
  // thread.
  auto pass = [db, sources = std::move(sources), node, sign_in]() -> Result<IngestCounters> {
    try {
      const IngestAccounts accounts = build_ingest_accounts(*db, sources);
      return run_account_pass(*db, node, accounts, Timestamp::now().seconds(), sign_in);
    } catch (const std::exception& e) {
      return std::unexpected(Error(e.what()).context("usage ingest stopped"));
    }
  };
  // A placeholder that both branches below overwrite.
  Result<IngestCounters> result = fail("usage ingest stopped");
  if (services.blocking)
    result = co_await run_blocking(*services.blocking, pass);
  else
    result = pass();
  if (result)
    usage_log().debug("usage: ingested new transcript lines",
                      {kv("sources", result->sources), kv("requests", result->responses), kv("failed", result->failed)});
  co_return result;
}

}  // namespace wendro::daemon::usage
