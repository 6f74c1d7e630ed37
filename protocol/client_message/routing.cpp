#include "protocol/client_message/routing.hpp"

#include "protocol/client_message/agents.hpp"

namespace wendro {
namespace {

using K = ClientMessageKind;

template <class P>
std::optional<RequestSerialKey> agent_key(const ClientMessage& request) {
  // A request built without its payload still keys on its agent (the nil id), so that it
  // stays ordered against the other requests of the same kind family.
  const P* p = request.get<P>();
  return RequestSerialKey{p ? p->agent_id : Uuid{}};
}

}  // namespace

bool is_offloop_message(ClientMessageKind kind) {
  switch (kind) {
    case K::KillSession:
    case K::RestartPtyProcess:
    case K::RenameSession:
    case K::SetLayoutSlot:
    case K::TagSession:
    case K::SetSessionAttention:
    case K::AgentTurnFailed:
    case K::ReportSessionSubagent:
    case K::CloneProject:
    case K::CloneFactoryProject:
    case K::GetNotifications:
    case K::GetSessionHistory:
    case K::GetSessionHistoryPage:
    case K::GetNodeMetricsHistory:
    case K::ExportSession:
    case K::GetSessionActivity:
    case K::StageUploadChunk:
    case K::SaveSessionFile:
    case K::GitLog:
    case K::GitRefs:
    case K::GitListRepos:
    case K::GitCommitDetails:
    case K::GitCommitDiff:
    case K::GitRefOperation:
    case K::CreateWorktree:
    case K::FsSearch:
    case K::FsPrepareArchive:
    case K::PrepareProjectArchive:
    case K::ReadArchiveChunk:
    case K::ConnectSsh:
    case K::InstallSshKey:
    case K::GetVoiceStatus:
    case K::InstallVoiceAssets:
    case K::RemoveVoiceAssets:
    case K::SetVoiceConfig:
    case K::VoiceListen:
    case K::VoiceSpeak:
    case K::SetGithubToken:
    case K::ImportGithubTokenFromGh:
    case K::CreateGithubAppFromManifest:
    case K::SetGithubApp:
    case K::CheckGithubApp:
    case K::CopyGithubApp:
    case K::GetGithubSnapshot:
    case K::RefreshGithub:
    case K::GetGithubPull:
    case K::GithubPullAction:
    case K::GetGithubCheckLog:
    case K::CreatePullWorktree:
    case K::GetGithubIssue:
    case K::ListGithubRepoIssues:
    case K::GithubIssueAction:
    case K::GetGithubRun:
    case K::GithubRunAction:
    case K::GetGithubProjects:
    case K::GetGithubProjectBoard:
    case K::GithubProjectItemMove:
    case K::SetAzureDevopsToken:
    case K::UseAzureDevopsAzCli:
    case K::GetAzureDevopsSnapshot:
    case K::RefreshAzureDevops:
    case K::GetAzureDevopsPull:
    case K::AzureDevopsPullAction:
    case K::GetAzureDevopsBuild:
    case K::GetAzureDevopsBuildLog:
    case K::AzureDevopsBuildAction:
    case K::GetAzureDevopsWorkItem:
    case K::GetAzureDevopsActivity:
    case K::AzureDevopsWorkItemAction:
    case K::AzureDevopsPluginRequest:
    case K::SetGitlabToken:
    case K::GetGitlabSnapshot:
    case K::RefreshGitlab:
    case K::GetFactoryBoard:
    case K::CreateFactoryShare:
    case K::AcceptFactoryShare:
    case K::UpdateFactoryShare:
    case K::RevokeFactoryShare:
    case K::ListFactoryShares:
    case K::GetFactoryOverview:
    case K::ListFactoryUsers:
    case K::ListFactoryRepos:
    case K::CreateFactoryUser:
    case K::InstallFactoryUserCli:
    case K::SaveFactoryProject:
    case K::PatchFactoryProject:
    case K::InspectFactoryProject:
    case K::DryRunFactoryProject:
    case K::SaveFactoryDefaults:
    case K::GetFactoryRepoRules:
    case K::ListFactoryFiles:
    case K::ReadFactoryFile:
    case K::SaveFactoryFile:
    case K::PublishFactoryRules:
    case K::SaveFactoryCard:
    case K::SaveFactoryAttachment:
    case K::SaveFactoryProjectBoard:
    case K::ImportFactoryIssues:
    case K::MoveFactoryCard:
    case K::MoveFactoryCardToProject:
    case K::ApproveFactoryProposal:
    case K::RunFactoryStep:
    case K::HoldFactoryCard:
    case K::ReleaseFactoryCard:
    case K::GetFactoryCardJournal:
    case K::AddFactoryCardComment:
    case K::SetFactoryCheckResult:
    case K::EditFactoryChecklist:
    case K::FactoryItemAction:
    case K::AnswerFactoryDecision:
    case K::ListFactoryHoldouts:
    case K::SaveFactoryHoldout:
    case K::DeleteFactoryHoldout:
    case K::ApproveFactoryPlan:
    case K::SendCompanyMessage:
    case K::CompanyOwnerAction:
    case K::InspectPlugin:
    case K::GetPluginStatus:
    case K::SyncTimeConnector:
    case K::SearchTimeTasks:
    case K::ListTimeSyncLog:
    case K::ImportToggl:
    case K::GetUsageStats:
    case K::CollectUsage:
    case K::GetPluginLog:
    case K::RenderPluginView:
    case K::PluginViewAction:
    case K::RunPluginCommand:
      return true;
    default:
      return false;
  }
}

std::optional<RequestSerialKey> request_serial_key(const ClientMessage& request) {
  switch (request.kind) {
    case K::OpenAgent:
      return agent_key<client_message::OpenAgent>(request);
    case K::PreloadAgent:
      return agent_key<client_message::PreloadAgent>(request);
    case K::GetAgentAccount:
      return agent_key<client_message::GetAgentAccount>(request);
    case K::ListAgents:
    case K::ListAgentWorkspaces:
    case K::ListReadMarks:
    case K::ListScheduledSends:
    case K::ListProjects:
    case K::ListTasks:
    case K::ListReports:
    case K::ListAgentModels:
    case K::ListTeams:
    case K::ListClientArtifacts:
    case K::ListNotes:
    case K::FsReadBinary:
    case K::GetProjectRepos:
    case K::ListPlugins:
      return RequestSerialKey{request.name()};
    default:
      return std::nullopt;
  }
}

}  // namespace wendro
