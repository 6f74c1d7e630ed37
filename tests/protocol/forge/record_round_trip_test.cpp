// Every record of the forge, git, project, file, notes and SSH family, populated with values
// other than its defaults, in its written form (one "Name {json}" line each, more for tagged
// enumerations in record_round_trip.txt): each reads and writes back unchanged.

#include <gtest/gtest.h>

#include "protocol/azure_devops/azure_devops_actions.hpp"
#include "protocol/azure_devops/azure_devops_detail.hpp"
#include "protocol/azure_devops/notify_cursor.hpp"
#include "protocol/fs/file_change_batch.hpp"
#include "protocol/fs/fs_entry.hpp"
#include "protocol/fs/process_info.hpp"
#include "protocol/fs/text_search.hpp"
#include "protocol/git/git_log.hpp"
#include "protocol/git/git_ref_op.hpp"
#include "protocol/git/worktree_info.hpp"
#include "protocol/github/actions.hpp"
#include "protocol/github/credential.hpp"
#include "protocol/github/detail.hpp"
#include "protocol/github/project_board.hpp"
#include "protocol/github/notify_cursor.hpp"
#include "protocol/gitlab/gitlab_snapshot.hpp"
#include "protocol/notes/notes_settings.hpp"
#include "protocol/notes/shared_vaults.hpp"
#include "protocol/notes/sync_manifest.hpp"
#include "protocol/project/project.hpp"
#include "protocol/project/project_import.hpp"
#include "protocol/ssh/ssh_connection.hpp"
#include "protocol/ssh/ssh_credential.hpp"
#include "tests/protocol/record_refusals.hpp"

