#pragma once
// Starting an agent from a conversation that exists outside it (`create_agent` with
// `resume_conversation`): a Codex thread is looked up through a short-lived app-server and must
// have run in the agent's folder (letter case aside); the conversation is then bound to the new
// agent and a "wendro_tui" marker line left in its transcript, so that its first start
// continues it. A Claude Code session is looked up among the session files of the folder.

#include <filesystem>
#include <optional>
#include <string>

#include "daemon/agent/services.hpp"
#include "protocol/agent/providers/provider.hpp"
#include "util/error.hpp"
#include "util/platform/os_users.hpp"

namespace wendro::daemon::agent {

// The trimmed id, or "{} is not a session id" (letters, digits, "-" and "_" only).
Result<std::string> resume_conversation_id(std::string_view text);
// "Codex thread {} ran in {}, not in {}" unless the thread's folder is the agent's, case aside.
Result<void> match_codex_thread_folder(const std::string& thread_id, const std::string& thread_cwd, const std::filesystem::path& folder);
// The folder the agent runs in (the requested one), after the thread lookup. Errors: the id's,
// "Codex has no thread {}", the folder mismatch, the listing's (start, "did not list its threads
// in time").
Result<std::filesystem::path> resolve_codex_resume_folder(const AgentServices& services, const std::filesystem::path& folder,
                                                          std::string_view conversation, const std::optional<std::string>& run_as_user);
// The folder the agent runs in: the requested one when the Claude Code session ran there, for a
// project agent the canonical folder below it where it ran. Errors: the id's, the home folder's,
// "no Claude Code session {} was run in {}", "the folder this session ran in is gone", "the
// session ran in {}, which is outside the project". Blocking.
Result<std::filesystem::path> resolve_claude_resume_folder(const platform::OsUsers& users, const std::filesystem::path& folder, bool project,
                                                           std::string_view conversation, const std::optional<std::string>& run_as_user);
// Binds the conversation to the stored agent. Errors: "only Claude Code sessions and Codex
// threads can be resumed into an agent", "another agent already continues this session", the store's.
Result<void> attach_resumed_conversation(const AgentServices& services, const Uuid& agent_id, AgentProvider provider,
                                         std::string_view conversation);

}  // namespace wendro::daemon::agent
