#pragma once
// The two instruction files a notes vault carries at its root for the coding agents that work
// in it: "AGENTS.md" (how to assist with the notes) and "CLAUDE.md" (a pointer to it). A file
// that exists in any form (also a link) is left as the user made it; a missing one is written.

#include <string_view>

#include "daemon/notes/vault/files.hpp"

namespace wendro::notes {

extern const std::string_view kNotesAgentsText;
extern const std::string_view kNotesClaudeText;

// Writes the missing files; a failure is logged at WARN and never fails the caller.
void seed_notes_instruction_files(const VaultRoot& vault);

}  // namespace wendro::notes
