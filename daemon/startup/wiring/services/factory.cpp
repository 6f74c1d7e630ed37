#include "daemon/startup/wiring/services/factory.hpp"

#include <system_error>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "daemon/agent/conversation/fresh_start.hpp"
#include "daemon/agent/programs/account.hpp"
#include "daemon/agent/requests.hpp"
#include "daemon/agent/services.hpp"
#include "daemon/startup/agents/internal_requests.hpp"
#include "daemon/agent/turns/idle_notices.hpp"
#include "daemon/agent/turns/lines.hpp"
#include "daemon/flags/features.hpp"
#include "daemon/server/ws/broadcast_wait.hpp"
#include "daemon/db/agents/agents.hpp"
#include "daemon/factory/programs/user_programs.hpp"
#include "daemon/factory/engine/engine.hpp"
#include "daemon/factory/forge/forge_handle.hpp"
#include "daemon/factory/issue_sync/hub.hpp"
#include "daemon/factory/forge/run_access.hpp"
#include "daemon/factory/issue_sync/claims.hpp"
#include "daemon/startup/wiring/services/factory_share.hpp"
#include "daemon/factory/company/org/company_repo.hpp"
#include "daemon/factory/company/state.hpp"
#include "daemon/forge/azure_devops/service_state.hpp"
#include "daemon/forge/github/api/issues.hpp"
#include "daemon/forge/github/poll/poll.hpp"
#include "daemon/forge/github/service_state.hpp"
#include "daemon/forge/gitlab/service_state.hpp"
#include "daemon/factory/handlers/requests.hpp"
#include "daemon/forge/azure_devops/api/client.hpp"
#include "daemon/forge/factory/access.hpp"
#include "daemon/project/handlers.hpp"
#include "daemon/session_files/staging.hpp"
#include "util/run_blocking.hpp"
#include "daemon/factory/projects/attachments.hpp"
#include "daemon/factory/projects/board_links.hpp"
#include "daemon/factory/engine/factory_clock.hpp"
#include "daemon/factory/engine/loop.hpp"
#include "daemon/startup/config.hpp"
#include "daemon/session/session_manager.hpp"
#include "daemon/startup/services.hpp"
#include "protocol/server_message/auth.hpp"
#include "protocol/server_message/factory/factory.hpp"
#include "daemon/startup/requests/services.hpp"
#include "util/platform/os_user_list.hpp"
#include "util/platform/process/process.hpp"
#include "util/platform/programs/helper_program.hpp"
#include "util/text/ascii.hpp"
#include "util/platform/os_users.hpp"

