#include "daemon/factory/projects/work_scope.hpp"

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "util/text/ascii.hpp"

namespace wendro::factory {

namespace {

using Kind = FactoryEngine::ForgeAccount::Kind;

std::vector<std::string_view> segments(std::string_view repo) {
  std::vector<std::string_view> out;
  std::size_t start = 0;
  while (true) {
    const auto slash = repo.find('/', start);
    out.push_back(repo.substr(start, slash == std::string_view::npos ? std::string_view::npos : slash - start));
    if (slash == std::string_view::npos) return out;
    start = slash + 1;
  }
}

bool no_empty_segment(const std::vector<std::string_view>& parts) {
  for (auto p : parts)
    if (p.empty()) return false;
  return true;
}

}  // namespace

Result<void> account_work_scope(Kind kind, const std::vector<std::string>& scope, std::string_view repo) {
  const auto parts = segments(repo);
  switch (kind) {
    case Kind::Github: {
      if (parts.size() != 2 || !no_empty_segment(parts)) return failf("'{}' is not an owner/name repository", repo);
      if (scope.empty() || scope.front().empty()) return fail("this factory account has no organization or user: set one in Settings > GitHub");
      if (!text::iequals_ascii(parts[0], scope.front()))
        return failf("'{}' is outside {}, the owner this factory account works in", repo, scope.front());
      return {};
    }
    case Kind::Gitlab: {
      if (parts.size() < 2 || !no_empty_segment(parts)) return failf("'{}' is not a group/project path", repo);
      if (scope.empty() || scope.front().empty()) return fail("this factory account has no group: set one in Settings > GitLab");
      const std::string group = text::ascii_lower(scope.front());
      const std::string path = text::ascii_lower(repo);
      if (!path.starts_with(group + "/")) return failf("'{}' is outside {}, the group this factory account works in", repo, scope.front());
      return {};
    }
    case Kind::AzureDevops: {
      if (scope.empty())
        return fail("this factory account lists no organizations: name the one it works in, in Settings > Azure DevOps");
      for (const auto& org : scope)
        if (text::iequals_ascii(parts[0], org)) return {};
      return failf("'{}' is outside {}, the organizations this factory account works in", parts[0], fmt::join(scope, ", "));
    }
  }
  return fail("unknown forge");
}

}  // namespace wendro::factory
