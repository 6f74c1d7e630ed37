/*
 * Turns a repository's text into a lower-cased lookup key, where the credential kind has one, and
 * into a checkout folder below a given root.
 */
#include "daemon/files/checkout_names.hpp"

#include <vector>

#include "util/text/case_map.hpp"

namespace wendro::daemon::files {

// GitLab repositories, like values outside the listed kinds, get no key, so callers must handle
// nullopt.
std::optional<CheckoutRepoKey> checkout_repo_key(FactoryCredentialKind credential, std::string_view repo) {
  switch (credential) {
    case FactoryCredentialKind::github:
      return CheckoutRepoKey{text::unicode_lower(repo), false};
    case FactoryCredentialKind::azure_devops:
      return CheckoutRepoKey{text::unicode_lower(repo), true};
    case FactoryCredentialKind::gitlab:
      return std::nullopt;
  }
  return std::nullopt;
}

Result<std::filesystem::path> repo_checkout_path(const std::filesystem::path& root, std::string_view repo) {
  std::string_view text = repo;
  auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; };
  while (!text.empty() && blank(text.front())) text.remove_prefix(1);
  while (!text.empty() && blank(text.back())) text.remove_suffix(1);
  std::vector<std::string_view> parts;
  // Empty pieces are kept, so "owner//name" and "owner/name/" are refused below instead of being
  // quietly shortened.
  for (std::size_t start = 0;;) {
    const std::size_t slash = text.find('/', start);
    parts.push_back(text.substr(start, slash == std::string_view::npos ? std::string_view::npos : slash - start));
    if (slash == std::string_view::npos) break;
    start = slash + 1;
  }
  std::filesystem::path out = root;
  for (std::string_view part : parts) {
    // Refusing ".." and empty parts keeps the path from climbing above `root`.
    if (part.empty() || part == "." || part == ".." || part.find('\\') != std::string_view::npos)
      return failf("'{}' is not a repository name", repo);
    out /= std::string(part);
  }
  // Two parts are the minimum, not the limit: "a/b/c" becomes root/a/b/c.
  if (parts.size() < 2) return failf("'{}' is not an owner/name repository", repo);
  return out;
}

}  // namespace wendro::daemon::files
