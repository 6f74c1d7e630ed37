#pragma once
// The change requests of a GitLab or Azure DevOps account (GitHub's work the same way): merge
// requests or pull requests opened or reused by their source branch, tier labels, their state
// and the merge at the pushed head, each one call of the forge client's own pull request
// functions on a handle of the account.

#include "daemon/factory/forge/change_request.hpp"
#include "daemon/forge/factory/access.hpp"

namespace wendro::factory {

class ClientChangeRequests final : public ChangeRequestForge {
 public:
  explicit ClientChangeRequests(forge::FactoryForge forge) : forge_(std::move(forge)) {}

  std::string_view forge_name() const override;
  forge::ForgeResult<ChangeRequestRef> open_change_request(const ChangeRequestOpen& wanted) override;
  forge::ForgeResult<void> label_tier(std::string_view repo, std::uint64_t number, FactoryTier tier) override;
  forge::ForgeResult<ChangeRequestState> read_change_request(std::string_view repo, std::uint64_t number) override;
  forge::ForgeResult<void> merge_change_request(std::string_view repo, std::uint64_t number, std::string_view head_sha) override;

 private:
  forge::FactoryForge forge_;
};

// The marker line that ends `body` (with the line break before it), kept whole when a forge
// shortens the description; empty when the body does not end with one.
std::string_view marker_trailer(std::string_view body);

}  // namespace wendro::factory
