#pragma once
// `wendro factory users list|add|install|sign-in`: the OS users factory runs work as, one per
// person sharing a node, and how each is signed in to the agent providers.

#include "client/commands/factory.hpp"
#include "client/factory/requests.hpp"

namespace wendro::client {

Task<Result<void>> run_factory_users_command(const FactoryUsersCommand& command, factory::FactoryLink& link,
                                             const Console& console);

// `users sign-in`, which asks the daemon nothing: how the person signs the user in.
Result<std::string> sign_in_instructions(std::string_view user, AgentProvider provider);

// "not installed" when the user's program for the provider is missing, else the account the
// user is signed in as, or "not signed in".
std::string provider_sign_in_status(const FactoryUser& user, AgentProvider provider);

}  // namespace wendro::client
