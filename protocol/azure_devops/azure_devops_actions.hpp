#pragma once
// What a client asks the daemon to do on Azure DevOps, and the REST call a plugin has the
// daemon make on its behalf.

#include <cstdint>
#include <optional>
#include <string>
#include <variant>

#include "protocol/azure_devops/azure_devops_account.hpp"
#include "protocol/azure_devops/azure_devops_snapshot.hpp"
#include "protocol/rec/declared.hpp"
#include "protocol/rec/values.hpp"

namespace wendro {

// A strategy or source-branch choice that is none leaves the option to the account's default.
struct AzureDevopsPullAction {
  struct Vote { AzureDevopsVote vote; };
  struct Comment { std::string body; };
  struct Reply {
    std::uint64_t thread_id = 0;
    std::string body;
  };
  struct SetThreadStatus {
    std::uint64_t thread_id = 0;
    std::string status;
  };
  struct Complete {
    std::optional<AzureDevopsMergeStrategy> strategy;
    std::optional<bool> delete_source_branch;
    bool transition_work_items = false;
  };
  struct SetAutoComplete {
    bool enabled = false;
    std::optional<AzureDevopsMergeStrategy> strategy;
    std::optional<bool> delete_source_branch;
  };
  struct Abandon {};
  struct Reactivate {};
  struct MarkReady {};
  struct RequeueChecks {};  // the build policies that failed or expired
  std::variant<Vote, Comment, Reply, SetThreadStatus, Complete, SetAutoComplete, Abandon, Reactivate, MarkReady,
               RequeueChecks>
      v;
};
REC_DECLARE(AzureDevopsPullAction::Vote)
REC_DECLARE(AzureDevopsPullAction::Comment)
REC_DECLARE(AzureDevopsPullAction::Reply)
REC_DECLARE(AzureDevopsPullAction::SetThreadStatus)
REC_DECLARE(AzureDevopsPullAction::Complete)
REC_DECLARE(AzureDevopsPullAction::SetAutoComplete)
REC_DECLARE(AzureDevopsPullAction)

struct AzureDevopsBuildAction {
  struct RetryFailed {};
  struct Rerun {};
  struct Cancel {};
  std::variant<RetryFailed, Rerun, Cancel> v;
};
REC_DECLARE(AzureDevopsBuildAction)

struct AzureDevopsWorkItemAction {
  struct Comment { std::string body; };
  struct SetState { std::string state; };
  struct AssignMe {};
  std::variant<Comment, SetState, AssignMe> v;
};
REC_DECLARE(AzureDevopsWorkItemAction::Comment)
REC_DECLARE(AzureDevopsWorkItemAction::SetState)
REC_DECLARE(AzureDevopsWorkItemAction)

enum class AzureDevopsApiMethod : std::uint8_t { Get, Post, Patch, Put, Delete };
REC_DECLARE(AzureDevopsApiMethod)

// One REST call made for a plugin; unknown keys are refused.
struct AzureDevopsApiCall {
  std::string org;
  AzureDevopsApiMethod method{};
  std::string path;
  std::optional<rec::AnyJson> body;  // null is no body
  bool json_patch = false;           // the body is a JSON Patch document
};
REC_DECLARE(AzureDevopsApiCall)

}  // namespace wendro
