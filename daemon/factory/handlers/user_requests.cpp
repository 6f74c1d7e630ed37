/*
 * Lists the factory's OS users with the agent programs each has, creates such users and installs
 * programs for them. `serve_factory_user_request` picks the operation by the request's payload and
 * turns results into replies through `factory_result_reply`; a successful listing has its own
 * message. Listing needs a pool for its blocking work, while creation uses one if present and
 * otherwise runs the blocking call in the request. The account and sign-in steps are callbacks in
 * `FactoryUserServices`, so a node without them refuses or leaves that part out.
 */
#include "daemon/factory/handlers/user_requests.hpp"

#include <algorithm>
#include <array>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "daemon/config/programs/sandbox_registry.hpp"
#include "daemon/factory/handlers/requests.hpp"
#include "daemon/factory/log.hpp"
#include "daemon/factory/programs/user_programs.hpp"
#include "protocol/client_message/factory/factory_company.hpp"
#include "protocol/factory/factory_names.hpp"
#include "protocol/server_message/factory/factory.hpp"
#include "util/platform/process/process.hpp"
#include "util/platform/programs/helper_program.hpp"
#include "util/run_blocking.hpp"
#include "util/text/unicode.hpp"

namespace wendro::factory {

namespace cm = client_message;
namespace sm = server_message;
namespace fs = std::filesystem;
using K = ClientMessageKind;

namespace {

// Used here only for the error text; the check itself is made by `factory_user_name_for`, so the
// two limits must agree.
constexpr std::size_t kMaxUserSuffix = 16;

// An empty `command` means there is no program to look for in a user's home: the entry only
// supplies a display name.
struct Program {
  AgentProvider provider;
  std::string_view command;
  std::string_view display;
};
constexpr std::array<Program, 4> kPrograms{{{AgentProvider::Claude, "claude", "Claude Code"},
                                            {AgentProvider::Codex, "codex", "Codex"},
                                            {AgentProvider::OpenCode, "opencode", "OpenCode"},
                                            {AgentProvider::OpenRouter, "", "OpenRouter"}}};

// A provider missing from the table gets the first entry, so a new provider needs its own row or
// messages will name Claude Code.
const Program& program_of(AgentProvider provider) {
  for (const auto& p : kPrograms)
    if (p.provider == provider) return p;
  return kPrograms[0];
}

// The account made on the pool, then Claude Code installed for it; a failed install still
// reports the account as made.
boost::asio::awaitable<Result<std::string>> create_factory_user(const FactoryUserServices& services, const cm::CreateFactoryUser& request) {
  auto account = factory_user_name(request.name);
  if (!account) co_return std::unexpected(std::move(account.error()));
  if (!services.create_account) co_return failf("this node cannot create OS users; create the OS user '{}' by hand", *account);
  const std::string name = *account;
  Result<void> created;
  // The lambda captures by reference. That holds because this coroutine stays suspended, with
  // `name` in its frame, until the pool has finished the call.
  if (services.pool) created = co_await run_blocking(*services.pool, [&services, &name] { return services.create_account(name); });
  else created = services.create_account(name);
  if (!created) co_return std::unexpected(std::move(created.error()));
  factory_log().info("created a factory agent user", {log::kv("user", name)});
  auto installed = co_await install_agent_program_for(name, AgentProvider::Claude);
  if (installed) co_return fmt::format("Created {} and installed {} {}", name, program_of(AgentProvider::Claude).display, *installed);
  // Returned as a success text, since the account exists by now; an error would suggest that
  // creating it should be tried again.
  co_return fmt::format("Created {}, but {}. Try again with Install in the factory's People settings or `wendro factory users install {}`",
                        name, fmt::join(installed.error().chain(), ": "), name);
}

}  // namespace

FactoryUser factory_user_entry(const platform::Account& account, const FactoryUserServices& services) {
  FactoryUser user;
  user.name = account.name;
  // A sandboxed user runs only what its own folders hold.
  const bool sandboxed = config::sandbox_for_user(account.name).has_value();
  // Entries follow the table's order, and a program that isn't found is still listed with
  // `installed` false. A user with only Codex gets three entries, for Claude, Codex and OpenCode,
  // with just the second installed.
  for (const auto& program : kPrograms) {
    if (program.command.empty()) continue;
    FactoryUserCli cli;
    cli.provider = program.provider;
    // Without a home folder there is nowhere to search, so each program counts as not installed.
    const auto found = account.home.empty() ? std::nullopt : find_user_program(account.home, program.command, sandboxed);
    cli.installed = found.has_value();
    if (found) cli.version = installed_version(account.name, program.provider, *found);
    user.clis.push_back(std::move(cli));
  }
  // Runs last, so the callback receives the user with its program list already filled.
  if (services.sign_ins && !account.home.empty()) services.sign_ins(account, user);
  return user;
}

std::vector<FactoryUser> find_factory_users(const std::vector<platform::Account>& accounts, const FactoryUserServices& services) {
  std::vector<FactoryUser> out;
  for (const auto& account : accounts)
    if (is_factory_user_name(account.name)) out.push_back(factory_user_entry(account, services));
  // Sorted by name so the reply doesn't depend on the order in which the accounts were read.
  std::sort(out.begin(), out.end(), [](const FactoryUser& a, const FactoryUser& b) { return a.name < b.name; });
  return out;
}

Result<std::string> factory_user_name(std::string_view requested) {
  auto name = factory_user_name_for(requested);
  if (!name) return failf("a factory user name is 1 to {} letters, digits or dashes, such as 'brelan'", kMaxUserSuffix);
  return std::move(*name);
}

Result<void> create_os_account(const std::string& account) {
  // Searched for in these fixed system folders, not along the daemon's own `PATH`.
  const auto useradd = platform::find_trusted_program("useradd", "/usr/sbin:/sbin:/usr/bin:/bin");
  if (!useradd) return std::unexpected(Error("no trusted useradd program in /usr/sbin, /sbin, /usr/bin or /bin").context("could not run useradd"));
  platform::ProcessOptions options;
  options.program = *useradd;
  // `--` ends the options, so `useradd` takes the account as a name even if it starts with a dash.
  options.args = {"--create-home", "--shell", "/bin/bash", "--", account};
  auto ran = platform::run(std::move(options), "", std::chrono::seconds(60));
  if (!ran) return std::unexpected(std::move(ran.error()).context("could not run useradd"));
  // The program ran but failed: its error output is the message, or the exit status in words when
  // it printed nothing.
  if (!ran->status.success())
    return failf("useradd could not create '{}': {}", account, text::trim_unicode_space(ran->err.empty() ? ran->status.describe() : ran->err));
  return {};
}

// Must list the same kinds that `serve_factory_user_request` has branches for; one added only here
// would get that function's closing refusal.
bool is_factory_user_kind(K kind) {
  return kind == K::ListFactoryUsers || kind == K::CreateFactoryUser || kind == K::InstallFactoryUserCli;
}

boost::asio::awaitable<ServerMessage> serve_factory_user_request(const FactoryUserServices& services, ClientMessage request) {
  if (const auto* list = request.payload.get<cm::ListFactoryUsers>()) {
    if (!services.pool || !services.accounts)
      co_return factory_result_reply(request, fail("could not list the factory users: this node cannot read its OS users"));
    // Reading accounts and probing program versions can block, so the whole listing runs on the
    // pool. `services` is captured by reference and has to live until the reply is made.
    auto users = co_await run_blocking(*services.pool, [&services] { return find_factory_users(services.accounts(), services); });
    co_return ServerMessage::make(sm::FactoryUsers{list->node_id, std::move(users)});
  }
  if (const auto* create = request.payload.get<cm::CreateFactoryUser>()) {
    const cm::CreateFactoryUser asked = *create;
    auto result = co_await create_factory_user(services, asked);
    co_return factory_result_reply(request, result);
  }
  if (const auto* install = request.payload.get<cm::InstallFactoryUserCli>()) {
    // Installing takes the full account name, while creating takes the requested name and derives
    // the account from it. Checking first keeps other OS users out of the install.
    if (!is_factory_user_name(install->user))
      co_return factory_result_reply(request, failf("'{}' is not a factory user (wendro-factory or wendro-factory-<name>)", install->user));
    const std::string user = install->user;
    const AgentProvider provider = install->provider;
    auto installed = co_await install_agent_program_for(user, provider);
    if (!installed) co_return factory_result_reply(request, std::unexpected(std::move(installed.error())));
    co_return factory_result_reply(request,
                                   fmt::format("Installed {} {} for {}", program_of(provider).display, *installed, user));
  }
  co_return factory_result_reply(request, fail("not a factory user request"));
}

}  // namespace wendro::factory
