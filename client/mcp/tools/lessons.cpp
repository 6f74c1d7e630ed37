/*
 * Lets an agent read the lessons kept for its repository and propose a new one. `run_lessons_tool`
 * picks the body by name, and each body makes one `tool_request` with a test that takes either its
 * own reply kind or a refusal. Lessons come back as a list, while a proposal is only acknowledged,
 * since the user has yet to review it.
 */
#include "client/mcp/tools/lessons.hpp"

#include <cstdlib>
#include <filesystem>

#include <fmt/format.h>

#include "client/mcp/tool_args.hpp"
#include "protocol/client_message/agents/ssh_agents.hpp"
#include "protocol/server_message/agents/knowledge.hpp"

namespace wendro::client::mcp {

namespace cm = client_message;
namespace sm = server_message;

namespace {

// A variable set to nothing counts as unset. The text belongs to the environment, so it must not
// be freed, and a caller should copy it.
const char* non_empty_env(const char* name) {
  const char* value = std::getenv(name);
  return value && *value ? value : nullptr;
}

// The refusal has to be named here, because `tool_request` by itself ends the wait only for an
// `error`. Left out, a `knowledge_error` would be dropped and the call would wait until the limit.
DaemonConnection::Accepts lessons_reply() {
  return [](const ServerMessage& m) { return m.get<sm::KnowledgeEntries>() || m.get<sm::KnowledgeError>(); };
}

DaemonConnection::Accepts proposal_reply() {
  return [](const ServerMessage& m) { return m.get<sm::KnowledgeSaved>() || m.get<sm::KnowledgeError>(); };
}

Task<Result<std::string>> lessons_tool(const json::Value& arguments, const ToolConnectSettings& settings) {
  ClientMessage request = ClientMessage::make(cm::GetLessons{read_repo_path_arg(arguments)});
  DaemonConnection::Accepts accepts = lessons_reply();
  auto reply = co_await tool_request(settings, std::move(request), std::move(accepts));
  if (!reply) co_return std::unexpected(std::move(reply.error()));
  if (const auto* refused = reply->get<sm::KnowledgeError>()) co_return fail(refused->message);
  // The pointer cannot be null here: the test takes two kinds, and a refusal has already returned.
  co_return repository_lessons_text(reply->get<sm::KnowledgeEntries>()->entries);
}

Task<Result<std::string>> propose_lesson_tool(const json::Value& arguments, const ToolConnectSettings& settings) {
  auto title = required_str_arg(arguments, "title");
  if (!title) co_return std::unexpected(std::move(title.error()));
  auto body = required_str_arg(arguments, "body");
  if (!body) co_return std::unexpected(std::move(body.error()));
  // The fields are filled by position, so two strings in the wrong order would still compile.
  ClientMessage request = ClientMessage::make(
      cm::ProposeLesson{std::move(*title), std::move(*body), read_repo_path_arg(arguments), lesson_source_label()});
  DaemonConnection::Accepts accepts = proposal_reply();
  auto reply = co_await tool_request(settings, std::move(request), std::move(accepts));
  if (!reply) co_return std::unexpected(std::move(reply.error()));
  if (const auto* refused = reply->get<sm::KnowledgeError>()) co_return fail(refused->message);
  co_return std::string("Proposed. The user will review it in Wendro before it applies.");
}

}  // namespace

std::string repository_lessons_text(const std::vector<KnowledgeEntry>& entries) {
  std::string out;
  for (const auto& e : entries) {
    // An entry with no repository is a global lesson, which the closing message says the agent
    // already has.
    if (!e.repo) continue;
    if (!out.empty()) out += '\n';
    out += fmt::format("- {} ({}): {}", e.name, *e.repo, e.body);
  }
  // Covers an empty list as well as one that holds only global entries.
  if (out.empty()) return "No lessons for this repository beyond the global ones already in your instructions.";
  return out;
}

// With HOSTNAME "box" and the working folder /work/app the label is "box - app"; in the root
// folder, which has no file name, it is just "box".
std::string lesson_source_label() {
  const char* host = non_empty_env("HOSTNAME");
  if (!host) host = non_empty_env("COMPUTERNAME");
  const std::string machine = host ? host : "agent";
  std::error_code ec;
  // With `ec` passed, a folder that cannot be read is reported through it rather than thrown, and
  // the label falls back to the machine alone.
  const auto folder = std::filesystem::current_path(ec).filename().string();
  if (ec || folder.empty()) return machine;
  return fmt::format("{} - {}", machine, folder);
}

bool is_lessons_tool(std::string_view name) { return name == "wendro_lessons" || name == "wendro_propose_lesson"; }

// Any name but "wendro_lessons" runs the proposal, so callers need to check `is_lessons_tool`
// first.
Task<Result<std::string>> run_lessons_tool(const std::string& name, const json::Value& arguments,
                                           const ToolConnectSettings& settings) {
  if (name == "wendro_lessons") co_return co_await lessons_tool(arguments, settings);
  co_return co_await propose_lesson_tool(arguments, settings);
}

}  // namespace wendro::client::mcp
