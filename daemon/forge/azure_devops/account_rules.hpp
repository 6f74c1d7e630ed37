#pragma once
// The checks an Azure DevOps account passes before it is saved: its name, poll interval, base
// address, organisations (a server needs at least one collection) and the repositories it
// pins or hides.

#include "protocol/azure_devops/azure_devops_account.hpp"
#include "util/error.hpp"

namespace wendro::forge {

// Name and base address trimmed; repeated organisations, pinned and hidden entries dropped.
AzureDevopsAccountConfig normalize_azure_devops_account(AzureDevopsAccountConfig account);
// `public_base`: the public service's address (a test build may move it to loopback).
Result<void> validate_azure_devops_account(const AzureDevopsAccountConfig& account, std::string_view public_base);

}  // namespace wendro::forge
