#pragma once
// The delivery of a forge project's run: held while too many factory pull requests are open,
// held for the owner when the change edits CI workflow files (those run with the repository's
// secrets once pushed) until the owner approves that very commit, then pushed, the pull request
// opened or updated with the factory's footer and labelled with the run's tier.

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <boost/asio/awaitable.hpp>
#include <boost/asio/thread_pool.hpp>

#include "daemon/factory/forge/change_request.hpp"
#include "daemon/factory/runs/steps.hpp"
#include "protocol/factory/internal.hpp"
#include "protocol/factory/item.hpp"
#include "util/timestamp.hpp"

namespace wendro::factory {

inline constexpr std::string_view kWorkflowScopeRefusal = "the factory token needs the `workflow` scope to change workflow files";

// ".github/workflows/**", ".gitlab-ci.yml", "azure-pipelines.yml", "azure-pipelines.yaml",
// ".azure-pipelines/**".
bool is_ci_workflow_file(std::string_view path);
std::vector<std::string> ci_workflow_files(const std::vector<std::string>& changed);

std::string workflow_gate_text(const std::vector<std::string>& files);
// `github`: the refusal's hint names GitHub's token settings.
std::string push_rejection_text(std::string_view refusal, bool github);
// "{description}\n\n---\n{opened by}\n{marker}".
std::string pull_request_body(const Uuid& item_id, std::string_view description, std::string_view who, std::string_view os_account);

// "Waiting: {n} factory pull requests are open in {repo} (limit {max})."; none under the limit.
std::optional<std::string> open_pull_request_wait(std::size_t open, std::uint32_t max_open_prs, std::string_view repo);

struct PushAnswer {
  std::string tip;                       // the commit pushed (or refused)
  std::optional<std::string> refusal;    // the forge refused the push, in its words
};

struct ForgeDeliveryWork {
  template <class T>
  using Step = std::function<boost::asio::awaitable<Result<T>>()>;
  Step<std::size_t> open_pull_requests;  // the project's other runs holding an open request
  Step<std::uint32_t> max_open_prs;
  Step<std::vector<std::string>> changed_files;  // of the branch since its base
  Step<std::string> head_commit;
  std::function<boost::asio::awaitable<Result<std::string>>(std::vector<std::string>)> workflow_diff;
  Step<PushAnswer> push_branch;  // the commits taken into the mirror and pushed, under its lock
  ChangeRequestForge* forge = nullptr;  // blocking calls
  boost::asio::thread_pool* blocking = nullptr;  // where they run; none: in the caller's thread
  bool github = true;
  std::string description, who, os_account;
  std::function<Timestamp()> now;
};

boost::asio::awaitable<Result<StepOutcome>> deliver_forge_run(const ForgeDeliveryWork& work, FactoryItem& item, Internal& internal);

}  // namespace wendro::factory
