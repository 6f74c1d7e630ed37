/*
 * Checks values against fixed limits and compares workspace entries, without touching the file
 * system or keeping state. The checks only report; acting on a refusal is left to the caller.
 */
#include "protocol/agent/input_rules.hpp"

#include <fmt/format.h>

namespace wendro {

namespace {

constexpr std::size_t kMaxReadMarks = 5000;
constexpr std::size_t kMaxReadMarkKey = 512;
constexpr std::size_t kMaxReadMarkFingerprint = 2048;

}  // namespace

bool is_valid_relative_asset_path(std::string_view path) {
  if (path.empty() || path.front() == '/') return false;
  // Refusing these keeps out Windows separators and drive prefixes such as "C:".
  if (path.find_first_of("\\:") != std::string_view::npos) return false;
  for (;;) {
    auto slash = path.find('/');
    std::string_view piece = path.substr(0, slash);
    // Catches "a//b" and "a/../b", and also "a/": after its slash is removed the remaining piece
    // is empty.
    if (piece.empty() || piece == "." || piece == "..") return false;
    if (slash == std::string_view::npos) return true;
    path.remove_prefix(slash + 1);
  }
}

std::optional<std::string> check_read_mark_updates(const std::vector<ReadMarkUpdate>& updates) {
  // Tested before the loop, so an oversized list is refused without walking it; 5000 passes, 5001
  // does not.
  if (updates.size() > kMaxReadMarks)
    return fmt::format("too many read marks in one request ({} > {})", updates.size(), kMaxReadMarks);
  for (const auto& u : updates) {
    if (u.key.empty() || u.key.size() > kMaxReadMarkKey)
      return fmt::format("read mark key must be 1 to {} bytes", kMaxReadMarkKey);
    // A missing or empty fingerprint passes; only the length is limited.
    if (u.fingerprint && u.fingerprint->size() > kMaxReadMarkFingerprint)
      return fmt::format("read mark fingerprint must be at most {} bytes", kMaxReadMarkFingerprint);
  }
  return std::nullopt;
}

bool workspace_entry_changed(const std::map<std::string, AgentWorkspaceEntry>& previous,
                             const AgentWorkspaceEntry& entry) {
  // Looks up this one path only, so an entry that has vanished from the workspace is not noticed
  // here.
  auto it = previous.find(entry.path);
  if (it == previous.end()) return true;
  const AgentWorkspaceEntry& before = it->second;
  return before.is_dir != entry.is_dir || before.size != entry.size || before.executable != entry.executable ||
         before.path != entry.path || before.hash != entry.hash;
}

}  // namespace wendro
