/*
 * Turns entries of the version table into what is shown and done about them: a setup check with
 * its text and state, a flag for an available update, and the choice of whether a refresh should
 * handle a program. The first two read entries handed in by the caller and take no lock, while
 * select_cli_for_refresh locks the shared table itself for a short read.
 */
#include "daemon/agent/programs/cli_status.hpp"

#include <mutex>

#include <fmt/format.h>

namespace wendro::daemon::agent {

namespace {

// An update is tried again only after a whole hour: more than 3599 whole seconds.
constexpr std::chrono::seconds kUpdateRetryAfter{3599};

std::string_view provider_key(AgentProvider provider) {
  switch (provider) {
    case AgentProvider::Claude: return "claude";
    case AgentProvider::Codex: return "codex";
    case AgentProvider::OpenCode: return "opencode";
    case AgentProvider::OpenRouter: return "openrouter";
  }
  return "claude";
}

const session::AgentCliEntry* entry_of(const AgentCliEntries& entries, const session::KnownAgentCli& cli) {
  auto it = entries.find(cli.kind);
  return it == entries.end() ? nullptr : &it->second;
}

}  // namespace

std::optional<AiSetupCheck> cli_setup_check(const AgentCliEntries& entries, const session::KnownAgentCli& cli) {
  const auto* entry = entry_of(entries, cli);
  // Neither a version nor an error means the program was not probed yet or is not installed, so
  // there is no check to show.
  if (!entry || (!entry->installed && !entry->installed_error)) return std::nullopt;
  const auto provider = static_cast<AgentProvider>(cli.kind);
  AiSetupCheck check{.key = fmt::format("cli:{}", provider_key(provider)), .label = std::string(cli.display_name),
                     .state = AiSetupCheckState::Ok, .detail = std::nullopt};
  // Tested before the versions, because a running update makes the stored ones out of date; it
  // also hides an earlier probe error.
  if (std::holds_alternative<session::CliUpdating>(entry->update)) {
    check.detail = entry->latest ? fmt::format("Updating to {} now. Check again in a minute.", entry->latest->text())
                                 : std::string("Updating now. Check again in a minute.");
    check.state = AiSetupCheckState::Missing;
    return check;
  }
  // The first test let through only entries with a version or an error, so the error is present
  // here.
  if (!entry->installed) {
    check.detail = *entry->installed_error;
    check.state = AiSetupCheckState::Error;
    return check;
  }
  const auto& installed = *entry->installed;
  // Without a known release there is nothing to compare with, so the state stays Ok and the detail
  // says why.
  if (!entry->latest) {
    check.detail = fmt::format("{} (newest release unknown: {})", installed.text(),
                               entry->latest_error.value_or("not checked yet"));
    return check;
  }
  // An installed version newer than the registry's release also counts as up to date.
  if (!(installed < *entry->latest)) {
    check.detail = fmt::format("{}, up to date", installed.text());
    return check;
  }
  // The update field holds text when the last attempt failed; that raises the state from Missing
  // to Error.
  const auto* failed = std::get_if<std::string>(&entry->update);
  check.detail = fmt::format("{} installed, {} available. {}Fix updates it.{}", installed.text(), entry->latest->text(),
                             provider == AgentProvider::Codex ? "Newer models stay hidden in the pickers until then. " : "",
                             failed ? fmt::format(" The last update failed: {}", *failed) : std::string());
  check.state = failed ? AiSetupCheckState::Error : AiSetupCheckState::Missing;
  return check;
}

bool cli_update_available(const AgentCliEntries& entries, const session::KnownAgentCli& cli) {
  const auto* entry = entry_of(entries, cli);
  if (!entry || std::holds_alternative<session::CliUpdating>(entry->update)) return false;
  return entry->installed && entry->latest && *entry->installed < *entry->latest;
}

// Returns none when the provider has no account, or an empty one, in the context. Otherwise it
// reports separately whether a lookup is due and whether an update may be tried.
std::optional<CliRefreshChoice> select_cli_for_refresh(const session::KnownAgentCli& cli, const CliRefreshContext& context) {
  const auto provider = static_cast<AgentProvider>(cli.kind);
  std::string account;
  for (const auto& [p, a] : context.accounts)
    if (p == provider) {
      account = a;
      break;
    }
  if (account.empty()) return std::nullopt;
  // The times are copied out under the lock, so the decision below needs neither the lock nor the
  // entry.
  std::optional<std::chrono::steady_clock::time_point> looked_up_at, tried_at;
  bool known = false;
  {
    auto& table = session::agent_cli_version_table();
    std::lock_guard lock(table.mutex);
    if (const auto* entry = entry_of(table.entries, cli)) {
      known = true;
      looked_up_at = entry->latest_checked_at;
      tried_at = entry->update_tried_at;
    }
  }
  if (!known) return CliRefreshChoice{.cli = &cli, .account = std::move(account), .check_due = true, .update_allowed = true};
  const bool check_due = !looked_up_at || context.now - *looked_up_at >= context.lookup_every;
  const bool update_allowed =
      !tried_at || std::chrono::duration_cast<std::chrono::seconds>(context.now - *tried_at) > kUpdateRetryAfter;
  // Either reason is enough. A program whose update was never tried is therefore chosen even right
  // after a lookup, with check_due false.
  if (!check_due && !update_allowed) return std::nullopt;
  return CliRefreshChoice{.cli = &cli, .account = std::move(account), .check_due = check_due, .update_allowed = update_allowed};
}

}  // namespace wendro::daemon::agent
