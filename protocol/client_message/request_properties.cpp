// The per-kind request tables. Kinds outside a table's list get its "other" answer, so these
// switches end in a default; the payload type of each listed kind has the kind's own name.

#include "protocol/client_message/request_properties.hpp"

#include <utility>

#include "protocol/client_message/files.hpp"
#include "protocol/client_message/forges.hpp"
#include "protocol/client_message/sessions.hpp"
#include "protocol/client_message/ssh_agents.hpp"
#include "protocol/server_message/forges.hpp"

namespace wendro {
namespace {

using K = ClientMessageKind;

// A listed kind carries a selector even when its payload is missing (a request built without
// one): it then names no node, so it is served here.
template <class P>
NodeSelector<std::string> take_node_id(ClientMessage& request) {
  P* p = request.payload.get<P>();
  return NodeSelector<std::string>::of(p ? std::exchange(p->node_id, std::nullopt) : std::nullopt);
}

template <class P>
NodeSelector<Uuid> read_node_id(const ClientMessage& request) {
  const P* p = request.get<P>();
  return NodeSelector<Uuid>::of(p ? p->node_id : std::nullopt);
}

}  // namespace

bool is_member_file_request(ClientMessageKind kind) {
  switch (kind) {
    case K::ListProjectFiles:
    case K::ReadProjectFile:
    case K::ReadProjectFileBinary:
    case K::ReadProjectFileChunk:
    case K::WriteProjectFile:
    case K::CreateProjectFile:
    case K::CreateProjectDirectory:
    case K::MoveProjectEntry:
    case K::CopyProjectEntry:
    case K::DeleteProjectEntry:
    case K::UploadProjectFileChunk:
    case K::FsList:
    case K::FsTree:
    case K::FsReadText:
    case K::FsReadBinary:
    case K::FsReadChunk:
    case K::FsPrepareArchive:
    case K::PrepareProjectArchive:
    case K::ReadArchiveChunk:
    case K::FsWriteText:
    case K::FsCreateFile:
    case K::FsCreateDir:
    case K::FsMove:
    case K::FsCopy:
    case K::FsDelete:
    case K::FsUploadChunk:
      return true;
    default:
      return false;
  }
}

#define WENDRO_TAKE(Name) \
  case K::Name:           \
    return take_node_id<client_message::Name>(request);

NodeSelector<std::string> take_notes_node_id(ClientMessage& request) {
  switch (request.kind) {
    WENDRO_TAKE(ListVaults)
    WENDRO_TAKE(CreateVault)
    WENDRO_TAKE(DeleteVault)
    WENDRO_TAKE(ListNotes)
    WENDRO_TAKE(ReadNote)
    WENDRO_TAKE(ReadNoteBinary)
    WENDRO_TAKE(WriteNote)
    WENDRO_TAKE(CreateNote)
    WENDRO_TAKE(ReadNoteChunk)
    WENDRO_TAKE(UploadNote)
    WENDRO_TAKE(DeleteNote)
    WENDRO_TAKE(RenameNote)
    WENDRO_TAKE(CopyNote)
    WENDRO_TAKE(CreateFolder)
    WENDRO_TAKE(SetFolderColor)
    WENDRO_TAKE(SearchNotes)
    WENDRO_TAKE(GetNotesSettings)
    WENDRO_TAKE(SetNotesSettings)
    WENDRO_TAKE(SyncNotes)
    WENDRO_TAKE(TestNotesS3)
    default:
      return NodeSelector<std::string>::none();
  }
}

NodeSelector<std::string> take_report_node_id(ClientMessage& request) {
  switch (request.kind) {
    WENDRO_TAKE(ContinueReportInAgent)
    WENDRO_TAKE(ReplyToReportInSession)
    WENDRO_TAKE(UpdateReport)
    WENDRO_TAKE(AddReportAttachment)
    WENDRO_TAKE(ReadReportAttachmentChunk)
    WENDRO_TAKE(SetReportState)
    WENDRO_TAKE(DeleteReport)
    default:
      return NodeSelector<std::string>::none();
  }
}

#undef WENDRO_TAKE

#define WENDRO_READ(Name) \
  case K::Name:           \
    return read_node_id<client_message::Name>(request);

NodeSelector<Uuid> agent_config_node_id(const ClientMessage& request) {
  switch (request.kind) {
    WENDRO_READ(DiscoverAgentDocs)
    WENDRO_READ(GetAgentDocStatus)
    WENDRO_READ(PreviewAgentDoc)
    WENDRO_READ(ApplyAgentDoc)
    WENDRO_READ(DiscoverAgentAssets)
    WENDRO_READ(GetAgentAssetStatus)
    WENDRO_READ(PreviewAgentAsset)
    WENDRO_READ(ApplyAgentAssets)
    WENDRO_READ(ListAgentUsers)
    WENDRO_READ(PruneAgentFiles)
    default:
      return NodeSelector<Uuid>::none();
  }
}

#undef WENDRO_READ

bool is_plugin_run_request(const ClientMessage& request) {
  switch (request.kind) {
    case K::InspectPlugin:
    case K::GetPluginStatus:
    case K::GetPluginLog:
    case K::RenderPluginView:
    case K::PluginViewAction:
    case K::RunPluginCommand:
      return true;
    default:
      return false;
  }
}

ServerMessage gitlab_error_reply(const ClientMessage& request, std::string message) {
  namespace cm = client_message;
  std::optional<Uuid> account;
  switch (request.kind) {
    case K::SaveGitlabAccount:
      if (const auto* p = request.get<cm::SaveGitlabAccount>()) account = p->account.id;
      break;
    case K::DeleteGitlabAccount:
      if (const auto* p = request.get<cm::DeleteGitlabAccount>()) account = p->id;
      break;
    case K::SetGitlabToken:
      if (const auto* p = request.get<cm::SetGitlabToken>()) account = p->account_id;
      break;
    case K::GetGitlabSnapshot:
      if (const auto* p = request.get<cm::GetGitlabSnapshot>()) account = p->account_id;
      break;
    case K::RefreshGitlab:
      if (const auto* p = request.get<cm::RefreshGitlab>()) account = p->account_id;
      break;
    default:
      break;
  }
  return ServerMessage::make(server_message::GitlabError{.account_id = account, .message = std::move(message)});
}

}  // namespace wendro
