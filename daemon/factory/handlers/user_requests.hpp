#pragma once
// The People settings of the factory: the OS accounts of this node that factory agents run as,
// with the agent programs found for each and their sign-ins, and the creation of a new one.

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <boost/asio/awaitable.hpp>
#include <boost/asio/thread_pool.hpp>

#include "protocol/client_message/client_message.hpp"
#include "protocol/factory/project.hpp"
#include "protocol/server_message/server_message.hpp"
#include "util/error.hpp"
#include "util/platform/programs/run_as.hpp"

namespace wendro::factory {

struct FactoryUserServices {
  boost::asio::thread_pool* pool = nullptr;  // none: the accounts cannot be read here
  // The node's accounts (blocking).
  std::function<std::vector<platform::Account>()> accounts;
  // What the account's programs are signed in with: its claude, codex and opencode records and
  // whether it holds an OpenRouter key (blocking). Unbound: nothing is read.
  std::function<void(const platform::Account&, FactoryUser&)> sign_ins;
  // Creates the OS account; the failure text (blocking).
  std::function<Result<void>(const std::string& account)> create_account;
};

// One factory account's entry: its programs (found in its own folders first; only those for a
// sandboxed account) with the versions installs here reported, and its sign-ins.
FactoryUser factory_user_entry(const platform::Account& account, const FactoryUserServices& services);

// The factory accounts among `accounts`, each with its programs and sign-ins, sorted by name.
std::vector<FactoryUser> find_factory_users(const std::vector<platform::Account>& accounts, const FactoryUserServices& services);

// "wendro-factory-" and the name trimmed and lower-cased, or the name rule's refusal.
Result<std::string> factory_user_name(std::string_view requested);

// useradd as this node runs it: a home folder and a login shell for the account.
Result<void> create_os_account(const std::string& account);

// list_factory_users, create_factory_user and install_factory_user_cli.
bool is_factory_user_kind(ClientMessageKind kind);
boost::asio::awaitable<ServerMessage> serve_factory_user_request(const FactoryUserServices& services, ClientMessage request);

}  // namespace wendro::factory
