#pragma once
// `wendro lessons`: the shell side of the lessons review. It lists a repository's approved
// lessons and the proposals that wait, approves or drops one, and proposes one; every request
// opens its own connection, as the agents' lessons tools do, and the output is plain text.

#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "client/cli/matches.hpp"
#include "client/cli/root_options.hpp"
#include "client/console.hpp"
#include "client/mcp/tool_roundtrip.hpp"
#include "protocol/knowledge/knowledge_entry.hpp"
#include "util/uuid.hpp"

namespace wendro::client::mcp {

struct LessonsCommand {
  struct List { std::optional<std::string> repo; };
  struct Pending {};
  struct Approve { Uuid id; bool global = false; };
  struct Drop { Uuid id; };
  struct Propose { std::string title, body; std::optional<std::string> repo; };
  std::variant<List, Pending, Approve, Drop, Propose> v;
};

Result<LessonsCommand> read_lessons_command(const cli::Matches& command);

// "- <rule> (<repository> or everywhere): <body>" per lesson, or the sentence for none.
std::string lesson_list_text(const std::vector<KnowledgeEntry>& lessons);
// The proposals that wait for review, three lines each, or the sentence for none.
std::string pending_lessons_text(const std::vector<KnowledgeEntry>& entries);

bool is_lessons_command(const cli::Matches& command);
Task<Result<void>> run_lessons_command(const ToolConnectSettings& settings, LessonsCommand command, const Console& console);
Task<int> run_lessons_command_line(const RootOptions& root, const cli::Matches& command, const Console& console);

}  // namespace wendro::client::mcp
