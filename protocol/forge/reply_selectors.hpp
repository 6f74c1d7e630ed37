#pragma once
// Facts that the forge clients pick out of replies they keep as plain JSON values: the build
// outcome of an Azure DevOps pull request's source commit, the failed runs of a GitHub
// workflow-runs list, and the label names and assignee logins of a GitHub project item.
// None of them fails: what does not fit is passed over.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "util/json/value.hpp"

namespace wendro {

struct PrBuildOutcome {
  enum class State : std::uint8_t { NoBuilds, Pending, Succeeded, Failed };
  State state = State::NoBuilds;
  std::vector<std::uint64_t> failed_build_ids;  // completed builds that did not succeed, in list order
};

// `reply` is the build list of a pull request's merge branch; only the builds whose
// "pr.sourceSha" trigger value is `source_commit` (in any letter case) count.
PrBuildOutcome pr_build_outcome(const json::Value& reply, std::string_view source_commit);

// The ids of the runs whose conclusion is "failure", from the list under "workflow_runs".
std::vector<std::uint64_t> failed_workflow_run_ids(const json::Value& runs);

// The first `limit` texts under "name" (labels) or "login" (assignees) of a connection's
// "nodes" list; null nodes and nodes without the text are skipped.
std::vector<std::string> label_names(const json::Value& nodes, std::size_t limit);
std::vector<std::string> assignee_logins(const json::Value& nodes, std::size_t limit);

}  // namespace wendro