namespace wendro {
namespace {

// The values in the data file must differ from the defaults for this test to mean anything: if the
// reader lost a field that held its default, the default would fill the gap and the text would
// still match. With another value the loss shows up as a difference. For a tagged enumeration one
// line covers only the variant it holds, so a new variant needs a line of its own, and a new
// record needs both a line in the data file and a row in the table below.
TEST(FamilyRoundTrip, EveryRecordWritesBackWhatItRead) {
  using recordtest::rewrite;
  // Each row ties the name that starts a line of the data file to the function that reads and
  // rewrites that type. The name is a plain string which the compiler does not check against the
  // type, so a row copied and half edited would read lines as the wrong record. The two
  // NotifyCursor types share their short name and are told apart by the namespace in front, which
  // the data file has to spell the same way. The rows stand in byte order, which is why these two
  // come last, after the names that begin with a capital.
  recordtest::expect_round_trips(
      {
          {"AzureDevopsAccountConfig", rewrite<AzureDevopsAccountConfig>},
          {"AzureDevopsApiCall", rewrite<AzureDevopsApiCall>},
          {"AzureDevopsAuth", rewrite<AzureDevopsAuth>},
          {"AzureDevopsBuild", rewrite<AzureDevopsBuild>},
          {"AzureDevopsBuildAction", rewrite<AzureDevopsBuildAction>},
          {"AzureDevopsBuildDetail", rewrite<AzureDevopsBuildDetail>},
          {"AzureDevopsComment", rewrite<AzureDevopsComment>},
          {"AzureDevopsCredential", rewrite<AzureDevopsCredential>},
          {"AzureDevopsLinkedPull", rewrite<AzureDevopsLinkedPull>},
          {"AzureDevopsPolicy", rewrite<AzureDevopsPolicy>},
          {"AzureDevopsPull", rewrite<AzureDevopsPull>},
          {"AzureDevopsPullAction", rewrite<AzureDevopsPullAction>},
          {"AzureDevopsPullDetail", rewrite<AzureDevopsPullDetail>},
          {"AzureDevopsRepo", rewrite<AzureDevopsRepo>},
          {"AzureDevopsReviewer", rewrite<AzureDevopsReviewer>},
          {"AzureDevopsSnapshot", rewrite<AzureDevopsSnapshot>},
          {"AzureDevopsSprint", rewrite<AzureDevopsSprint>},
          {"AzureDevopsThread", rewrite<AzureDevopsThread>},
          {"AzureDevopsTimelineRecord", rewrite<AzureDevopsTimelineRecord>},
          {"AzureDevopsWorkItem", rewrite<AzureDevopsWorkItem>},
          {"AzureDevopsWorkItemAction", rewrite<AzureDevopsWorkItemAction>},
          {"AzureDevopsWorkItemActivity", rewrite<AzureDevopsWorkItemActivity>},
          {"AzureDevopsWorkItemChange", rewrite<AzureDevopsWorkItemChange>},
          {"AzureDevopsWorkItemDetail", rewrite<AzureDevopsWorkItemDetail>},
          {"AzureDevopsWorkItemState", rewrite<AzureDevopsWorkItemState>},
          {"AzureDevopsWorkItemType", rewrite<AzureDevopsWorkItemType>},
          {"FileChangeBatch", rewrite<FileChangeBatch>},
          {"FsEntry", rewrite<FsEntry>},
          {"FsTreeFile", rewrite<FsTreeFile>},
          {"GitChange", rewrite<GitChange>},
          {"GitCommitDetails", rewrite<GitCommitDetails>},
          {"GitLogCommit", rewrite<GitLogCommit>},
          {"GitLogFilter", rewrite<GitLogFilter>},
          {"GitRef", rewrite<GitRef>},
          {"GitRefLabel", rewrite<GitRefLabel>},
          {"GitRefOp", rewrite<GitRefOp>},
          {"GitRefsSnapshot", rewrite<GitRefsSnapshot>},
          {"GitRemote", rewrite<GitRemote>},
          {"GithubAccountConfig", rewrite<GithubAccountConfig>},
          {"GithubAppKey", rewrite<GithubAppKey>},
          {"GithubAppStatus", rewrite<GithubAppStatus>},
          {"GithubAuth", rewrite<GithubAuth>},
          {"GithubCheckRun", rewrite<GithubCheckRun>},
          {"GithubComment", rewrite<GithubComment>},
          {"GithubIssue", rewrite<GithubIssue>},
          {"GithubIssueAction", rewrite<GithubIssueAction>},
          {"GithubIssueDetail", rewrite<GithubIssueDetail>},
          {"GithubPrFile", rewrite<GithubPrFile>},
          {"GithubProject", rewrite<GithubProject>},
          {"GithubProjectBoard", rewrite<GithubProjectBoard>},
          {"GithubProjectItem", rewrite<GithubProjectItem>},
          {"GithubProjectStatusOption", rewrite<GithubProjectStatusOption>},
          {"GithubPull", rewrite<GithubPull>},
          {"GithubPullAction", rewrite<GithubPullAction>},
          {"GithubPullDetail", rewrite<GithubPullDetail>},
          {"GithubRateLimit", rewrite<GithubRateLimit>},
          {"GithubRepo", rewrite<GithubRepo>},
          {"GithubReview", rewrite<GithubReview>},
          {"GithubRunAction", rewrite<GithubRunAction>},
          {"GithubRunDetail", rewrite<GithubRunDetail>},
          {"GithubRunJob", rewrite<GithubRunJob>},
          {"GithubSnapshot", rewrite<GithubSnapshot>},
          {"GithubToken", rewrite<GithubToken>},
          {"GithubWorkflowRun", rewrite<GithubWorkflowRun>},
          {"GitlabAccountConfig", rewrite<GitlabAccountConfig>},
          {"GitlabAuth", rewrite<GitlabAuth>},
          {"GitlabMergeRequest", rewrite<GitlabMergeRequest>},
          {"GitlabProject", rewrite<GitlabProject>},
          {"GitlabSnapshot", rewrite<GitlabSnapshot>},
          {"GitlabToken", rewrite<GitlabToken>},
          {"NotesSettings", rewrite<NotesSettings>},
          {"ProcessInfo", rewrite<ProcessInfo>},
          {"Project", rewrite<Project>},
          {"ProjectImportCandidate", rewrite<ProjectImportCandidate>},
          {"ProjectImportSkip", rewrite<ProjectImportSkip>},
          {"ProjectRepo", rewrite<ProjectRepo>},
          {"ProjectRepoLink", rewrite<ProjectRepoLink>},
          {"SharedAzureDevopsConfig", rewrite<SharedAzureDevopsConfig>},
          {"SharedGithubConfig", rewrite<SharedGithubConfig>},
          {"SharedGitlabConfig", rewrite<SharedGitlabConfig>},
          {"SharedVaultConfig", rewrite<SharedVaultConfig>},
          {"SharedVaults", rewrite<SharedVaults>},
          {"SshAuthMethod", rewrite<SshAuthMethod>},
          {"SshConnection", rewrite<SshConnection>},
          {"SshConnectionRecord", rewrite<SshConnectionRecord>},
          {"SshCredential", rewrite<SshCredential>},
          {"SshCredentialRecord", rewrite<SshCredentialRecord>},
          {"SyncManifest", rewrite<SyncManifest>},
          {"TextSearchHit", rewrite<TextSearchHit>},
          {"TextSearchSpan", rewrite<TextSearchSpan>},
          {"VaultS3Config", rewrite<VaultS3Config>},
          {"VaultSummary", rewrite<VaultSummary>},
          {"WorkItemFieldChange", rewrite<WorkItemFieldChange>},
          {"WorkItemHistoryEntry", rewrite<WorkItemHistoryEntry>},
          {"WorktreeInfo", rewrite<WorktreeInfo>},
          {"azure_devops::NotifyCursor", rewrite<azure_devops::NotifyCursor>},
          {"github::NotifyCursor", rewrite<github::NotifyCursor>},
      },
      "protocol/forge/record_round_trip.txt");
}

}  // namespace
}  // namespace wendro
