/*
 * Manages the factory users on cluster nodes: lists them with their sign-in state, adds one,
 * installs a provider's CLI and prints how to sign in. Adding and installing check the user name
 * first, then resolve the node from a fresh cluster status, and only then send an action. Listing
 * asks the nodes one after another and reports a failing node in its own row. Sign-in only prints
 * instructions and sends nothing.
 */
#include "client/commands/factory/users.hpp"

#include <fmt/format.h>

#include "client/arg_helpers.hpp"
#include "client/commands/history/text.hpp"
#include "client/factory/references.hpp"
#include "protocol/client_message/factory/factory_company.hpp"
#include "protocol/server_message/factory/factory.hpp"
#include "util/text/ascii.hpp"

namespace wendro::client {

namespace cm = client_message;
namespace sm = server_message;
using factory::FactoryLink;

namespace {

std::string_view provider_name(AgentProvider p) {
  switch (p) {
    case AgentProvider::Claude: return "Claude Code";
    case AgentProvider::Codex: return "Codex";
    case AgentProvider::OpenCode: return "OpenCode";
    case AgentProvider::OpenRouter: return "OpenRouter";
  }
  // An enum variable can hold a value outside the named cases, so this return keeps the function
  // defined for one.
  return "Claude Code";
}

// The connected node describes itself outside `peers`, so it is compared first. A node that has no
// display name, or is not known, is shown by its id.
std::string node_name(const ClusterInfo& cluster, const Uuid& id) {
  if (id == cluster.node_id) return cluster.display_name.value_or(id.to_string());
  for (const auto& peer : cluster.peers)
    if (peer.id == id) return peer.display_name.value_or(id.to_string());
  return id.to_string();
}

// Picks the node an action is for: the named one, or the node the client is connected to when none
// is given. `cluster` is filled as soon as the status arrives, even if the name then fails to
// resolve.
Task<Result<Uuid>> node_or_connected(FactoryLink& link, const std::optional<std::string>& node, ClusterInfo& cluster) {
  auto status = co_await factory::fetch_cluster_status(link);
  if (!status) co_return std::unexpected(std::move(status.error()));
  cluster = std::move(*status);
  if (!node) co_return cluster.node_id;
  co_return resolve_node_ref(cluster, *node);
}

// The command still succeeds when some nodes fail, because their errors are printed as rows.
Task<Result<void>> list_users(const FactoryUsersCommand::List& list, FactoryLink& link, const Console& console) {
  auto status = co_await factory::fetch_cluster_status(link);
  if (!status) co_return std::unexpected(std::move(status.error()));
  std::vector<Uuid> nodes;
  // A node named by the user is asked even if it is not marked as connected. Without a name,
  // disconnected peers are skipped: this node with two connected peers and one disconnected gives
  // three requests.
  if (list.node) {
    auto node = resolve_node_ref(*status, *list.node);
    if (!node) co_return std::unexpected(std::move(node.error()));
    nodes.push_back(*node);
  } else {
    nodes.push_back(status->node_id);
    for (const auto& peer : status->peers)
      if (peer.connected) nodes.push_back(peer.id);
  }
  console.print(fmt::format("{:<24} {:<28} {:<32} {:<32} {:<24} OPENROUTER\n", "NODE", "USER", "CLAUDE", "CODEX", "OPENCODE"));
  for (const auto& node : nodes) {
    const std::string name = truncate_with_ellipsis(node_name(*status, node), 22);
    ClientMessage request = ClientMessage::make(cm::ListFactoryUsers{.node_id = node});
    // An error must count as an answer too, or a node that refuses would not end the wait with its
    // message. User lists are matched by node id, so a list for another node is passed over.
    DaemonConnection::Accepts accepts = [node](const ServerMessage& m) {
      if (m.kind == ServerMessageKind::FactoryError) return true;
      const auto* users = m.get<sm::FactoryUsers>();
      return users && users->node_id == node;
    };
    auto reply = co_await link.exchange(std::move(request), std::move(accepts));
    std::string out;
    // Failure of the exchange and an error sent as a reply are separate cases. What is left after
    // both must be a user list, given the predicate above.
    if (!reply) {
      out = fmt::format("{:<24} {}\n", name, reply.error().to_string());
    } else if (const auto* e = reply->get<sm::FactoryError>()) {
      out = fmt::format("{:<24} error: {}\n", name, e->message);
    } else if (const auto& users = reply->get<sm::FactoryUsers>()->users; users.empty()) {
      out = fmt::format("{:<24} (no factory users)\n", name);
    } else {
      for (const auto& u : users) {
        // A user's own key comes first. Without one, only the user named wendro-factory is shown
        // as using the node's key, and others have none.
        const std::string openrouter = u.openrouter_key ? "own key" : u.name == "wendro-factory" ? "node key" : "no key";
        out += fmt::format("{:<24} {:<28} {:<32} {:<32} {:<24} {}\n", name, truncate_with_ellipsis(u.name, 26),
                           truncate_with_ellipsis(provider_sign_in_status(u, AgentProvider::Claude), 30),
                           truncate_with_ellipsis(provider_sign_in_status(u, AgentProvider::Codex), 30),
                           truncate_with_ellipsis(provider_sign_in_status(u, AgentProvider::OpenCode), 22), openrouter);
      }
    }
    // Printed node by node, so finished rows appear while a slower node is still being asked.
    console.print(out);
  }
  co_return Result<void>{};
}

Task<Result<void>> add_user(const FactoryUsersCommand::Add& add, FactoryLink& link, const Console& console) {
  // Rejects a bad name before any request. The request below carries the short name as typed,
  // while the sign-in hint uses the full user name derived here.
  const auto user = factory_user_name_for(add.name);
  if (!user) co_return failf("'{}' is not a valid name: use 1 to 16 lowercase letters, digits or dashes", add.name);
  ClusterInfo cluster;
  auto node = co_await node_or_connected(link, add.node, cluster);
  if (!node) co_return std::unexpected(std::move(node.error()));
  const std::string request_id = factory::new_request_id();
  ClientMessage request = ClientMessage::make(cm::CreateFactoryUser{.node_id = *node, .name = add.name, .request_id = request_id});
  auto done = co_await factory::send_factory_action(link, std::move(request), request_id);
  if (!done) co_return std::unexpected(std::move(done.error()));
  console.print(fmt::format("{}\nNext: wendro factory users sign-in {}\n", *done, *user));
  co_return Result<void>{};
}

Task<Result<void>> install_cli(const FactoryUsersCommand::Install& install, FactoryLink& link, const Console& console) {
  auto user = factory::factory_user_arg(install.user);
  if (!user) co_return std::unexpected(std::move(user.error()));
  ClusterInfo cluster;
  auto node = co_await node_or_connected(link, install.node, cluster);
  if (!node) co_return std::unexpected(std::move(node.error()));
  // Printed before the request because the wait can be long, but after the user and node have
  // resolved, so a mistyped one gives only its error.
  console.print(fmt::format("Installing {} for {}; this can take a few minutes.\n", provider_name(install.provider), *user));
  const std::string request_id = factory::new_request_id();
  ClientMessage request = ClientMessage::make(
      cm::InstallFactoryUserCli{.node_id = *node, .user = *user, .provider = install.provider, .request_id = request_id});
  auto done = co_await factory::send_factory_action(link, std::move(request), request_id);
  if (!done) co_return std::unexpected(std::move(done.error()));
  console.print(*done + "\n");
  co_return Result<void>{};
}

}  // namespace

// Looks at the CLI first and the account second. A CLI listed as not installed is reported so even
// if an account is recorded, and a provider with no CLI entry is judged by its account alone.
std::string provider_sign_in_status(const FactoryUser& user, AgentProvider provider) {
  for (const auto& cli : user.clis)
    if (cli.provider == provider) {
      if (!cli.installed) return "not installed";
      // Only the first entry for the provider counts.
      break;
    }
  // Points at the optional inside `user` to avoid a copy. OpenRouter has no account field to point
  // at, so it returns early, and its key is shown in a column of its own.
  const std::optional<AgentAccount>* account = &user.claude;
  if (provider == AgentProvider::Codex) account = &user.codex;
  else if (provider == AgentProvider::OpenCode) account = &user.opencode;
  else if (provider == AgentProvider::OpenRouter) return "not signed in";
  return *account ? (*account)->label : "not signed in";
}

// Builds text only and contacts no node. The command and advice start with Claude's and are
// replaced for the other providers.
Result<std::string> sign_in_instructions(std::string_view reference, AgentProvider provider) {
  auto user = factory::factory_user_arg(reference);
  if (!user) return user;
  std::string_view command = "claude auth login";
  std::string_view advice = "Open the link it prints and sign in with the Claude account that should pay for this user's runs.";
  if (provider == AgentProvider::Codex) {
    command = "codex login --device-auth";
    advice = "Open the link it prints, enter the code and sign in with the ChatGPT account that should pay for this user's runs.";
  } else if (provider == AgentProvider::OpenCode) {
    command = "opencode auth login";
    advice = "Pick the provider OpenCode should use and sign in with the account or key that should pay for this user's runs.";
  } else if (provider == AgentProvider::OpenRouter) {
    // OpenRouter shares OpenCode's login command, so only the advice tells the person which
    // provider to pick.
    command = "opencode auth login";
    advice = "Pick OpenRouter and paste this person's own OpenRouter key. A person's factory user never spends the node's key.";
  }
  // The arguments are numbered because the user name appears twice. For Codex the command line
  // becomes `sudo -iu` with the user name, then `codex login --device-auth`, which runs in that
  // user's login environment and not the administrator's.
  return fmt::format(
      "On the node, sign {0} in to {1} as that user:\n\n    sudo -iu {0} {2}\n\n{3}\nCheck it with `wendro factory users "
      "list`. In the app, Project settings > Runner > Sign in does the same.\n",
      *user, provider_name(provider), command, advice);
}

Task<Result<void>> run_factory_users_command(const FactoryUsersCommand& command, FactoryLink& link, const Console& console) {
  if (const auto* list = std::get_if<FactoryUsersCommand::List>(&command.kind)) co_return co_await list_users(*list, link, console);
  if (const auto* add = std::get_if<FactoryUsersCommand::Add>(&command.kind)) co_return co_await add_user(*add, link, console);
  if (const auto* install = std::get_if<FactoryUsersCommand::Install>(&command.kind))
    co_return co_await install_cli(*install, link, console);
  // Sign-in is the remaining alternative, and std::get throws if a new one reaches this line
  // without a branch above.
  const auto& sign_in = std::get<FactoryUsersCommand::SignIn>(command.kind);
  auto text = sign_in_instructions(sign_in.user, sign_in.provider);
  if (!text) co_return std::unexpected(std::move(text.error()));
  console.print(*text);
  co_return Result<void>{};
}

}  // namespace wendro::client
