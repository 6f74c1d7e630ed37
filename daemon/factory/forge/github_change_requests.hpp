#pragma once
// The change requests of a GitHub account: pull requests opened or found by their head branch,
// tier labels on their issue side, their state read and the merge at a named head.

#include <memory>

#include "daemon/factory/forge/change_request.hpp"
#include "daemon/forge/github/api/client.hpp"
#include "protocol/github/account.hpp"

namespace wendro::factory {

class GithubChangeRequests final : public ChangeRequestForge {
 public:
  GithubChangeRequests(forge::GithubClient client, GithubMergeMethod merge_method)
      : client_(std::move(client)), merge_method_(merge_method) {}

  std::string_view forge_name() const override { return "GitHub"; }
  forge::ForgeResult<ChangeRequestRef> open_change_request(const ChangeRequestOpen& wanted) override;
  forge::ForgeResult<void> label_tier(std::string_view repo, std::uint64_t number, FactoryTier tier) override;
  forge::ForgeResult<ChangeRequestState> read_change_request(std::string_view repo, std::uint64_t number) override;
  forge::ForgeResult<void> merge_change_request(std::string_view repo, std::uint64_t number, std::string_view head_sha) override;

  forge::GithubClient& client() { return client_; }

 private:
  forge::GithubClient client_;
  GithubMergeMethod merge_method_;
};

// The text GitHub's merge call takes for the method ("merge", "squash", "rebase").
std::string_view github_merge_method_text(GithubMergeMethod method);

// "'{}' is not an owner/name repository" for anything but a valid slug.
Result<void> check_repo_slug(std::string_view repo);

}  // namespace wendro::factory
