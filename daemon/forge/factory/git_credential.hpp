#pragma once
// What the daemon's own git needs to reach a factory account's repositories on its forge: the
// account's address and secret, the AUTHORIZATION header git sends for every address under the
// forge's prefix, and the address a repository is cloned from. Pure: the Azure DevOps header is
// read from its client beforehand (on the blocking pool: an az sign-in may run the tool).

#include <cstdint>
#include <string>
#include <string_view>

#include "util/error.hpp"

namespace wendro::forge {

// The credential git carries to the forge: an extra AUTHORIZATION header for every address
// under `url_prefix`, handed to git only through its environment. A secret.
struct GitCredential {
  std::string url_prefix;   // ends in "/"
  std::string auth_header;  // the header's value
};

// A factory account as git sees it.
struct FactoryGitAccess {
  enum class Forge : std::uint8_t { Github, Gitlab, AzureDevops } forge = Forge::Github;
  // GitHub: its web origin (https); GitLab and Azure DevOps: the account's base URL.
  std::string base_url;
  std::string token;        // GitHub, GitLab: a secret
  std::string auth_header;  // Azure DevOps: the header value its client builds; a secret
};

// GitHub: "basic " over "x-access-token:{token}"; GitLab: "basic " over "oauth2:{token}"; Azure
// DevOps: its own header value, refused with "the Azure DevOps credential is not a valid header"
// unless it holds only visible characters and tabs. The prefix is the address without trailing
// "/" characters, then "/".
Result<GitCredential> forge_git_credential(const FactoryGitAccess& access);

// The address a repository is cloned from; it never carries a credential and lies under the
// credential's prefix. GitHub and GitLab: the address + "/{name}.git"; Azure DevOps:
// "{base}/{organization}/{project}/_git/{repository}", the three parts percent-encoded, and
// "'{}' is not an organization/project/repository name" for any other name.
Result<std::string> repository_clone_url(const FactoryGitAccess& access, std::string_view repo);

}  // namespace wendro::forge
