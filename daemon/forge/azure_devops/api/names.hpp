#pragma once
// Tests that keep texts from users, plugins and configuration in their place inside Azure
// DevOps paths and addresses, and the texts that tell a user how to repair a credential.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "util/error.hpp"

namespace wendro::forge {

bool is_valid_entry_name(std::string_view text);
bool is_valid_org_project_path(std::string_view text);
bool is_valid_org_project_repo_path(std::string_view text);
// One organisation segment: nothing, or "'{}' is not an organization name".
Result<void> check_organization_name(std::string_view text);
// "org/project/repo" split into its three segments, or "'{}' is not an org/project/repo repository".
struct RepoKey {
  std::string_view organization, project, repository;
};
Result<RepoKey> parse_repo_key(std::string_view text);
// The policy evaluations of a pull request below its project prefix ("/{org}/{project}"): the
// artifact "vstfs:///CodeReview/CodeReviewId/{project id}/{pull id}" percent-encoded.
std::string policy_evaluations_path(std::string_view project_prefix, std::string_view project_id, std::uint64_t pull_id);
// "/" + the organisation percent-encoded + the asked "/_apis/..." path, or a refusal.
Result<std::string> plugin_api_path(std::string_view organization, std::string_view path);
// An https address of a host that is not loopback or link-local, without credentials or query.
bool is_allowed_base_url(std::string_view text);

bool is_az_login_error(std::string_view error_text);
std::string az_login_message(const std::optional<std::string>& run_as_user, const std::optional<std::string>& node,
                             std::string_view error_text);
std::string credential_rejected_message(std::string_view error_text);

}  // namespace wendro::forge
