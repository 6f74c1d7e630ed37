#include "daemon/startup/wiring/services/factory.hpp"

#include <system_error>

#include "daemon/flags/features.hpp"
#include "daemon/db/agents/agents.hpp"
#include "daemon/factory/engine/engine.hpp"
#include "daemon/forge/azure_devops/service_state.hpp"
#include "daemon/forge/github/service_state.hpp"
#include "daemon/forge/gitlab/service_state.hpp"
#include "daemon/factory/handlers/requests.hpp"
#include "daemon/factory/engine/loop.hpp"
#include "daemon/startup/config.hpp"
#include "daemon/session/session_manager.hpp"
#include "daemon/startup/services.hpp"
#include "protocol/server_message/factory/factory.hpp"
#include "daemon/startup/requests/services.hpp"
#include "util/platform/os_users.hpp"

namespace wendro::daemon {

namespace fs = std::filesystem;

std::shared_ptr<factory::FactoryEngine> make_factory_engine(const std::shared_ptr<ServerState>& state, const fs::path& data_dir) {
  factory::FactoryEngine::Options options;
  options.store = state->db;
  options.factory_dir = data_dir / "factory";
  if (state->config && state->config->loaded && state->config->loaded->cluster)
    options.node_id = state->config->loaded->cluster->node_id;
  auto engine = std::make_shared<factory::FactoryEngine>(std::move(options));
  engine->bind_forge_accounts([github = state->github, azure = state->azure_devops, gitlab = state->gitlab] {
    using Account = factory::FactoryEngine::ForgeAccount;
    std::vector<Account> out;
    auto add = [&out](Account::Kind kind, const auto& accounts) {
      for (const auto& a : accounts)
        out.push_back(Account{kind, a.id, a.name, a.purpose == ForgeAccountPurpose::Browse, a.host_node_id});
    };
    if (github) add(Account::Kind::Github, github->forge_accounts());
    if (azure) add(Account::Kind::AzureDevops, azure->azure_devops_accounts());
    if (gitlab) add(Account::Kind::Gitlab, gitlab->gitlab_accounts());
    return out;
  });
  factory::FactoryEngine::HolderChecks holders;
  if (state->db)
    holders.agent_exists = [db = state->db](const Uuid& id) {
      auto agent = db::load_agent(*db, id.to_string());
      return !agent || agent->has_value();  // a failed lookup ends nothing
    };
  if (state->sessions)
    holders.session_running = [sessions = std::weak_ptr<SessionManager>(state->sessions)](const Uuid& id) {
      auto live = sessions.lock();
      return !live || live->session_is_live(id);
    };
  engine->bind_holder_checks(std::move(holders));
  return engine;
}

std::shared_ptr<const factory::FactoryRequestServices> factory_request_services(const std::shared_ptr<ServerState>& state) {
  if (!state->factory) return nullptr;
  auto s = std::make_shared<factory::FactoryRequestServices>();
  s->engine = state->factory;
  s->default_session_user = default_session_user_reader(*state);
  s->project_checks.is_own_account = [read = s->default_session_user](std::string_view name) {
    auto user = read ? read() : std::nullopt;
    if (!user || user->empty() || user->size() != name.size()) return false;
    for (std::size_t i = 0; i < name.size(); ++i)
      if (std::tolower(static_cast<unsigned char>((*user)[i])) != std::tolower(static_cast<unsigned char>(name[i]))) return false;
    return true;
  };
  s->project_checks.account_exists = [](std::string_view name) { return platform::OsUsers::current().find(name) != nullptr; };
  // A folder project works in a folder of this node that exists.
  s->project_checks.folder_allowed = [](std::string_view path) -> Result<void> {
    std::error_code ec;
    if (!fs::is_directory(fs::path(std::string(path)), ec)) return failf("the folder {} does not exist on this node", path);
    return {};
  };
  return s;
}

void start_factory_engine(const std::shared_ptr<ServerState>& state, const boost::asio::any_io_executor& executor) {
  if (!state->factory) return;
  if (state->features)
    state->factory->bind_flags([features = state->features](std::string_view name) { return features->feature_enabled(name); });
  // Every client connection follows the board through the factory events.
  std::weak_ptr<ServerBroadcasts> broadcasts = state->broadcasts;
  state->factory->bind_board_sink([broadcasts](std::shared_ptr<const std::string> board) {
    if (auto b = broadcasts.lock()) b->factory_boards.send(std::move(board));
  });
  factory::start_factory(state->factory, executor);
}

}  // namespace wendro::daemon
