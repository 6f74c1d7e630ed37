#pragma once
// Files and folders pasted into an agent's message: grouped and limited, copied from the staged
// uploads into the agent's files folder inside its workspace, and listed in a note the agent
// reads with the message. Every folder and file is made through handles of the workspace,
// one component at a time without following a link, and created new (a taken name gets "-2",
// "-3", ...), so a pasted name can never climb out of the folder nor replace a file.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "protocol/agent/parts.hpp"
#include "util/error.hpp"
#include "util/uuid.hpp"

namespace wendro::daemon::agent {

inline constexpr std::size_t kMaxPastedUploads = 2000;
inline constexpr std::size_t kMaxPastedItems = 16;
inline constexpr std::size_t kMaxPastedDepth = 32;
inline constexpr std::string_view kPastedGitignore =
    "# Files pasted into Wendro agents. Not part of the repository.\n*\n";

// One pasted file as the message names it: the name it was pasted under ("/" inside a dropped
// folder) and its staged file.
struct PastedUpload {
  std::string name;
  std::filesystem::path staged;
  std::uint64_t size = 0;
};

// A single file, or a dropped folder with its files (upload index, path parts below it).
struct PastedItem {
  bool folder = false;
  std::string name;
  std::size_t upload = 0;                                             // a single file
  std::vector<std::pair<std::size_t, std::vector<std::string>>> files;  // a folder
};

struct StoredPastedItem {
  std::string name;           // as finally chosen
  std::string path;           // relative to the workspace, "/" separated
  std::string absolute_path;
  std::uint64_t size = 0;     // a folder: the sum of its files
  bool folder = false;
  std::uint32_t file_count = 0;
};

// Every character but ASCII letters, digits, "-", "." and "_" becomes "_"; "." and "_" go from
// both ends; nothing left is "attachment".
std::string safe_file_name(std::string_view text);

// "attachments/chats/<id>", or ".wendro/chat-files/<id>" in a project folder.
std::string agent_files_dir(AgentWorkspaceKind kind, const Uuid& agent_id);

// The limits of one message over the names alone, before any upload is resolved: at most 2000
// files, 16 items, 32 folders deep.
Result<void> check_pasted_names(const std::vector<std::string>& names);

// Groups the uploads into items in order; empty, "." and ".." parts are dropped.
Result<std::vector<PastedItem>> group_uploads(const std::vector<PastedUpload>& uploads);

// Copies every upload into the agent's files folder, all or none. Blocking.
Result<std::vector<StoredPastedItem>> store_pasted_files(const std::filesystem::path& workspace, AgentWorkspaceKind kind,
                                                         const Uuid& agent_id, const std::vector<PastedUpload>& uploads);

// The note about the stored items put after the message text (nothing without items).
void append_attachments_note(std::string& text, const std::vector<StoredPastedItem>& items);

}  // namespace wendro::daemon::agent
