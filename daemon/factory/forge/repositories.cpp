/*
 * Asks GitHub whether a repository exists, creates it when it does not, and reads the labels of
 * one. The functions send requests through the caller's client and keep no state of their own.
 * Creation runs the existence check first, so the slug check made there covers it too, and a
 * repeated call reports false instead of creating again.
 */
#include "daemon/factory/forge/repositories.hpp"

#include <fmt/format.h>

#include "daemon/factory/forge/github_change_requests.hpp"
#include "util/text/ascii.hpp"

namespace wendro::factory {

using forge::forge_fail;

forge::ForgeResult<bool> github_repo_exists(forge::GithubClient& client, std::string_view repo) {
  if (auto ok = check_repo_slug(repo); !ok) return forge_fail(std::move(ok.error()));
  // With the final argument true, a missing repository arrives as a null value instead of an
  // error, which is what the return below tests.
  auto got = forge::github_send(client, "GET", fmt::format("/repos/{}", repo), std::nullopt, true);
  if (!got) return forge_fail(std::move(got.error()));
  return !got->is_null();
}

forge::ForgeResult<bool> create_github_repository(forge::GithubClient& client, std::string_view repo, std::string_view description,
                                                  bool owner_is_user) {
  auto exists = github_repo_exists(client, repo);
  if (!exists) return forge_fail(std::move(exists.error()));
  if (*exists) return false;
  const std::size_t slash = repo.find('/');
  // The split relies on the slug check having ensured a slash: acme/site gives owner acme and name
  // site.
  const std::string_view owner = repo.substr(0, slash), name = repo.substr(slash + 1);
  // The user endpoint names no owner, so the repository lands in the token's own account whatever
  // owner repo gives. The full_name comparison below is what notices a difference.
  const std::string path = owner_is_user ? std::string("/user/repos") : fmt::format("/orgs/{}/repos", owner);
  // auto_init makes GitHub add a first commit, so the new repository has a branch to work from.
  json::Value body(json::Object{{"name", json::Value(name)},
                                {"private", json::Value(true)},
                                {"auto_init", json::Value(true)},
                                {"description", json::Value(description)}});
  auto made = forge::github_send(client, "POST", path, body, false);
  if (!made) {
    const std::string_view permission =
        owner_is_user ? "Administration (write) on your account" : "the organization's Administration (write) permission";
    return forge_fail(std::move(made.error())
                          .context(fmt::format("could not create {}; the factory token needs {}, or create the repository on GitHub and try again",
                                               repo, permission)));
  }
  // GitHub ignores case in these names, so Acme/Site is a match for acme/site. A reply without a
  // string full_name counts as created.
  const json::Value* full = made->is_object() ? made->find("full_name") : nullptr;
  if (full && full->is_string() && !text::iequals_ascii(full->as_string(), repo))
    return forge_fail(Error(fmt::format("GitHub created {}, not {}: the factory token belongs to another account", full->as_string(), repo)));
  return true;
}

forge::ForgeResult<std::vector<std::string>> read_repository_labels(forge::GithubClient& client, std::string_view repo) {
  if (auto ok = check_repo_slug(repo); !ok) return forge_fail(std::move(ok.error()));
  auto got = forge::github_send(client, "GET", fmt::format("/repos/{}/labels?per_page=100", repo), std::nullopt, false);
  if (!got) return forge_fail(std::move(got.error()).context(fmt::format("could not read the labels of {}", repo)));
  std::vector<std::string> names;
  // A reply that is not an array gives an empty list, the same as a repository without labels.
  if (!got->is_array()) return names;
  for (const json::Value& label : got->as_array()) {
    const json::Value* name = label.is_object() ? label.find("name") : nullptr;
    if (name && name->is_string()) names.push_back(name->as_string());
  }
  return names;
}

}  // namespace wendro::factory
