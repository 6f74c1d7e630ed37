#pragma once
// Reading and writing the coding tools' own configuration files on behalf of an account. Both
// stay inside a scope folder (the account's home, or the tool's folder), reached beneath a
// handle of it: a daemon running as root never follows a link the account planted out of it,
// and never blocks on a pipe put in a file's place.

#include <sys/types.h>

#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "protocol/agent_config/coding_tools.hpp"
#include "util/managed_scope/file_owner.hpp"

namespace wendro::daemon::agent_config_files {

// Whether the tool counts as installed for the target: its configuration folder is an existing
// folder. A target with a fixed folder takes every tool.
bool tool_installed(const AgentSetupTarget& target, const CodingToolRow& row);

// The whole file as UTF-8 text; none when it does not exist. A failure is
// "cannot read <path>: <cause>", a refusal of the scope its own text. With an `owner` (reading
// for another account) a file of any other account is refused: its text would otherwise be
// written back into a file of the account (a hard link planted to a file it cannot read).
std::expected<std::optional<std::string>, std::string> read_optional_text(
    const std::filesystem::path& scope, const std::filesystem::path& path,
    const std::optional<scope::FileOwner>& owner = std::nullopt);

// One file of a coding tool that a set-up step merges its own entries into.
struct MergedFile {
  std::filesystem::path scope;  // reads and writes stay below it
  std::filesystem::path path;
  std::optional<scope::FileOwner> owner;  // as for read_optional_text, and given what is written
  std::optional<mode_t> mode;             // none: an existing file keeps its mode
};
// What the step makes of the file's current text (none: it does not exist): the new text, none
// to leave the file as it is, or the error to report (nothing is written).
using MergeResult = std::expected<std::optional<std::string>, std::string>;
using MergeStep = std::function<MergeResult(const std::optional<std::string>& current)>;

inline constexpr int kMergeTries = 4;
// Reads the file, hands it to `merge` and writes the result only while the file still holds
// what was read; a file changed in between is read and merged again, so that an edit its user
// made meanwhile is kept. After kMergeTries reads that each went stale: "<path> kept changing
// while Wendro merged its settings into it; it was left as it is". True when the file was
// written. `merge` may be called more than once: what it notes for its caller is from its last call.
std::expected<bool, std::string> merge_into_config_file(const MergedFile& file, const MergeStep& merge);

namespace testing {
// Called with the path once a tool file was read and before the write that depends on it (each
// try of merge_into_config_file, each write of the memory mirror): lets a test edit the file in
// between. Empty: nothing is called.
void set_between_read_and_write_hook(std::function<void(const std::filesystem::path&)> hook);
// Calls the hook set, if any.
void between_read_and_write(const std::filesystem::path& path);
}  // namespace testing

}  // namespace wendro::daemon::agent_config_files
