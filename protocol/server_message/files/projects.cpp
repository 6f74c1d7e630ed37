#include "protocol/server_message/files/projects.hpp"

#include "protocol/message_set/declare_payload.hpp"

namespace wendro::server_message {

REC_SERVER_PAYLOAD(DirectoryListing, F(path).req(), F(parent).opt_or_none(), F(entries).req())
REC_SERVER_PAYLOAD(DirectoryCreated, F(path).req())
REC_SERVER_PAYLOAD(ProjectCreated, F(project).req())
REC_SERVER_PAYLOAD(ProjectList, F(projects).req())
REC_SERVER_PAYLOAD(ProjectUpdated, F(project).req())
REC_SERVER_PAYLOAD(ProjectDeleted, F(project_id).req())
REC_SERVER_PAYLOAD(ProjectImportCandidates, F(node_id).req(), F(candidates).req())
REC_SERVER_PAYLOAD(ProjectsImported, F(node_id).req(), F(created).req(), F(skipped).req())
REC_SERVER_PAYLOAD(ProjectImportError, F(node_id).req(), F(message).req())
REC_SERVER_PAYLOAD(ProjectCloned, F(request_id).req(), F(node_id).req(), F(project).req())
REC_SERVER_PAYLOAD(ProjectCloneError, F(request_id).req(), F(node_id).req(), F(message).req())
REC_SERVER_PAYLOAD(WorkspaceProjectCreated, F(request_id).req(), F(project).req())
REC_SERVER_PAYLOAD(WorkspaceProjectError, F(request_id).req(), F(message).req())

}  // namespace wendro::server_message
