#pragma once
// Steps 2 and 3 of an Azure DevOps snapshot build (daemon/forge/azure_devops/poll/refresh.cpp): the organisations
// and their repositories, read again once kAdoDiscoveryAge has passed, and who the credential is
// in each organisation. A file of its own: the snapshot build is one long function, and its
// optimisation takes most of its file's compile time.

#include "daemon/forge/azure_devops/poll/refresh.hpp"

namespace wendro::forge {

// Fails, as the snapshot build then does, when the forge throttles, when no organisation can
// be listed and none is cached, or when no organisation tells who the credential is.
ForgeResult<void> discover_azure_devops_organizations(AzureDevopsClient& client, const AzureDevopsAccountConfig& account,
                                                      AzureDevopsAccountCache& cache, SnapshotRefreshReport& report);

}  // namespace wendro::forge