namespace wendro::daemon {

namespace fs = std::filesystem;

std::shared_ptr<factory::FactoryEngine> make_factory_engine(const std::shared_ptr<ServerState>& state, const fs::path& data_dir) {
  factory::FactoryEngine::Options options;
  options.store = state->db;
  options.factory_dir = data_dir / "factory";
  if (state->config && state->config->loaded && state->config->loaded->cluster)
    options.node_id = state->config->loaded->cluster->node_id;
  auto engine = factory::new_factory_engine(std::move(options));
  engine->bind_forge_accounts([github = state->github, azure = state->azure_devops, gitlab = state->gitlab] {
    using Account = factory::FactoryEngine::ForgeAccount;
    std::vector<Account> out;
    auto add = [&out](Account::Kind kind, const auto& accounts, auto scope_of) {
      for (const auto& a : accounts)
        out.push_back(Account{kind, a.id, a.name, a.purpose == ForgeAccountPurpose::Browse, a.host_node_id, scope_of(a)});
    };
    auto one = [](const std::optional<std::string>& v) { return v ? std::vector<std::string>{*v} : std::vector<std::string>{}; };
    if (github) add(Account::Kind::Github, github->forge_accounts(), [&](const auto& a) { return one(a.org); });
    if (azure) add(Account::Kind::AzureDevops, azure->azure_devops_accounts(), [](const auto& a) { return a.organizations; });
    if (gitlab) add(Account::Kind::Gitlab, gitlab->gitlab_accounts(), [&](const auto& a) { return one(a.group); });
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

namespace {

// The forge accounts of this node's three services, as factory work looks them up.
forge::FactoryForgeSources forge_sources_of(const std::shared_ptr<ServerState>& state) {
  std::optional<Uuid> self;
  if (state->github) self = state->github->nodes().local_node_id();
  else if (state->azure_devops) self = state->azure_devops->nodes().local_node_id();
  else if (state->gitlab) self = state->gitlab->nodes().local_node_id();
  return forge::factory_forge_sources(state->github, state->gitlab, state->azure_devops, self);
}

// A factory account's token (or Azure DevOps header) and base address, read on the blocking
// pool: a GitHub App's installation token and an Azure sign-in may ask the forge first. The
// account must be one for factory work, hosted here, with a credential set for its address.
Result<factory::FactoryForgeCredential> read_forge_credential(const std::shared_ptr<ServerState>& state, const Uuid& account) {
  auto handle = forge::factory_forge_credential(forge_sources_of(state), account);
  if (!handle) return std::unexpected(std::move(handle.error()));
  auto git = forge::factory_git_access(*handle);
  if (!git) return std::unexpected(std::move(git.error()));
  factory::FactoryForgeCredential out{std::move(*git), nullptr};
  out.handle = std::make_shared<const factory::FactoryForgeHandle>(factory::FactoryForgeHandle{std::move(*handle)});
  return out;
}

const Log& agent_users_log() {
  static const Log log("wendro_daemon::factory::agent_users");
  return log;
}

// A factory account's sign-in of one agent program; a file that does not read shows as none.
std::optional<AgentAccount> agent_account_of_user(const fs::path& home, const std::string& user, AgentProvider provider) {
  if (home.empty()) return std::nullopt;
  auto found = agent::read_agent_account(provider, home);
  if (!found) {
    agent_users_log().debug("factory user sign-in not read", {log::kv("user", user), log::kv("error", found.error().to_string())});
    return std::nullopt;
  }
  return std::move(*found);
}

boost::asio::awaitable<Result<factory::FactoryForgeCredential>> forge_credential_on_pool(std::shared_ptr<ServerState> state, Uuid account) {
  if (!state) co_return fail("the daemon is stopping");
  if (!state->blocking) co_return read_forge_credential(state, account);
  co_return co_await run_blocking(*state->blocking, [&state, &account] { return read_forge_credential(state, account); });
}

// What forge projects' runs reach their forge with. Every function holds the state weakly: the
// engine lives in the state.
void bind_run_forge_access(const std::shared_ptr<ServerState>& state) {
  auto endpoints = forge::process_forge_endpoints();
  if (!endpoints) {
    Log("wendro_daemon::factory").error("factory forge runs are not served", {log::kv("error", endpoints.error().to_string())});
    return;
  }
  auto access = std::make_shared<factory::RunForgeAccess>();
  access->endpoints = std::move(*endpoints);
  access->blocking = state->blocking;
  access->host = factory::local_host_name();
  const std::weak_ptr<ServerState> weak = state;
  access->credentials = [weak](Uuid account) { return forge_credential_on_pool(weak.lock(), account); };
  access->published_github_snapshot = [weak](const Uuid& account) -> std::optional<GithubSnapshot> {
    auto live = weak.lock();
    if (!live || !live->github) return std::nullopt;
    return live->github->published_snapshot(account);
  };
  state->factory->bind_run_forge(std::move(access));
}

}  // namespace

std::shared_ptr<const factory::FactoryRequestServices> factory_request_services(const std::shared_ptr<ServerState>& state,
                                                                                std::shared_ptr<const project::ProjectServices> projects) {
  if (!state->factory) return nullptr;
  auto s = std::make_shared<factory::FactoryRequestServices>();
  // The services live as long as the handlers, which the state holds: a weak handle, or the
  // state could never be freed.
  s->forge_credential = [weak = std::weak_ptr<ServerState>(state)](Uuid account) { return forge_credential_on_pool(weak.lock(), account); };
  // An organisation's company reaches its repository through the same account and credential.
  factory::OrgCompanyAccess org_access;
  org_access.account = [weak = std::weak_ptr<ServerState>(state)](const Uuid& account) -> Result<forge::FactoryAccount> {
    auto live = weak.lock();
    if (!live) return fail("the daemon is stopping");
    return forge::host_account_forge(forge_sources_of(live), account);
  };
  org_access.credential = s->forge_credential;
  org_access.blocking = state->blocking;
  factory::bind_org_company_access(*state->factory, std::move(org_access));
  // Card images go to the node's attachments folder beside the factory's.
  const fs::path data_dir = state->factory->factory_dir().parent_path();
  s->attachments.folder = data_dir / "attachments";
  s->attachments.staged_upload = [data_dir](const Uuid& upload_id) -> Result<fs::path> {
    auto staged = session_files::resolve_uploaded_file(data_dir, upload_id);
    if (!staged) return std::unexpected(std::move(staged.error()));
    return staged->path;
  };
  if (projects) {
    s->checkout_projects.projects = [projects] {
      std::vector<Project> out;
      if (!projects->projects) return out;
      std::shared_lock guard(*projects->lock);
      for (const auto& [id, row] : *projects->projects) out.push_back(project::to_project(row));
      return out;
    };
    s->checkout_projects.create = [projects](client_message::CreateProject request) {
      return project::create_project(*projects, std::move(request), project::ProjectCreator::factory_checkout);
    };
  }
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
  s->account_repos = [github = state->github, azure = state->azure_devops,
                      gitlab = state->gitlab](const factory::FactoryEngine::ForgeAccount& account)
      -> std::optional<factory::FactoryRequestServices::AccountRepos> {
    using Kind = factory::FactoryEngine::ForgeAccount::Kind;
    factory::FactoryRequestServices::AccountRepos out;
    switch (account.kind) {
      case Kind::Github: {
        auto snapshot = github ? github->published_snapshot(account.id) : std::nullopt;
        if (!snapshot) return std::nullopt;
        for (auto& repo : snapshot->repos)
          if (!repo.archived) out.repos.push_back(std::move(repo.full_name));
        return out;
      }
      case Kind::Gitlab: {
        auto snapshot = gitlab ? gitlab->published_gitlab_snapshot(account.id) : std::nullopt;
        if (!snapshot) return std::nullopt;
        for (auto& project : snapshot->projects)
          if (!project.archived) out.repos.push_back(std::move(project.path_with_namespace));
        return out;
      }
      case Kind::AzureDevops: {
        auto snapshot = azure ? azure->published_snapshot(account.id) : std::nullopt;
        if (!snapshot) return std::nullopt;
        for (auto& repo : snapshot->repos)
          if (!repo.disabled) out.repos.push_back(std::move(repo.key));
        return out;
      }
    }
    return std::nullopt;
  };
  s->blocking = state->blocking;
  s->open_issues = [github = state->github](const Uuid& account, const std::string& repo) -> Result<std::vector<factory::ListedIssue>> {
    if (!github) return fail("this node runs no GitHub service");
    auto listed = github->with_github_client(
        account, [&repo](forge::GithubClient& client, const GithubAccountConfig&) { return forge::read_open_issues(client, repo); });
    if (!listed) return fail(forge::error_text(listed.error()));
    std::vector<factory::ListedIssue> out;
    out.reserve(listed->first.size());
    for (auto& entry : listed->first)
      out.push_back({entry.issue.number, std::move(entry.issue.title), std::move(entry.body), std::move(entry.issue.labels),
                     entry.blocked_by, entry.blocking});
    return out;
  };
  s->issue_dependencies = [github = state->github](const Uuid& account, const std::string& repo, std::uint64_t number,
                                                   std::string_view kind) -> Result<std::vector<std::uint64_t>> {
    if (!github) return fail("this node runs no GitHub service");
    auto numbers = github->with_github_client(account, [&](forge::GithubClient& client, const GithubAccountConfig&) {
      return forge::github_issue_dependency_numbers(client, repo, number, kind);
    });
    if (!numbers) return fail(forge::error_text(numbers.error()));
    return std::move(*numbers);
  };
  s->users.pool = state->blocking;
  s->users.accounts = [] { return platform::system_accounts(); };
  s->users.sign_ins = [](const platform::Account& account, FactoryUser& user) {
    user.claude = agent_account_of_user(account.home, account.name, AgentProvider::Claude);
    user.codex = agent_account_of_user(account.home, account.name, AgentProvider::Codex);
    user.opencode = agent_account_of_user(account.home, account.name, AgentProvider::OpenCode);
    auto key = agent::opencode_openrouter_key(account.home);
    if (!key) agent_users_log().debug("factory user OpenRouter key not read", {log::kv("user", account.name), log::kv("error", key.error().to_string())});
    user.openrouter_key = key && *key;
  };
  s->users.create_account = factory::create_os_account;
  // A new folder project's Main board follows its repository's issues when the repository is on
  // GitHub and a GitHub account sees it. The origin is read from the folder's git configuration
  // only (nothing of the folder runs); git trusts that one folder, never every folder.
  s->project_checks.folder_issue_link = [github = state->github](std::string_view path) -> std::optional<FactoryIssueLink> {
    if (!github) return std::nullopt;
    const auto git = platform::find_trusted_program("git");
    if (!git) return std::nullopt;
    platform::ProcessOptions options;
    options.program = *git;
    options.args = {"-c", "safe.directory=" + std::string(path), "-C", std::string(path), "config", "--get", "remote.origin.url"};
    auto ran = platform::run(std::move(options), "", std::chrono::seconds(10), 64 * 1024);
    if (!ran || !ran->status.success()) return std::nullopt;
    const auto link = factory::remote_link(ran->out);
    const auto repo = link ? factory::github_repo_of_link(*link) : std::nullopt;
    if (!repo) return std::nullopt;
    for (const auto& account : github->forge_accounts()) {
      auto snapshot = github->published_snapshot(account.id);
      if (!snapshot) continue;
      for (const auto& listed : snapshot->repos)
        if (text::iequals_ascii(listed.full_name, *repo)) return FactoryIssueLink{account.id, listed.full_name, true, std::nullopt};
    }
    return std::nullopt;
  };
  // A folder project works in a folder of this node that exists.
  s->project_checks.folder_allowed = [](std::string_view path) -> Result<void> {
    std::error_code ec;
    if (!fs::is_directory(fs::path(std::string(path)), ec)) return failf("the folder {} does not exist on this node", path);
    return {};
  };
  // The board and issue sync after each tick reach GitHub with the same readers and the
  // factory credential; the sync outlives no state (weak handles only).
  if (state->github) {
    factory::ForgeSyncServices sync;
    sync.credentials = s->forge_credential;
    sync.blocking_credentials = [weak = std::weak_ptr<ServerState>(state)](const Uuid& account) -> Result<factory::FactoryForgeCredential> {
      auto live = weak.lock();
      if (!live) return fail("the daemon is stopping");
      return read_forge_credential(live, account);
    };
    sync.endpoints = state->github->deps().endpoints;
    sync.blocking = state->blocking;
    sync.list_repo_issues = [weak = std::weak_ptr<forge::GithubService>(state->github)](
                                const Uuid& account, const std::string& repo) -> Result<factory::RepoIssueListing> {
      auto github = weak.lock();
      if (!github) return fail("this node runs no GitHub service");
      auto listed = github->with_github_client(
          account, [&repo](forge::GithubClient& client, const GithubAccountConfig&) { return forge::read_open_issues(client, repo); });
      if (!listed) return fail(forge::error_text(listed.error()));
      factory::RepoIssueListing out;
      out.truncated = listed->second;
      for (auto& entry : listed->first)
        out.issues.push_back({entry.issue.number, std::move(entry.issue.title), std::move(entry.body), std::move(entry.issue.labels),
                              entry.blocked_by, entry.blocking});
      return out;
    };
    sync.issue_dependencies = [weak = std::weak_ptr<forge::GithubService>(state->github)](
                                  const Uuid& account, const std::string& repo, std::uint64_t number,
                                  std::string_view kind) -> Result<std::vector<std::uint64_t>> {
      auto github = weak.lock();
      if (!github) return fail("this node runs no GitHub service");
      auto numbers = github->with_github_client(account, [&](forge::GithubClient& client, const GithubAccountConfig&) {
        return forge::github_issue_dependency_numbers(client, repo, number, kind);
      });
      if (!numbers) return fail(forge::error_text(numbers.error()));
      return std::move(*numbers);
    };
    sync.snapshot_issues = [weak = std::weak_ptr<forge::GithubService>(state->github)](
                               const Uuid& account) -> std::optional<std::vector<GithubIssue>> {
      auto github = weak.lock();
      auto snapshot = github ? github->published_snapshot(account) : std::nullopt;
      if (!snapshot) return std::nullopt;
      return std::move(snapshot->issues);
    };
    factory::bind_forge_sync(*state->factory, std::move(sync));
  }
  bind_share_requests(*state, *s, nullptr);
  return s;
}

namespace {

// An agent that went idle may end the turn a factory run waits on: the loop looks at once.
void watch_factory_agents(const std::shared_ptr<ServerState>& state, const boost::asio::any_io_executor& executor) {
  if (!state->broadcasts) return;
  using Received = Broadcast<json::Value>::Received;
  auto rx = std::make_shared<Broadcast<json::Value>::Receiver>(state->broadcasts->agent_events.subscribe());
  server::WaitStop stop;
  state->factory->on_stop([stop] { stop.stop(); });
  boost::asio::co_spawn(
      executor,
      [rx, stop, engine = state->factory]() -> boost::asio::awaitable<void> {
        server::BroadcastWaiter<json::Value> waiter(rx, stop);
        for (;;) {
          auto got = co_await waiter.next();
          if (!got || got->kind == Received::Kind::closed) co_return;
          if (got->kind != Received::Kind::message) continue;
          const auto* type = got->message->find("type");
          const auto* agent = got->message->find("agent_id");
          if (!type || !type->is_string() || type->as_string() != "agent_idle" || !agent || !agent->is_string()) continue;
          if (auto id = Uuid::parse(agent->as_string())) engine->note_agent_idle(*id);
        }
      },
      boost::asio::detached);
}

// One request to the node that serves an agent, through the cluster route; none without a
// route (the agent is served here). An error reply is the failure.
boost::asio::awaitable<std::optional<Result<void>>> routed_agent_request(std::shared_ptr<InternalAgentRequests> internal,
                                                                         ClientMessage request) {
  auto route = internal ? internal->get() : nullptr;
  if (!route) co_return std::nullopt;
  auto replies = co_await (*route)(std::move(request));
  for (const auto& reply : replies)
    if (const auto* error = reply.get<server_message::Error>()) co_return std::optional<Result<void>>(fail(error->message));
  co_return std::optional<Result<void>>(Result<void>{});
}

// The agent layer runs a new turn's session and its program's readers on the executor that
// asked for them. The factory asks from the blocking pool, which the daemon's stop waits to
// drain: a live agent there would keep the daemon from ever stopping. So the factory's agent
// requests are served on the session loop, as a client's are.
boost::asio::awaitable<Result<void>> send_factory_agent_message(std::weak_ptr<const agent::AgentServices> agents,
                                                   std::shared_ptr<InternalAgentRequests> internal, Uuid agent_id,
                                                   std::string text) {
  client_message::SendAgentMessage message;
  message.agent_id = agent_id;
  message.text = std::move(text);
  ClientMessage request = ClientMessage::make(message);
  if (auto routed = co_await routed_agent_request(internal, std::move(request))) co_return std::move(*routed);
  auto services = agents.lock();
  if (!services) co_return fail("agent messages are not available on this node");
  co_return co_await agent::handle_send_agent_message(services, message);
}

boost::asio::awaitable<Result<Uuid>> create_factory_agent(std::weak_ptr<const agent::AgentServices> agents,
                                                      factory::FactoryEngine::AgentTurns::NewAgent spec) {
  auto services = agents.lock();
  if (!services) co_return fail("agent storage is unavailable");
  // A factory user gets its missing agent program installed before its first agent starts.
  const std::string configured = services->program ? services->program(spec.provider) : std::string();
  if (auto ready = co_await factory::ensure_factory_agent_cli(spec.run_as, spec.provider, configured); !ready)
    co_return std::unexpected(std::move(ready.error()));
  client_message::CreateAgent request;
  request.title = spec.title;
  request.provider = spec.provider;
  request.model = spec.model;
  request.permission_mode = "bypassPermissions";
  request.run_as_user = spec.run_as;
  request.workspace_kind = AgentWorkspaceKind::Dedicated;
  request.workspace_dir = spec.folder.string();
  request.factory_project_id = spec.project_id;
  const std::optional<std::filesystem::path> folder = spec.folder;
  auto created = co_await agent::handle_create_agent(services, request, folder);
  if (!created) co_return std::unexpected(std::move(created.error()));
  co_return created->id;
}

// A factory agent request, from the blocking pool onto the session loop. The daemon's stop
// waits for the factory's tasks while that loop still runs; a request made once the engine
// stops is refused, since the loop may end before it would answer, and a pool task awaiting a
// loop that has ended keeps the pool's join waiting for ever.
template <class T>
boost::asio::awaitable<Result<T>> on_session_loop(std::weak_ptr<const factory::FactoryEngine> engine,
                                                  boost::asio::any_io_executor loop, boost::asio::awaitable<Result<T>> request) {
  if (auto live = engine.lock(); !live || live->stopping()) co_return fail("the daemon is stopping");
  auto answered = boost::asio::co_spawn(loop, std::move(request), boost::asio::use_awaitable);
  co_return co_await std::move(answered);
}

// The agent's running turn interrupted (stopped when it cannot take an interrupt).
boost::asio::awaitable<Result<void>> interrupt_factory_agent(std::weak_ptr<const agent::AgentServices> agents,
                                                             std::shared_ptr<InternalAgentRequests> internal, Uuid agent_id) {
  ClientMessage request = ClientMessage::make(client_message::InterruptAgent{agent_id});
  if (auto routed = co_await routed_agent_request(internal, std::move(request))) co_return std::move(*routed);
  auto services = agents.lock();
  if (!services) co_return fail("agent messages are not available on this node");
  co_return co_await agent::interrupt_agent_turn(services, agent_id);
}

// The agent goes on in a fresh conversation.
boost::asio::awaitable<Result<void>> hand_off_factory_agent(std::weak_ptr<const agent::AgentServices> agents,
                                                            std::shared_ptr<InternalAgentRequests> internal, Uuid agent_id) {
  client_message::StartFreshAgent message;
  message.agent_id = agent_id;
  ClientMessage request = ClientMessage::make(message);
  if (auto routed = co_await routed_agent_request(internal, std::move(request))) co_return std::move(*routed);
  auto services = agents.lock();
  if (!services) co_return fail("agent messages are not available on this node");
  co_return co_await agent::handle_start_fresh_agent(services, message);
}

// The agent's turn waits for its plan's usage limit to reset.
bool agent_waits_for_usage_reset(const std::weak_ptr<const agent::AgentServices>& agents, const Uuid& agent_id) {
  auto services = agents.lock();
  return services && services->tables && services->tables->limit_waits().pending(agent_id);
}

}  // namespace

void start_factory_engine(const std::shared_ptr<ServerState>& state, const boost::asio::any_io_executor& executor) {
  if (!state->factory) return;
  if (state->features)
    state->factory->bind_flags([features = state->features](std::string_view name) { return features->feature_enabled(name); });
  // Every client connection follows the board through the factory events.
  std::weak_ptr<ServerBroadcasts> broadcasts = state->broadcasts;
  state->factory->bind_board_sink([broadcasts](std::shared_ptr<const std::string> board) {
    if (auto b = broadcasts.lock()) b->factory_boards.send(std::move(board));
  });
  state->factory->bind_entry_sink([broadcasts](const FactoryCardEntry& entry) {
    if (auto b = broadcasts.lock())
      b->factory_events.send(to_value(ServerMessage::make(server_message::FactoryCardEntryAdded{entry})));
  });
  state->factory->bind_notification_sink([db = state->db, pool = state->blocking](NotificationRecord record) {
    agent::push_notification(db, pool, std::move(record));
  });
  // The company hub outlives the daemon state: it holds the state weakly.
  factory::company_hub(*state->factory).bind_notifications([state = std::weak_ptr<ServerState>(state)](NotificationRecord record) {
    if (auto live = state.lock()) agent::push_notification(live->db, live->blocking, std::move(record));
  });
  state->factory->bind_audit([state = std::weak_ptr<ServerState>(state)](std::string_view event, const std::string& detail) {
    if (auto live = state.lock()) audit::write_audit_entry(live->audit_log, event, std::nullopt, detail);
  });
  bind_run_forge_access(state);
  // Run evidence goes to the node's attachments folder beside the factory's, as card images do.
  factory::FactoryAttachments attachments;
  attachments.folder = state->factory->factory_dir().parent_path() / "attachments";
  attachments.blocking = state->blocking;
  attachments.default_session_user = default_session_user_reader(*state);
  factory::bind_factory_attachments(*state->factory, std::move(attachments));
  factory::FactoryEngine::AgentTurns turns;
  // A run's turn is the owner's message to its agent, on the node that serves the agent.
  const std::weak_ptr<const factory::FactoryEngine> engine = state->factory;
  turns.send = [agents = std::weak_ptr<const agent::AgentServices>(state->agents), internal = state->internal_agent_requests,
                loop = state->session_loop, engine](Uuid agent_id, std::string text) {
    return on_session_loop(engine, loop, send_factory_agent_message(agents, internal, agent_id, std::move(text)));
  };
  // A run's agent works in the run's clone as the run's account and never stops to ask.
  turns.create = [agents = std::weak_ptr<const agent::AgentServices>(state->agents), loop = state->session_loop,
                  engine](factory::FactoryEngine::AgentTurns::NewAgent spec) {
    return on_session_loop(engine, loop, create_factory_agent(agents, std::move(spec)));
  };
  turns.cut_off = [](AgentProvider provider, const std::vector<std::string>& lines) {
    return agent::transcript_tail_failure(provider, lines);
  };
  // The context guard's interrupt and fresh start, on the node that serves the agent.
  // The context guard's interrupt and fresh start, on the node that serves the agent.
  turns.interrupt = [agents = std::weak_ptr<const agent::AgentServices>(state->agents), internal = state->internal_agent_requests](
                        Uuid agent_id) { return interrupt_factory_agent(agents, internal, agent_id); };
  turns.start_fresh = [agents = std::weak_ptr<const agent::AgentServices>(state->agents), internal = state->internal_agent_requests](
                          Uuid agent_id) { return hand_off_factory_agent(agents, internal, agent_id); };
  turns.waits_for_usage_reset = [agents = std::weak_ptr<const agent::AgentServices>(state->agents)](const Uuid& agent_id) {
    return agent_waits_for_usage_reset(agents, agent_id);
  };
  state->factory->bind_agent_turns(std::move(turns));
  watch_factory_agents(state, executor);
  factory::start_factory(state->factory, executor, factory::factory_clock());
}

}  // namespace wendro::daemon
