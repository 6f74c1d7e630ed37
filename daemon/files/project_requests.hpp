#pragma once
// The project file requests: list, read (text, binary, a window), write with an optional base
// digest, create a file or a folder, move, copy, delete and upload in windows, every path
// relative to the project's folder and confined to it. Each is a blocking call that answers
// exactly one reply; the handler table runs them on the blocking pool.

#include "daemon/files/files_services.hpp"
#include "protocol/client_message/files.hpp"
#include "protocol/server_message/server_message.hpp"

namespace wendro::daemon::files {

ServerMessage list_project_files(const FilesServices& services, const client_message::ListProjectFiles& request);
ServerMessage read_project_file(const FilesServices& services, const client_message::ReadProjectFile& request);
ServerMessage read_project_file_binary(const FilesServices& services, const client_message::ReadProjectFileBinary& request);
ServerMessage read_project_file_chunk(const FilesServices& services, const client_message::ReadProjectFileChunk& request);
ServerMessage write_project_file(const FilesServices& services, const client_message::WriteProjectFile& request);
ServerMessage create_project_file(const FilesServices& services, const client_message::CreateProjectFile& request);
ServerMessage create_project_directory(const FilesServices& services, const client_message::CreateProjectDirectory& request);
ServerMessage move_project_entry(const FilesServices& services, const client_message::MoveProjectEntry& request);
ServerMessage copy_project_entry(const FilesServices& services, const client_message::CopyProjectEntry& request);
ServerMessage delete_project_entry(const FilesServices& services, const client_message::DeleteProjectEntry& request);
ServerMessage upload_project_file_chunk(const FilesServices& services, const client_message::UploadProjectFileChunk& request);

}  // namespace wendro::daemon::files
