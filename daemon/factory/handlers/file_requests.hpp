#pragma once
// The Files tab's files that the daemon keeps itself: the factory settings and a project's two
// rule overlays, read with their revision (the SHA-256 of the text), and saved by turning the
// save into the settings' or the project's own save once the revision still matches. A
// project's repository files (folder or forge) are listed, read and saved through its mirror;
// the folder team's files are kept in the node's store (company/folder_team).

#include <optional>

#include <boost/asio/awaitable.hpp>

#include "daemon/factory/engine/engine.hpp"
#include "daemon/factory/stages/folder_run.hpp"
#include "protocol/client_message/client_message.hpp"
#include "protocol/client_message/factory/factory_company.hpp"
#include "protocol/server_message/server_message.hpp"

namespace wendro::factory {

// A folder project this node runs, with its folder and target branch and its mirror, brought up
// to date from the folder as the project's account: the folder is read with that account's
// rights, never the daemon's own (or the superuser's).
struct MirroredProject {
  FactoryProject project;
  FolderTarget target;
  std::filesystem::path mirror;
};
boost::asio::awaitable<Result<MirroredProject>> mirrored_project(const FactoryEngine& engine, Uuid project_id);

// The text's revision: 64 lower-case hexadecimal digits; none for no text.
std::optional<std::string> text_revision(const std::optional<std::string>& text);

// None: the save goes on as it is; else the request it becomes, or the refusal.
Result<std::optional<ClientMessage>> rewrite_file_save(const FactoryEngine& engine, const client_message::SaveFactoryFile& request);

Result<ServerMessage> read_factory_file_request(const FactoryEngine& engine, const client_message::ReadFactoryFile& request);

// The folder team's tab: the factory settings, then the team's roster and role prompts. None
// for a listing of another scope.
std::optional<Result<ServerMessage>> list_folder_team_files_request(const FactoryEngine& engine,
                                                                    const client_message::ListFactoryFiles& request);
// A save of a folder team file; none for a save of another file.
std::optional<Result<std::string>> save_folder_team_file_request(const FactoryEngine& engine,
                                                                 const client_message::SaveFactoryFile& request);

// Whether the request reads a repository file of a project this node runs, which
// `read_repo_file_request` reads from the project's mirror (brought up to date first: from the
// folder as the project's account, or from the forge): a folder project's target branch, a
// forge repository's default branch. Its revision is the file's blob id.
bool reads_through_mirror(const FactoryEngine& engine, const client_message::ReadFactoryFile& request);
boost::asio::awaitable<Result<ServerMessage>> read_repo_file_request(const FactoryEngine& engine, client_message::ReadFactoryFile request);

// The same for a project's Files tab: its two overlays, then the repository's rules, risk rules
// and agent instructions (always listed) and its other files the tab shows, by path.
bool lists_through_mirror(const FactoryEngine& engine, const client_message::ListFactoryFiles& request);
boost::asio::awaitable<Result<ServerMessage>> list_repo_files_request(const FactoryEngine& engine, client_message::ListFactoryFiles request);

// A save of a project's repository file: refused when the branch's file is not the one the
// client read, else committed on a fresh branch (`files_branch_name`) in the clone
// "files-{project id}" and delivered (commit_wizard_files): a forge project's pull request, a
// folder project's branch in its folder. Holds the project's in-flight mark throughout.
bool saves_through_mirror(const FactoryEngine& engine, const client_message::SaveFactoryFile& request);
// "factory/files-{first 8 of the project id}-{%Y%m%d%H%M%S in UTC}".
std::string files_branch_name(const Uuid& project_id, Timestamp at);
boost::asio::awaitable<Result<std::string>> save_repo_file_request(const FactoryEngine& engine, client_message::SaveFactoryFile request);

}  // namespace wendro::factory
