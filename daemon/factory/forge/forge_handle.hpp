#pragma once
// The forge client handle a factory credential was read from: its account's settings (GitLab
// squash, Azure DevOps merge strategy and source branch deletion) and a client that already
// carries the credential. Kept beside the credential so change requests on GitLab and Azure
// DevOps merge the way the account says; a secret, like the credential.

#include "daemon/forge/factory/access.hpp"

namespace wendro::factory {

struct FactoryForgeHandle {
  forge::FactoryForge forge;
};

}  // namespace wendro::factory
