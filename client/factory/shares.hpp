#pragma once
// Factory shares as the share tools and `wendro factory share` make them: list the shares
// given and joined, create one (its single-use link shown once), join one, change what one
// covers, stop one. The arguments are the share tools' JSON objects.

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

Task<Result<std::vector<FactoryShare>>> list_factory_shares(FactoryLink& link);
Task<Result<CreatedShare>> create_factory_share(FactoryLink& link, const json::Value& args);
Task<Result<std::string>> accept_factory_share(FactoryLink& link, const json::Value& args);
Task<Result<std::string>> update_factory_share(FactoryLink& link, const json::Value& args);
Task<Result<std::string>> revoke_factory_share(FactoryLink& link, const json::Value& args);

// The answer of a created share: its link, the note that it is shown once, the share.
json::Value share_created_json(const CreatedShare& created);
// One row under "{:<10} {:<7} {:<22} {:<16} {:>8}  STATE".
std::string share_row_text(const FactoryShare& share);

}  // namespace wendro::client::factory
