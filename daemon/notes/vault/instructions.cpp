/*
 * Writes two fixed Markdown texts into a vault's root, each only where its name is still free. One
 * stat through the confined handle decides per file: an entry found means skip, ENOENT means
 * write, and any other error is logged and skipped. The files are handled one after the other and
 * independently, so trouble with the first does not keep the second from being written.
 */
#include "daemon/notes/vault/instructions.hpp"

#include <cerrno>

#include "daemon/notes/log.hpp"
#include "util/managed_scope/managed_scope.hpp"

namespace wendro::notes {

// Written out verbatim, so an edit here reaches only vaults that have no AGENTS.md yet; copies
// already on disk stay as they are.
const std::string_view kNotesAgentsText =
    "# Notes vault assistant\n"
    "\n"
    "You are the assistant for this Markdown notes vault. The working directory is the\n"
    "vault root; every file here is one of the user's notes. Help them read, organize,\n"
    "co-write, and process TODOs across these notes. Make minimal, targeted edits and\n"
    "keep the user's voice.\n"
    "\n"
    "## File context markers\n"
    "\n"
    "A message line of the form `File: <relative/path>` is an automatic context marker\n"
    "injected by the app, not a user instruction. Do not treat it as a request and do\n"
    "not echo or comment on it. Use it only to know which note the user is currently\n"
    "viewing, and read that file before acting on the message it accompanies.\n"
    "\n"
    "The app may also append a `Linked notes:` list of vault-relative paths. Read those\n"
    "files as context for the request. When asked to update one, edit the real vault\n"
    "file instead of reproducing its contents only in agent.\n"
    "\n"
    "## Co-editing\n"
    "\n"
    "The user edits notes in the app at the same time as you. Always re-read a note\n"
    "immediately before editing it; never rely on contents you read earlier in the\n"
    "conversation. Preserve the user's most recent wording and apply only the change\n"
    "they asked for. If the file changed since you last saw it, adopt their edits\n"
    "rather than reverting to the version you remembered.\n";

// The name after the @ must match the one in the seeding table below.
const std::string_view kNotesClaudeText =
    "# Notes vault\n"
    "\n"
    "See @AGENTS.md for how to assist with this notes vault.\n";

void seed_notes_instruction_files(const VaultRoot& vault) {
  const std::pair<std::string_view, std::string_view> files[] = {{"AGENTS.md", kNotesAgentsText},
                                                                 {"CLAUDE.md", kNotesClaudeText}};
  for (const auto& [name, text] : files) {
    // The full path serves the log lines only; the file itself is reached by name through the
    // handle.
    const std::string file = (vault.root / name).string();
    // The last component is not followed, so a link whose target is gone is not taken for a
    // missing file.
    auto seen = vault.dir.stat(name, platform::Links::no_last);
    if (seen) continue;
    // Only ENOENT shows the name to be free. After another error, such as EACCES, the user's own
    // file may be there, and writing could replace it.
    if (seen.error().code != ENOENT) {
      notes_log().warn("cannot check notes instruction file", {log::kv("file", file), log::kv("error", seen.error().message())});
      continue;
    }
    if (auto written = scope::atomic_write_in_dir(vault.dir, name, text); !written)
      notes_log().warn("failed to seed notes instruction file", {log::kv("file", file), log::kv("error", written.error().text)});
  }
}

}  // namespace wendro::notes
