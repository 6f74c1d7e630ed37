#pragma once
// The credential a node hands to the other serving nodes of a forge account. It travels as a
// JSON value beside the forge's kind; this reads it as that forge's credential record.

#include <variant>

#include "protocol/azure_devops/azure_devops_account.hpp"
#include "protocol/forge/forge_kind.hpp"
#include "protocol/github/credential.hpp"
#include "protocol/gitlab/gitlab_account.hpp"
#include "util/error.hpp"
#include "util/json/value.hpp"

namespace wendro {

// The alternatives stand in the order of ForgeKind.
using ForgeSecret = std::variant<GithubToken, AzureDevopsCredential, GitlabToken>;

Result<ForgeSecret> read_forge_secret(ForgeKind kind, const json::Value& secret);

// The secret's JSON value (object members sorted), as it is stored and handed on.
json::Value forge_secret_value(const ForgeSecret& secret);

}  // namespace wendro
