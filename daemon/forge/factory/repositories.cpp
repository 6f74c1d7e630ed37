#include "daemon/forge/factory/repositories.hpp"

#include <fmt/format.h>

#include "daemon/forge/core/request_helpers.hpp"
#include "util/text/ascii.hpp"

namespace wendro::forge {

ForgeResult<bool> github_repo_exists(GithubClient& client, std::string_view repository) {
  if (!is_valid_repo_slug(repository)) return forge_fail(ForgeError(Error(fmt::format("'{}' is not an owner/name repository", repository))));
  auto got = github_send(client, "GET", fmt::format("/repos/{}", repository), std::nullopt, true);
  if (!got) return std::unexpected(std::move(got.error()));
  return !got->is_null();
}

ForgeResult<bool> create_github_repo(GithubClient& client, std::string_view repository, std::string_view description,
                                     bool owner_is_user) {
  auto exists = github_repo_exists(client, repository);
  if (!exists) return std::unexpected(std::move(exists.error()));
  if (*exists) return false;
  const auto slash = repository.find('/');
  if (slash == std::string_view::npos) return forge_fail(ForgeError(Error(fmt::format("'{}' is not an owner/name repository", repository))));
  const std::string_view owner = repository.substr(0, slash), name = repository.substr(slash + 1);
  json::Value body(json::Object{json::Member{"name", json::Value(name)}, json::Member{"private", json::Value(true)},
                                json::Member{"auto_init", json::Value(true)}, json::Member{"description", json::Value(description)}});
  auto created = github_send(client, "POST", repos_list_path(owner, owner_is_user), body, false);
  if (!created) {
    const std::string_view permission =
        owner_is_user ? "Administration (write) on your account" : "the organization's Administration (write) permission";
    return std::unexpected(std::move(created.error())
                               .context(fmt::format("could not create {}; the factory token needs {}, or create the repository on "
                                                    "GitHub and try again",
                                                    repository, permission)));
  }
  forget_cached_github_responses(client, fmt::format("/repos/{}", repository));
  if (created->is_object())
    if (const json::Value* full = created->find("full_name"); full && full->is_string())
      if (text::ascii_lower(full->as_string()) != text::ascii_lower(repository))
        return forge_fail(ForgeError(Error(fmt::format("GitHub created {}, not {}: the factory token belongs to another account",
                                                       full->as_string(), repository))));
  return true;
}

ForgeResult<std::vector<RepoLabel>> read_repo_labels(GithubClient& client, std::string_view repository) {
  if (!is_valid_repo_slug(repository)) return forge_fail(ForgeError(Error(fmt::format("'{}' is not an owner/name repository", repository))));
  auto got = github_send(client, "GET", fmt::format("/repos/{}/labels?per_page=100", repository), std::nullopt, false);
  if (!got) return std::unexpected(std::move(got.error()).context(fmt::format("could not read the labels of {}", repository)));
  return repo_labels_from_json(*got);
}

ForgeResult<std::vector<std::string>> read_repository_labels(GithubClient& client, std::string_view repository) {
  auto labels = read_repo_labels(client, repository);
  if (!labels) return std::unexpected(std::move(labels.error()));
  std::vector<std::string> out;
  for (auto& l : *labels) out.push_back(std::move(l.name));
  return out;
}

}  // namespace wendro::forge
