#pragma once
// Factory shares as the share tools and `wendro factory share` make them: list the shares
// given and joined, create one (its single-use link shown once), join one, change what one
// covers, stop one. The arguments are the share tools' JSON objects.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "client/factory/requests.hpp"
#include "protocol/factory/share.hpp"
#include "util/json/value.hpp"

namespace wendro::client::factory {

struct CreatedShare {
  FactoryShare share;
  std::string link;
};

// What a new share covers, its names, partner users, expiry and node, as the arguments give them.
struct ShareCreateArgs {
  std::vector<std::string> accounts, projects;
  std::optional<std::uint64_t> expires_secs;
  std::string name, label;
  std::vector<std::string> partner_users;
  std::optional<std::string> node;
};
Result<ShareCreateArgs> read_share_create_args(const json::Value& args);
// The share to change (its id or a prefix) and its new lists; partner users kept when none.
struct ShareUpdateArgs {
  std::vector<std::string> accounts, projects;
  std::string share;
  std::optional<std::vector<std::string>> partner_users;
};
Result<ShareUpdateArgs> read_share_update_args(const json::Value& args);
// The one share whose id starts with the reference (any case).
Result<const FactoryShare*> resolve_share_reference(const std::vector<FactoryShare>& shares, const std::string& reference);
// Sends a prepared share request and gives the daemon's message.
Task<Result<std::string>> run_share_action(FactoryLink& link, ClientMessage request, std::string request_id);

Task<Result<std::vector<FactoryShare>>> list_factory_shares_tool(FactoryLink& link);
Task<Result<CreatedShare>> create_factory_share_tool(FactoryLink& link, const json::Value& args);
Task<Result<std::string>> accept_factory_share_tool(FactoryLink& link, const json::Value& args);
Task<Result<std::string>> update_factory_share_tool(FactoryLink& link, const json::Value& args);
Task<Result<std::string>> revoke_factory_share_tool(FactoryLink& link, const json::Value& args);

// The answer of a created share: its link, the note that it is shown once, the share.
json::Value share_created_json(const CreatedShare& created);
// One row under "{:<10} {:<7} {:<22} {:<16} {:>8}  STATE".
std::string format_share_row(const FactoryShare& share);

}  // namespace wendro::client::factory
