/*
 * Runs each given provider's own updater in turn and keeps the shared version table in step with
 * it: a provider goes to updating, then to idle or to an error text. The table's mutex is taken
 * for short reads and writes and never across a co_await, whereas the updater's lock is held while
 * a program runs. Once the loop is over the versions are read again, and that fresh table decides
 * which providers stay in the result and lose their cached model lists.
 */
#include "daemon/agent/programs/cli_updates.hpp"

#include <algorithm>

#include "daemon/agent/turns/recovery.hpp"
#include "daemon/session/agent_program/sdk_agent_command.hpp"
#include "util/log/log.hpp"
#include "util/run_blocking.hpp"

namespace wendro::daemon::agent {
namespace {

namespace asio = boost::asio;
using log::kv;

const log::Log& version_log() {
  static const log::Log log("wendro_daemon::agent_cli_version");
  return log;
}

std::uint8_t kind_of(AgentProvider provider) { return static_cast<std::uint8_t>(provider); }

std::string_view variant_name(AgentProvider provider) {
  switch (provider) {
    case AgentProvider::Claude: return "Claude";
    case AgentProvider::Codex: return "Codex";
    case AgentProvider::OpenCode: return "OpenCode";
    case AgentProvider::OpenRouter: return "OpenRouter";
  }
  return "Claude";
}

// The provider's update state; a provider the table does not know yet gets an entry.
void set_state(AgentProvider provider, session::CliUpdateState state) {
  // Takes the table's mutex itself, so a caller that already holds it writes the entry directly
  // instead, as check_update_took_effect does.
  auto& table = session::agent_cli_version_table();
  std::lock_guard lock(table.mutex);
  table.entries[kind_of(provider)].update = std::move(state);
}

}  // namespace

std::string agent_cli_program(const AgentCliEnv& env, AgentProvider provider) {
  for (const auto& [p, program] : env.programs)
    if (p == provider) return program;
  return {};
}

bool check_update_took_effect(AgentProvider provider, std::map<std::uint8_t, session::AgentCliEntry>& entries,
                            const AgentCliEnv& env) {
  auto it = entries.find(kind_of(provider));
  // Without an entry there is no version to hold against the update, so it counts as done.
  if (it == entries.end()) return true;
  const auto stale = session::stale_installed_version(it->second);
  if (!stale) return true;
  auto note = session::update_no_effect_text(agent_cli_program(env, provider), *stale);
  version_log().warn("agent CLI update left the version unchanged",
                     {kv("provider", std::string(variant_name(provider))), kv("error", note)});
  it->second.update = std::move(note);
  return false;
}

asio::awaitable<std::vector<AgentProvider>> update_outdated_agent_clis(const AgentCliUpdater& updater,
                                                                       const AgentCliEnv& env,
                                                                       const std::vector<AgentProvider>& providers) {
  std::vector<AgentProvider> updated;
  for (const AgentProvider provider : providers) {
    const auto argument = cli_update_argument(provider);
    const std::string program = agent_cli_program(env, provider);
    if (!argument || program.empty()) {
      // A provider with no update argument or no program path is set to idle and left out of the
      // result, which also clears an earlier error text.
      set_state(provider, session::CliUpdateIdle{});
      continue;
    }
    // Set before the lock is awaited, so a program that is still waiting for its turn already
    // shows as updating.
    set_state(provider, session::CliUpdating{});
    Result<platform::RunOutput> ran = fail("not run");
    {
      // Held for one program and released at the end of this block, so another caller's update may
      // run between two programs of this list.
      auto held = co_await AsyncLockGuard::acquire(updater.lock);
      version_log().info("updating outdated agent CLI", {kv("provider", std::string(variant_name(provider))),
                                                         kv("program", program),
                                                         kv("run_as_user", env.run_as_user.value_or(""))});
      const std::vector<std::string> args{std::string(*argument)};
      // The lambda captures by reference; program, args and env must outlive the blocking call,
      // which holds because the coroutine stays suspended here until it ends.
      ran = co_await run_blocking(*updater.blocking, [&] {
        return session::run_agent_command(program, args, env.working_dir, env.run_as_user, {}, updater.limit);
      });
    }
    if (ran) {
      version_log().info("agent CLI updated", {kv("provider", std::string(variant_name(provider)))});
      set_state(provider, session::CliUpdateIdle{});
      updated.push_back(provider);
    } else {
      const std::string error = ran.error().to_string();
      version_log().warn("agent CLI update failed", {kv("provider", std::string(variant_name(provider))), kv("error", error)});
      set_state(provider, error);
    }
  }
  // Runs even when every update failed, and must come before the check below, which would
  // otherwise judge the updates by the old version numbers.
  if (updater.refresh_versions) co_await updater.refresh_versions();
  {
    auto& table = session::agent_cli_version_table();
    std::lock_guard lock(table.mutex);
    std::erase_if(updated, [&](AgentProvider p) { return !check_update_took_effect(p, table.entries, env); });
  }
  if (updater.drop_models)
    for (const AgentProvider p : updated) updater.drop_models(p);
  co_return updated;
}

}  // namespace wendro::daemon::agent
