#pragma once
// The node file requests: absolute paths of this node with no confining root (they are served
// to admin connections only). Links are followed where a path is read, never inside a copied or
// removed folder, and an upload's part file is never reopened through a link. Each is a blocking
// call that answers exactly one reply carrying this node's label.

#include <filesystem>
#include <string>
#include <string_view>

#include "daemon/files/file_window.hpp"
#include "daemon/files/files_services.hpp"
#include "protocol/client_message/files/files.hpp"
#include "protocol/server_message/server_message.hpp"

namespace wendro::daemon::files {

inline constexpr std::size_t kMaxListEntries = 5000;
inline constexpr std::size_t kMaxTreeFiles = 4000;
inline constexpr int kMaxTreeDepth = 13;

// "path is required" for a blank path, "path must be absolute"; the path itself is kept untrimmed.
Answer<std::filesystem::path> parse_absolute_path(std::string_view path);
// The path as reply text: '\' written as '/'.
std::string path_display_text(const std::filesystem::path& path);

ServerMessage fs_list(const FilesServices& services, const client_message::FsList& request);
ServerMessage fs_tree(const FilesServices& services, const client_message::FsTree& request);
ServerMessage fs_read_text(const FilesServices& services, const client_message::FsReadText& request);
ServerMessage fs_read_binary(const FilesServices& services, const client_message::FsReadBinary& request);
ServerMessage handle_fs_read_chunk(const FilesServices& services, const client_message::FsReadChunk& request);
ServerMessage fs_write_text(const FilesServices& services, const client_message::FsWriteText& request);
ServerMessage fs_create_file(const FilesServices& services, const client_message::FsCreateFile& request);
ServerMessage fs_create_dir(const FilesServices& services, const client_message::FsCreateDir& request);
ServerMessage fs_move(const FilesServices& services, const client_message::FsMove& request);
ServerMessage fs_copy(const FilesServices& services, const client_message::FsCopy& request);
ServerMessage fs_delete(const FilesServices& services, const client_message::FsDelete& request);
ServerMessage handle_fs_upload_chunk(const FilesServices& services, const client_message::FsUploadChunk& request);

}  // namespace wendro::daemon::files
