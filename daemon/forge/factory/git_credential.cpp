/*
 * Builds the header git sends to a forge and the address it clones from. Both functions cut
 * trailing slashes from the same base address, which keeps the clone address under the header's
 * prefix.
 */
#include "daemon/forge/factory/git_credential.hpp"

#include <fmt/format.h>

#include "daemon/forge/azure_devops/api/names.hpp"
#include "daemon/forge/core/request_helpers.hpp"
#include "util/base64.hpp"

namespace wendro::forge {

namespace {

using Forge = FactoryGitAccess::Forge;

std::string without_trailing_slashes(std::string_view url) {
  while (url.ends_with('/')) url.remove_suffix(1);
  return std::string(url);
}

}  // namespace

Result<GitCredential> forge_git_credential(const FactoryGitAccess& access) {
  const std::string prefix = without_trailing_slashes(access.base_url) + "/";
  switch (access.forge) {
    case Forge::Github: return GitCredential{prefix, "basic " + base64::encode("x-access-token:" + access.token)};
    case Forge::Gitlab: return GitCredential{prefix, "basic " + base64::encode("oauth2:" + access.token)};
    case Forge::AzureDevops:
      // A line break inside the value would end the header early, so control characters other than
      // tab are refused, as are bytes above 126.
      for (unsigned char c : access.auth_header)
        if (c != '\t' && (c < 32 || c > 126)) return fail("the Azure DevOps credential is not a valid header");
      return GitCredential{prefix, access.auth_header};
  }
  return fail("unknown forge");
}

Result<std::string> repository_clone_url(const FactoryGitAccess& access, std::string_view repo) {
  const std::string base = without_trailing_slashes(access.base_url);
  // For GitHub and GitLab the name goes in as it stands, without a check or encoding.
  if (access.forge != Forge::AzureDevops) return fmt::format("{}/{}.git", base, repo);
  // Each part must be a name: an empty, "." or ".." part would change which repository the
  // address names.
  auto key = parse_repo_key(repo);
  if (!key) return failf("'{}' is not an organization/project/repository name", repo);
  return fmt::format("{}/{}/{}/_git/{}", base, percent_encode_into(key->organization), percent_encode_into(key->project),
                     percent_encode_into(key->repository));
}

}  // namespace wendro::forge
