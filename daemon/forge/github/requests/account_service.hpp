#pragma once
// One GitHub request served on the node that does the account's GitHub work, turned into
// exactly one reply. Nothing is forwarded from here: account-list edits and the App copy
// belong to the receiving node's routing and are refused. Blocks (GitHub is asked on the
// caller's thread); run it on the blocking pool.

#include "daemon/forge/github/service_state.hpp"
#include "protocol/client_message/client_message.hpp"
#include "protocol/server_message/server_message.hpp"

namespace wendro::forge {

ServerMessage github_account_service(GithubService& service, const ClientMessage& request);

}  // namespace wendro::forge
