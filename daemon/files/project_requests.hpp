#pragma once
// The project file requests: list, read (text, binary, a window), write with an optional base
// digest, create a file or a folder, move, copy, delete and upload in windows, every path
// relative to the project's folder and confined to it. Each is a blocking call that answers
// exactly one reply; the handler table runs them on the blocking pool.

#include "daemon/files/files_services.hpp"
#include "protocol/client_message/files/files.hpp"
#include "protocol/server_message/server_message.hpp"

namespace wendro::daemon::files {

ServerMessage handle_list_project_files(const FilesServices& services, const client_message::ListProjectFiles& request);
ServerMessage handle_read_project_file(const FilesServices& services, const client_message::ReadProjectFile& request);
ServerMessage handle_read_project_file_binary(const FilesServices& services, const client_message::ReadProjectFileBinary& request);
ServerMessage handle_read_project_file_chunk(const FilesServices& services, const client_message::ReadProjectFileChunk& request);
ServerMessage handle_write_project_file(const FilesServices& services, const client_message::WriteProjectFile& request);
ServerMessage handle_create_project_file(const FilesServices& services, const client_message::CreateProjectFile& request);
ServerMessage handle_create_project_directory(const FilesServices& services, const client_message::CreateProjectDirectory& request);
ServerMessage handle_move_project_entry(const FilesServices& services, const client_message::MoveProjectEntry& request);
ServerMessage handle_copy_project_entry(const FilesServices& services, const client_message::CopyProjectEntry& request);
ServerMessage handle_delete_project_entry(const FilesServices& services, const client_message::DeleteProjectEntry& request);
ServerMessage handle_upload_project_file_chunk(const FilesServices& services, const client_message::UploadProjectFileChunk& request);

}  // namespace wendro::daemon::files
