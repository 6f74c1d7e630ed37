#include "daemon/factory/handlers/user_requests.hpp"

#include <algorithm>
#include <array>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "daemon/factory/handlers/requests.hpp"
#include "daemon/factory/log.hpp"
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

constexpr std::size_t kMaxUserSuffix = 16;

struct Program {
  AgentProvider provider;
  std::string_view command;
  std::string_view display;
};
constexpr std::array<Program, 4> kPrograms{{{AgentProvider::Claude, "claude", "Claude Code"},
                                            {AgentProvider::Codex, "codex", "Codex"},
                                            {AgentProvider::OpenCode, "opencode", "OpenCode"},
                                            {AgentProvider::OpenRouter, "", "OpenRouter"}}};

const Program& program_of(AgentProvider provider) {
  for (const auto& p : kPrograms)
    if (p.provider == provider) return p;
  return kPrograms[0];
}

bool executable_file(const fs::path& path) {
  std::error_code ec;
  const auto status = fs::status(path, ec);
  return !ec && fs::is_regular_file(status) && (status.permissions() & fs::perms::others_exec) != fs::perms::none;
}

// The installer of agent programs for factory users is not on this node: every program but
// OpenRouter (which has none) is refused with what to do by hand.
Result<std::string> install_agent_cli(const std::string& user, AgentProvider provider) {
  const Program& program = program_of(provider);
  if (provider == AgentProvider::OpenRouter)
    return fail("OpenRouter runs inside Wendro and has no CLI to install; a factory user's OpenRouter key is OpenCode's sign-in, "
                "so install OpenCode");
  return failf("this node does not install agent programs for factory users yet; install {} for '{}' by hand", program.display, user);
}

Result<std::string> create_factory_user(const FactoryUserServices& services, const cm::CreateFactoryUser& request) {
  auto account = factory_user_name(request.name);
  if (!account) return std::unexpected(std::move(account.error()));
  if (!services.create_account) return failf("this node cannot create OS users; create the OS user '{}' by hand", *account);
  if (auto created = services.create_account(*account); !created) return std::unexpected(std::move(created.error()));
  factory_log().info("created a factory agent user", {log::kv("user", *account)});
  auto installed = install_agent_cli(*account, AgentProvider::Claude);
  if (installed) return fmt::format("Created {} and installed {} {}", *account, program_of(AgentProvider::Claude).display, *installed);
  return fmt::format("Created {}, but {}. Try again with Install in the factory's People settings or `wendro factory users install {}`",
                     *account, fmt::join(installed.error().chain(), ": "), *account);
}

}  // namespace

std::optional<fs::path> locate_agent_program(const fs::path& home, std::string_view program, bool home_only) {
  std::vector<fs::path> folders = {home / ".local" / "bin", home / "bin"};
  if (!home_only)
    for (const char* f : {"/usr/local/bin", "/usr/bin", "/bin", "/snap/bin"}) folders.emplace_back(f);
  for (const auto& folder : folders)
    if (executable_file(folder / program)) return folder / program;
  return std::nullopt;
}

std::vector<FactoryUser> find_factory_users(const std::vector<platform::Account>& accounts, const FactoryUserServices& services) {
  std::vector<FactoryUser> out;
  for (const auto& account : accounts) {
    if (!is_factory_user_name(account.name)) continue;
    FactoryUser user;
    user.name = account.name;
    for (const auto& program : kPrograms) {
      if (program.command.empty()) continue;
      FactoryUserCli cli;
      cli.provider = program.provider;
      cli.installed = !account.home.empty() && locate_agent_program(account.home, program.command, false).has_value();
      user.clis.push_back(std::move(cli));
    }
    if (services.sign_ins && !account.home.empty()) services.sign_ins(account, user);
    out.push_back(std::move(user));
  }
  std::sort(out.begin(), out.end(), [](const FactoryUser& a, const FactoryUser& b) { return a.name < b.name; });
  return out;
}

Result<std::string> factory_user_name(std::string_view requested) {
  auto name = factory_user_name_for(requested);
  if (!name) return failf("a factory user name is 1 to {} letters, digits or dashes, such as 'brelan'", kMaxUserSuffix);
  return std::move(*name);
}

Result<void> create_os_account(const std::string& account) {
  const auto useradd = platform::find_trusted_program("useradd", "/usr/sbin:/sbin:/usr/bin:/bin");
  if (!useradd) return std::unexpected(Error("no trusted useradd program in /usr/sbin, /sbin, /usr/bin or /bin").context("could not run useradd"));
  platform::ProcessOptions options;
  options.program = *useradd;
  options.args = {"--create-home", "--shell", "/bin/bash", "--", account};
  auto ran = platform::run(std::move(options), "", std::chrono::seconds(60));
  if (!ran) return std::unexpected(std::move(ran.error()).context("could not run useradd"));
  if (!ran->status.success())
    return failf("useradd could not create '{}': {}", account, text::trim_unicode_space(ran->err.empty() ? ran->status.describe() : ran->err));
  return {};
}

bool is_factory_user_kind(K kind) {
  return kind == K::ListFactoryUsers || kind == K::CreateFactoryUser || kind == K::InstallFactoryUserCli;
}

boost::asio::awaitable<ServerMessage> serve_factory_user_request(const FactoryUserServices& services, ClientMessage request) {
  if (const auto* list = request.payload.get<cm::ListFactoryUsers>()) {
    if (!services.pool || !services.accounts)
      co_return factory_result_reply(request, fail("could not list the factory users: this node cannot read its OS users"));
    auto users = co_await run_blocking(*services.pool, [&services] { return find_factory_users(services.accounts(), services); });
    co_return ServerMessage::make(sm::FactoryUsers{list->node_id, std::move(users)});
  }
  if (const auto* create = request.payload.get<cm::CreateFactoryUser>()) {
    if (!services.pool) co_return factory_result_reply(request, create_factory_user(services, *create));
    auto result = co_await run_blocking(*services.pool, [&services, create] { return create_factory_user(services, *create); });
    co_return factory_result_reply(request, result);
  }
  if (const auto* install = request.payload.get<cm::InstallFactoryUserCli>()) {
    if (!is_factory_user_name(install->user))
      co_return factory_result_reply(request, failf("'{}' is not a factory user (wendro-factory or wendro-factory-<name>)", install->user));
    auto installed = install_agent_cli(install->user, install->provider);
    if (!installed) co_return factory_result_reply(request, std::unexpected(std::move(installed.error())));
    co_return factory_result_reply(request,
                                   fmt::format("Installed {} {} for {}", program_of(install->provider).display, *installed, install->user));
  }
  co_return factory_result_reply(request, fail("not a factory user request"));
}

}  // namespace wendro::factory
