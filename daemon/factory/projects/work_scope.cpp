/*
 * Checks whether a repository's leading path lies inside an account's scope, and maps a repository
 * to its place below the mirrors. The check returns an empty result for yes and otherwise an error
 * worded for the account's owner. It reads the scope's first entry for GitHub and GitLab, but
 * tries each entry for Azure DevOps.
 */
#include "daemon/factory/projects/work_scope.hpp"

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "daemon/factory/mirror/forge_mirror.hpp"
#include "util/text/ascii.hpp"
#include "util/text/names.hpp"

namespace wendro::factory {

namespace {

using Kind = FactoryEngine::ForgeAccount::Kind;

// Without a slash `find` gives npos and the whole name comes back: "acme/web" and "acme" both give
// "acme".
std::string_view first_segment(std::string_view repo) { return repo.substr(0, repo.find('/')); }

}  // namespace

Result<void> account_work_scope(Kind kind, const std::vector<std::string>& scope, std::string_view repo) {
  switch (kind) {
    case Kind::Github: {
      if (text::repo_path_segments(repo) != 2) return failf("'{}' is not an owner/name repository", repo);
      if (scope.empty() || scope.front().empty()) return fail("this factory account has no organization or user: set one in Settings > GitHub");
      if (!text::iequals_ascii(first_segment(repo), scope.front()))
        return failf("'{}' is outside {}, the owner this factory account works in", repo, scope.front());
      return {};
    }
    case Kind::Gitlab: {
      if (text::repo_path_segments(repo) < 2) return failf("'{}' is not a group/project path", repo);
      if (scope.empty() || scope.front().empty()) return fail("this factory account has no group: set one in Settings > GitLab");
      const std::string group = text::ascii_lower(scope.front());
      const std::string path = text::ascii_lower(repo);
      // The added slash keeps the match on whole segments: group "acme/core" admits
      // "Acme/Core/api" and deeper subgroups, but not "acme/core-tools/api".
      if (!path.starts_with(group + "/")) return failf("'{}' is outside {}, the group this factory account works in", repo, scope.front());
      return {};
    }
    case Kind::AzureDevops: {
      if (scope.empty())
        return fail("this factory account lists no organizations: name the one it works in, in Settings > Azure DevOps");
      for (const auto& org : scope)
        if (text::iequals_ascii(first_segment(repo), org)) return {};
      return failf("'{}' is outside {}, the organizations this factory account works in", first_segment(repo), fmt::join(scope, ", "));
    }
  }
  // Reached only with a value outside the three kinds, as each case returns.
  return fail("unknown forge");
}

Result<std::filesystem::path> mirror_repo_path(Kind kind, std::string_view repo) {
  // A folder for each forge keeps repositories of the same name on two forges from sharing a
  // mirror.
  const std::string_view folder = kind == Kind::Github ? "github" : kind == Kind::Gitlab ? "gitlab" : "azure-devops";
  return safe_repo_path(folder, repo);
}

}  // namespace wendro::factory
