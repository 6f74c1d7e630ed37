/*
 * Checks that a past conversation can be continued from a given folder and ties it to an agent.
 * The two resolve functions return the folder to run in: for Codex the given folder, once the
 * app-server confirms that the thread ran there, and for Claude possibly a project subfolder found
 * through the session files. attach_resumed_conversation then stores the id for the agent and
 * marks its transcript. All three first pass the id through resume_conversation_id, so they work
 * with the same trimmed form.
 */
#include "daemon/agent/conversation/resume.hpp"

#include "daemon/agent/programs/cli_home.hpp"
#include "daemon/agent/conversation/claude_project_files.hpp"
#include "daemon/agent/conversation/resumable.hpp"
#include "daemon/agent/transcript_writer.hpp"
#include "daemon/agent/turns/lines.hpp"
#include "daemon/db/agents/updates.hpp"
#include "daemon/db/agents/agents.hpp"
#include "daemon/session/agent_program/codex/app_server.hpp"
#include "util/json/writer.hpp"
#include "util/text/ascii.hpp"
#include "daemon/db/engine/time_text.hpp"

namespace wendro::daemon::agent {

// The id later becomes part of a session file name and of a Codex query, so text that
// is_plain_token refuses stops here.
Result<std::string> resume_conversation_id(std::string_view text) {
  auto id = text::trim_space(text);
  if (!is_plain_token(id)) return failf("{} is not a session id", id);
  return std::string(id);
}

Result<void> match_codex_thread_folder(const std::string& thread_id, const std::string& thread_cwd, const std::filesystem::path& folder) {
  // Compares path text without touching the disk, ignoring ASCII case: "/work/./App" matches
  // "/work/app". Symbolic links are not resolved, so the caller passes a canonical folder.
  if (text::iequals_ascii(std::filesystem::path(thread_cwd).lexically_normal().string(), folder.lexically_normal().string())) return {};
  return failf("Codex thread {} ran in {}, not in {}", thread_id, thread_cwd, folder.string());
}

Result<std::filesystem::path> resolve_codex_resume_folder(const AgentServices& services, const std::filesystem::path& folder,
                                                          std::string_view conversation, const std::optional<std::string>& run_as_user) {
  auto id = resume_conversation_id(conversation);
  if (!id) return std::unexpected(std::move(id.error()));
  std::error_code ec;
  // Accepts a path whose last parts do not exist. If it still fails, the folder is used as given.
  auto canonical = std::filesystem::weakly_canonical(folder, ec);
  if (ec) canonical = folder;
  const std::string program = services.program ? services.program(AgentProvider::Codex) : std::string("codex");
  auto threads = session::list_codex_threads_with_timeout(program, canonical.string(), run_as_user,
                                                          {.kind = session::CodexThreadQuery::Kind::one, .value = *id});
  if (!threads) return std::unexpected(std::move(threads.error()));
  // No thread, a record that is not an object and a missing cwd all end in the same "no thread"
  // error.
  const json::Value* cwd = threads->empty() || !threads->front().is_object() ? nullptr : threads->front().find("cwd");
  if (!cwd || !cwd->is_string()) return failf("Codex has no thread {}", *id);
  if (auto matched = match_codex_thread_folder(*id, cwd->as_string(), canonical); !matched) return std::unexpected(std::move(matched.error()));
  // The caller gets its own spelling of the folder back; the canonical form served only for the
  // query and the comparison.
  return folder;
}

Result<std::filesystem::path> resolve_claude_resume_folder(const platform::OsUsers& users, const std::filesystem::path& folder, bool project,
                                                           std::string_view conversation, const std::optional<std::string>& run_as_user) {
  auto id = resume_conversation_id(conversation);
  if (!id) return std::unexpected(std::move(id.error()));
  auto home = agent_cli_home(users, run_as_user);
  if (!home) return std::unexpected(std::move(home.error()));
  if (!*home) return failf("no Claude Code session {} was run in {}", *id, folder.string());
  std::error_code ec;
  // A project needs the canonical path because the folder found is compared with it below.
  // Otherwise ec stays clear and the check that follows passes.
  auto base = project ? std::filesystem::canonical(folder, ec) : folder;
  if (ec) return failf("the project folder {} no longer exists on this node", folder.string());
  auto located = locate_claude_session_folder((*home)->string(), base.string(), *id, project);
  if (!located) return std::unexpected(std::move(located.error()));
  switch (located->kind) {
    case SessionLocationKind::NotFound: return failf("no Claude Code session {} was run in {}", *id, folder.string());
    case SessionLocationKind::InFolder: return folder;
    case SessionLocationKind::InSubfolder: break;
  }
  // The subfolder comes from text recorded in the session file. Resolving it on disk shows whether
  // it still exists and where its links lead, so the check below sees the real place and can
  // refuse one outside the project.
  auto ran_in = std::filesystem::canonical(base / located->subfolder, ec);
  if (ec) return std::unexpected(Error(ec.message()).context("the folder this session ran in is gone"));
  if (!relative_below(base.string(), ran_in.string())) return failf("the session ran in {}, which is outside the project", ran_in.string());
  return ran_in;
}

Result<void> attach_resumed_conversation(const AgentServices& services, const Uuid& agent_id, AgentProvider provider,
                                         std::string_view conversation) {
  auto id = resume_conversation_id(conversation);
  if (!id) return std::unexpected(std::move(id.error()));
  // Other providers are refused before the database is read.
  if (provider != AgentProvider::Claude && provider != AgentProvider::Codex)
    return fail("only Claude Code sessions and Codex threads can be resumed into an agent");
  auto held = db::load_agent_conversation_ids(*services.db);
  if (!held) return std::unexpected(std::move(held.error()));
  // One conversation belongs to at most one agent, so an id that is already held is refused before
  // anything is written.
  if (held->count(*id)) return fail("another agent already continues this session");
  if (auto r = db::set_agent_conversation_id(*services.db, agent_id.to_string(), *id, db::utc_now()); !r)
    return std::unexpected(std::move(r.error()));
  // {"at":0,"conversation_id":…,"type":"wendro_tui"}: the marker of turns made outside the agent.
  auto line = json::to_canonical(json::Object{{"at", std::uint64_t{0}}, {"conversation_id", *id}, {"type", "wendro_tui"}});
  if (auto r = append_transcript_line(services, agent_id, std::move(line)); !r) return std::unexpected(std::move(r.error()));
  return {};
}

}  // namespace wendro::daemon::agent
