/*
 * Answers the requests to show and to repair the AI set-up of a node. A request for another node
 * is forwarded with a time limit. One served here relies on a reconcile pass having filled the
 * check registry, then joins those rows with live look-ups and the current settings into one
 * status. The repair request saves changed settings before its pass, so the pass acts on them. The
 * choice of the agent account, which the reconcile pass uses too, is also made here.
 */
#include "daemon/knowledge/requests/setup_status.hpp"

#include <chrono>
#include <cstdlib>
#include <exception>

#include <fmt/format.h>

#include "daemon/knowledge/ai_setup_checks.hpp"
#include "daemon/knowledge/backup/run_state.hpp"
#include "daemon/knowledge/log.hpp"
#include "daemon/knowledge/requests/agent_programs.hpp"
#include "daemon/knowledge/requests/reconcile.hpp"
#include "daemon/knowledge/status_rows.hpp"
#include "daemon/server/dispatch/forward/forward.hpp"
#include "protocol/server_message/agents/knowledge.hpp"

namespace wendro::knowledge {

namespace sm = server_message;
namespace cm = client_message;
namespace asio = boost::asio;

namespace {

constexpr std::chrono::seconds kAiSetupForwardLimit{30};
// What the set-up requests accept as the agent programs' current versions.
constexpr std::chrono::seconds kAgentProgramsFresh{60};

// Served here when no node is named or this node is.
bool named_elsewhere(const KnowledgeServices& services, const std::optional<Uuid>& node) {
  // No named node means here. A node without an id of its own cannot match a name, so it treats a
  // request naming any node as meant for elsewhere.
  return node && (!services.node_id || *node != *services.node_id);
}

// The rows read from outside the store and the settings, each none when it does not show.
struct LiveSetupRows {
  std::optional<AiSetupCheck> layout;         // the node still runs on the former install layout
  std::optional<AiSetupCheck> member_logins;  // members of the cluster work as OS users here
  std::optional<AiSetupCheck> factory_capture;  // the factory's evidence is on
};

// Puts the reply together from rows the caller has already waited for. The order of the rows is
// fixed by the order of the appends, and an optional source that is not set or has nothing to show
// adds no row.
AiSetupStatus assemble_status(const KnowledgeServices& services, LiveSetupRows live) {
  const auto config = current_config(services);
  const auto& k = config->knowledge;
  // Read once, so the back-up row and the two back-up fields of the reply describe the same
  // attempt.
  const auto backup = setup_check_registry().backup();
  // A failed look-up does not stop the reply; it goes out with an empty user name.
  auto account = own_agent_context(*config);
  std::vector<AiSetupCheck> checks{vault_row(*config)};
  for (auto& check : setup_check_registry().checks()) checks.push_back(std::move(check));
  checks.push_back(backup_row(k.backup, backup.last_backup_at, backup.last_backup_error));
  if (live.layout) checks.push_back(std::move(*live.layout));
  if (services.host_samples) {
    const auto samples = services.host_samples();
    checks.push_back(host_cpu_check(samples));
    checks.push_back(host_memory_check(samples));
  }
  if (services.link_resets) checks.push_back(peer_links_check(services.link_resets()));
  if (live.member_logins) checks.push_back(std::move(*live.member_logins));
  if (live.factory_capture) checks.push_back(std::move(*live.factory_capture));
  for (auto& row : agent_program_rows()) checks.push_back(std::move(row));
  return AiSetupStatus{.node_id = services.node_id,
                       .node_name = services.node_name ? services.node_name() : std::string(),
                       .user = account ? account->name : std::string(),
                       .enabled = k.enabled,
                       .agent_sync = k.agent_sync,
                       .cli_auto_update = k.cli_auto_update,
                       .checks = std::move(checks),
                       .backup = k.backup,
                       .last_backup_at = backup.last_backup_at,
                       .last_backup_error = backup.last_backup_error};
}

asio::awaitable<ServerMessage> status_reply(const KnowledgeServices& services,
                                            std::optional<AiSetupCheck> layout_in_place = std::nullopt) {
  auto status = co_await build_ai_setup_status(services, std::move(layout_in_place));
  co_return ServerMessage::make(sm::AiSetup{std::move(status)});
}

}  // namespace

ServerMessage ai_setup_unreachable_report(const Uuid& node, std::string why) {
  return ServerMessage::make(sm::AiSetup{unreachable_node_status(node, std::move(why))});
}

// A forward that fails becomes an ordinary AI set-up reply for that node, carrying the reason, so
// the client handles it like any other status.
asio::awaitable<ServerMessage> forward_ai_setup_request(const KnowledgeServices& services, ClientMessage request, Uuid node) {
  auto refusal = [node](std::string why) { return ai_setup_unreachable_report(node, std::move(why)); };
  co_return co_await daemon::server::forward_request_to_node_with_timeout(services.cluster.get(), node, request,
                                                                          kAiSetupForwardLimit, daemon::server::kNotInCluster,
                                                                          std::move(refusal));
}

// A session user that is set and not empty decides; an empty one counts as not set and gives the
// daemon's own account. HOME then replaces that account's home only when it is an absolute path:
// "/srv/agent" is taken, "agent" is ignored.
Result<platform::Account> own_agent_context(const config::DaemonConfig& config) {
  if (config.default_session_user && !config.default_session_user->empty())
    return platform::lookup_account(*config.default_session_user);
  auto own = platform::current_account();
  // The daemon's own account lives where its environment puts its home.
  if (const char* home = std::getenv("HOME"); own && home && std::filesystem::path(home).is_absolute()) own->home = home;
  return own;
}

// None covers three cases: no callback, a layout that is already current, and a check that threw.
// The last is logged, and the status is still built without the row.
asio::awaitable<std::optional<AiSetupCheck>> layout_status_row(const KnowledgeServices& services) {
  if (!services.layout_switch_status) co_return std::nullopt;
  std::optional<std::string> outcome;
  std::exception_ptr failure;
  try {
    outcome = co_await off_loop(services, [&] { return services.layout_switch_status(); });
  } catch (...) {
    failure = std::current_exception();
  }
  if (failure) {
    knowledge_log().warn("layout check task failed", {log::kv("error", failure_text(failure))});
    co_return std::nullopt;
  }
  if (!outcome) co_return std::nullopt;
  co_return layout_check(*outcome);
}

// Gives the row that reports the repair. A failure yields the failed row, true asks for the
// restart and yields the restarting row, and false yields none because a restart would switch
// nothing.
asio::awaitable<std::optional<AiSetupCheck>> repair_layout(const KnowledgeServices& services) {
  if (!services.repair_install_layout) co_return std::nullopt;
  Result<bool> repaired = false;
  std::exception_ptr failure;
  try {
    repaired = co_await off_loop(services, [&] { return services.repair_install_layout(); });
  } catch (...) {
    failure = std::current_exception();
  }
  // Folds an exception into the returned error, so both kinds of failure take the one path below:
  // a log line and a row with the reason.
  if (failure) repaired = std::unexpected(Error("layout repair task failed: " + failure_text(failure)));
  if (!repaired) {
    const std::string why = repaired.error().to_string();
    knowledge_log().warn("rava dorozo layout repair failed", {log::kv("error", why)});
    co_return layout_repair_failed_row(why);
  }
  if (!*repaired) co_return std::nullopt;
  // The restart follows a moment after this call, so the caller can go on to build its reply.
  if (services.schedule_layout_cutover_restart) services.schedule_layout_cutover_restart();
  co_return layout_restarting_row();
}

// Blocking, as it asks for the login of one OS user after another; build_ai_setup_status therefore
// runs it on the pool.
std::optional<AiSetupCheck> member_logins_row(const KnowledgeServices& services) {
  const auto config = current_config(services);
  // The node id is needed to pick the OS users that members have on this node, and the member list
  // is read only after this test has shown it exists.
  if (!services.claude_login_of_user || !services.node_id || !config->cluster_members) return std::nullopt;
  const auto users = member_os_users(config->cluster_members->members, services.node_id->to_string());
  if (users.empty()) return std::nullopt;
  auto identity_of = [](const AgentAccount& login) { return login.label; };
  std::vector<MemberLogin> logins;
  // An unreadable login is logged and left out, while a user who is not signed in stays in with no
  // identity. Of three users, one unreadable and one signed out, two entries reach the check.
  for (const auto& [os_user, expected] : users) {  // ascending by name
    auto login = services.claude_login_of_user(os_user);
    if (!login) {
      knowledge_log().warn("member Claude login check failed", {log::kv("os_user", os_user), log::kv("error", login.error().to_string())});
      continue;
    }
    MemberLogin found{.os_user = os_user, .identity = std::nullopt, .second_identity = std::nullopt, .expected_account = expected};
    if (*login) {
      found.identity = identity_of(**login);
      found.second_identity = (*login)->detail;
    }
    logins.push_back(std::move(found));
  }
  std::optional<std::string> own;
  // `login` stays in scope in the else branch: a failure is logged, a signed-in account sets
  // `own`, and a signed-out one leaves it empty.
  if (auto login = services.claude_login_of_user(services.own_os_user ? services.own_os_user() : std::string()); !login)
    knowledge_log().warn("daemon account Claude login check failed", {log::kv("error", login.error().to_string())});
  else if (*login)
    own = identity_of(**login);
  return member_claude_logins_check(logins, own);
}

asio::awaitable<AiSetupStatus> build_ai_setup_status(const KnowledgeServices& services,
                                                     std::optional<AiSetupCheck> layout_in_place) {
  LiveSetupRows live;
  live.layout = co_await layout_status_row(services);
  // The repair's row only replaces a layout row that is still due. If the layout has become
  // current, the first look-up gave none and the repair's row is dropped.
  if (live.layout && layout_in_place) live.layout = std::move(layout_in_place);
  live.member_logins = co_await off_loop(services, [&] { return member_logins_row(services); });
  if (services.factory_capture) live.factory_capture = co_await services.factory_capture();
  co_return assemble_status(services, std::move(live));
}

// Needs a non-null `services.config`, and the caller should hold its writer mutex from reading the
// old settings on. Readers see the new settings before the save; a failed save is returned as an
// error and the settings stay live in memory.
Result<void> install_config(const KnowledgeServices& services, config::DaemonConfig next) {
  auto installed = std::make_shared<const config::DaemonConfig>(std::move(next));
  services.config->replace(installed);
  if (services.save_config)
    if (auto saved = services.save_config(*installed); !saved)
      return failf("failed to save config: {}", saved.error().to_string());
  return {};
}

asio::awaitable<ServerMessage> get_ai_setup(const KnowledgeServices& services, cm::GetAiSetup request) {
  if (named_elsewhere(services, request.node_id)) {
    const Uuid node = *request.node_id;
    // Sent without a node id, so the receiving node serves it itself rather than forwarding it
    // again.
    ClientMessage there = ClientMessage::make(cm::GetAiSetup{});
    co_return co_await forward_ai_setup_request(services, std::move(there), node);
  }
  // The first ask after a start waits for a pass, so it never shows an empty set-up.
  if (setup_check_registry().checks().empty()) co_await knowledge_reconcile_pass(services);
  co_await refresh_agent_programs(services, kAgentProgramsFresh);
  co_return co_await status_reply(services);
}

asio::awaitable<ServerMessage> fix_ai_setup(const KnowledgeServices& services, cm::FixAiSetup request) {
  if (named_elsewhere(services, request.node_id)) {
    const Uuid node = *request.node_id;
    // The id is copied out first and then cleared, for the same reason as in get_ai_setup; the
    // settings to change travel along unchanged.
    request.node_id.reset();
    ClientMessage there = ClientMessage::make(std::move(request));
    co_return co_await forward_ai_setup_request(services, std::move(there), node);
  }
  // A request that changes no setting skips the save and goes straight to the repairs below.
  if (request.enabled || request.agent_sync || request.cli_auto_update) {
    auto saved = [&]() -> Result<void> {
      // Held from the copy to the install, so two requests that each change a different setting
      // both keep their change. It is released when the lambda returns, before the next co_await,
      // since a coroutine may resume on another thread than the one that locked.
      std::lock_guard writer(services.config->writer_mutex());
      config::DaemonConfig next = *services.config->snapshot();
      if (request.enabled) next.knowledge.enabled = *request.enabled;
      if (request.agent_sync) next.knowledge.agent_sync = *request.agent_sync;
      if (request.cli_auto_update) next.knowledge.cli_auto_update = *request.cli_auto_update;
      return install_config(services, std::move(next));
    }();
    if (!saved) co_return ServerMessage::make(sm::KnowledgeError{saved.error().to_string()});
  }
  // Must follow the install, because the pass takes its own snapshot of the live settings.
  co_await knowledge_reconcile_pass(services);
  co_await refresh_agent_programs(services, kAgentProgramsFresh);
  // The list of outdated programs rests on the versions refreshed just before. The updates run in
  // the background, so the reply may still show the old ones.
  start_agent_cli_updates(services, outdated_agent_providers());
  // Left until the other repairs are done, since it may schedule a restart of the daemon.
  auto replacement = co_await repair_layout(services);
  co_return co_await status_reply(services, std::move(replacement));
}

}  // namespace wendro::knowledge
