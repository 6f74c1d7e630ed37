/*
 * Turns a parsed `lessons` command line into a LessonsCommand and carries it out with requests to
 * the daemon. The command is read in full before the connection settings are resolved, so a bad
 * command line fails without a request. Requests go through knowledge_request with an acceptor for
 * the one reply type the caller then unpacks. Approving and dropping are a read, a change and a
 * save: the lesson is looked up in the fetched list, altered in memory and sent back whole. The
 * success text is printed after the daemon's answer has come.
 */
#include "client/mcp/lessons_commands.hpp"

#include <filesystem>

#include <fmt/format.h>

#include "client/arg_helpers.hpp"
#include "client/mcp/tool_command.hpp"
#include "client/mcp/tools/lessons.hpp"
#include "protocol/client_message/agents/ssh_agents.hpp"
#include "protocol/server_message/agents/knowledge.hpp"
#include "util/text/unicode.hpp"

namespace wendro::client::mcp {

namespace cm = client_message;
namespace sm = server_message;

namespace {

// Shared by approve and drop. A missing id and a text that is no id are both errors, so the caller
// holds a usable Uuid or stops.
Result<Uuid> read_id(const cli::Matches& c) {
  auto text = c.one("id");
  if (!text) return fail("the following required argument was not provided: id");
  return Uuid::parse(*text);
}

// The `--repo` value, else the current folder; none when that cannot be read.
std::optional<std::string> repo_path_or_here(const std::optional<std::string>& repo) {
  // A given value is passed on as typed; it is neither made absolute nor checked to exist.
  if (repo) return repo;
  std::error_code ec;
  auto here = std::filesystem::current_path(ec);
  if (ec) return std::nullopt;
  // A folder name may hold bytes that are not UTF-8, while the request carries the path as text.
  return text::lossy_utf8(here.string());
}

// The predicate holds for a message that carries a Reply. Callers dereference get<Reply>() after
// the await without a null check, so the type named here must be the type they read there.
template <class Reply>
DaemonConnection::Accepts accepts_reply() {
  return [](const ServerMessage& m) { return m.get<Reply>() != nullptr; };
}

// The request and its acceptor are owned here, never temporaries of an awaiting expression.
Task<Result<ServerMessage>> knowledge_request(const ToolConnectSettings& settings, ClientMessage request,
                                              DaemonConnection::Accepts accepts) {
  // The settings come in by reference, so the caller's object must live until this task is done.
  co_return co_await daemon_request(settings, std::move(request), std::move(accepts));
}

// Asks by kind alone, with no repository or status, so the callers pick out the entries they want,
// deleted ones included.
Task<Result<std::vector<KnowledgeEntry>>> fetch_lessons(const ToolConnectSettings& settings) {
  ClientMessage request = ClientMessage::make(cm::ListKnowledge{KnowledgeKind::Lesson});
  DaemonConnection::Accepts accepts = accepts_reply<sm::KnowledgeEntries>();
  auto reply = co_await knowledge_request(settings, std::move(request), std::move(accepts));
  if (!reply) co_return std::unexpected(std::move(reply.error()));
  co_return reply->get<sm::KnowledgeEntries>()->entries;
}

// Scans the whole lesson list for the id. An entry marked deleted counts as not found, so dropping
// the same lesson twice ends in the "no lesson" error.
Task<Result<KnowledgeEntry>> find_lesson(const ToolConnectSettings& settings, Uuid id) {
  auto lessons = co_await fetch_lessons(settings);
  if (!lessons) co_return std::unexpected(std::move(lessons.error()));
  // The loop variable is not const so that the match can be moved out of the list, which ends with
  // this call anyway.
  for (auto& entry : *lessons)
    if (entry.id == id && !entry.deleted) co_return std::move(entry);
  co_return fail("no lesson " + id.to_string());
}

// Sends the complete entry, not a difference, so the entry should come from find_lesson with just
// the intended fields changed. The result is the entry from the daemon's reply, and the callers
// print from that.
Task<Result<KnowledgeEntry>> save_lesson(const ToolConnectSettings& settings, const KnowledgeEntry& entry) {
  ClientMessage request = ClientMessage::make(cm::SaveKnowledge{entry});
  DaemonConnection::Accepts accepts = accepts_reply<sm::KnowledgeSaved>();
  auto reply = co_await knowledge_request(settings, std::move(request), std::move(accepts));
  if (!reply) co_return std::unexpected(std::move(reply.error()));
  co_return reply->get<sm::KnowledgeSaved>()->entry;
}

// Unlike fetch_lessons this sends GetLessons with a repository, yet the answer is the same
// KnowledgeEntries type.
Task<Result<void>> list(const ToolConnectSettings& settings, LessonsCommand::List command, const Console& console) {
  ClientMessage request = ClientMessage::make(cm::GetLessons{repo_path_or_here(command.repo)});
  DaemonConnection::Accepts accepts = accepts_reply<sm::KnowledgeEntries>();
  auto reply = co_await knowledge_request(settings, std::move(request), std::move(accepts));
  if (!reply) co_return std::unexpected(std::move(reply.error()));
  // lesson_list_text leaves off the last line break, so it is added here.
  console.print(lesson_list_text(reply->get<sm::KnowledgeEntries>()->entries) + "\n");
  co_return Result<void>{};
}

Task<Result<void>> pending(const ToolConnectSettings& settings, const Console& console) {
  auto lessons = co_await fetch_lessons(settings);
  if (!lessons) co_return std::unexpected(std::move(lessons.error()));
  // No line break is added, because each form of this text already ends with one.
  console.print(pending_lessons_text(*lessons));
  co_return Result<void>{};
}

// The lesson's present status is not looked at, so approving an approved lesson again is possible,
// for example to widen it with the global flag.
Task<Result<void>> approve(const ToolConnectSettings& settings, LessonsCommand::Approve command, const Console& console) {
  auto lesson = co_await find_lesson(settings, command.id);
  if (!lesson) co_return std::unexpected(std::move(lesson.error()));
  lesson->status = KnowledgeStatus::Approved;
  // An entry without a repository applies to every repository; without the flag it keeps the one
  // it was proposed with.
  if (command.global) lesson->repo.reset();
  auto saved = co_await save_lesson(settings, *lesson);
  if (!saved) co_return std::unexpected(std::move(saved.error()));
  console.print(fmt::format("Approved '{}' for {}.\n", saved->name, saved->repo.value_or("every repository")));
  co_return Result<void>{};
}

Task<Result<void>> drop(const ToolConnectSettings& settings, LessonsCommand::Drop command, const Console& console) {
  auto lesson = co_await find_lesson(settings, command.id);
  if (!lesson) co_return std::unexpected(std::move(lesson.error()));
  // Dropping is a mark on a saved entry, sent by the same request as an approval; the other fields
  // go back unchanged.
  lesson->deleted = true;
  auto saved = co_await save_lesson(settings, *lesson);
  if (!saved) co_return std::unexpected(std::move(saved.error()));
  console.print(fmt::format("Dropped '{}'.\n", saved->name));
  co_return Result<void>{};
}

Task<Result<void>> propose(const ToolConnectSettings& settings, LessonsCommand::Propose command, const Console& console) {
  // The command was taken by value, so its title and body can be moved into the request.
  ClientMessage request = ClientMessage::make(cm::ProposeLesson{std::move(command.title), std::move(command.body),
                                                                repo_path_or_here(command.repo), lesson_source_label()});
  DaemonConnection::Accepts accepts = accepts_reply<sm::KnowledgeSaved>();
  auto reply = co_await knowledge_request(settings, std::move(request), std::move(accepts));
  if (!reply) co_return std::unexpected(std::move(reply.error()));
  console.print("Proposed. Review it in the app or with `wendro lessons pending`.\n");
  co_return Result<void>{};
}

}  // namespace

// Reads and checks the arguments without any input or output of its own. Element 0 of the path is
// the command and element 1 the subcommand.
Result<LessonsCommand> read_lessons_command(const cli::Matches& c) {
  // A path of one element leaves this empty, which the next check tells apart from an unknown
  // subcommand.
  const std::string sub = c.path.size() > 1 ? c.path[1] : "";
  using L = LessonsCommand;
  if (sub.empty()) return fail("a subcommand is required but one was not provided");
  if (sub == "list") return L{L::List{c.one("repo")}};
  if (sub == "pending") return L{L::Pending{}};
  if (sub == "approve" || sub == "drop") {
    auto id = read_id(c);
    if (!id) return std::unexpected(std::move(id.error()));
    if (sub == "drop") return L{L::Drop{*id}};
    return L{L::Approve{*id, c.flag("global")}};
  }
  if (sub == "propose") {
    // The title is checked first, so when both are missing the error names the title.
    auto title = c.one("title");
    if (!title) return fail("the following required argument was not provided: title");
    auto body = c.one("body");
    if (!body) return fail("the following required argument was not provided: body");
    return L{L::Propose{std::move(*title), std::move(*body), c.one("repo")}};
  }
  return fail(fmt::format("the subcommand '{}' wasn't recognized", sub));
}

std::string lesson_list_text(const std::vector<KnowledgeEntry>& lessons) {
  if (lessons.empty()) return "No lessons recorded for this repository yet.";
  std::string out;
  for (const auto& lesson : lessons) {
    // The break goes between lessons: two lessons give one break, and none follows the last.
    if (!out.empty()) out += '\n';
    // Trimming affects the ends of the body only; line breaks inside it stay and spread the lesson
    // over several lines.
    out += fmt::format("- {} ({}): {}", lesson.name, lesson.repo.value_or("everywhere"), text::trim_unicode_space(lesson.body));
  }
  return out;
}

// Filters by itself, so it can be given the unfiltered list from fetch_lessons.
std::string pending_lessons_text(const std::vector<KnowledgeEntry>& entries) {
  std::string out;
  for (const auto& e : entries) {
    if (e.kind != KnowledgeKind::Lesson || e.status != KnowledgeStatus::Proposed || e.deleted) continue;
    // A proposal without repository or source still gets its third line, as "repo: -  from: -".
    out += fmt::format("{}  {}\n    {}\n    repo: {}  from: {}\n", e.id.to_string(), e.name, text::trim_unicode_space(e.body),
                       e.repo.value_or("-"), e.source.value_or("-"));
  }
  // Tests the text and not the input, so a list holding only approved or deleted lessons also
  // gives the sentence.
  return out.empty() ? "No lessons waiting for review.\n" : out;
}

bool is_lessons_command(const cli::Matches& command) { return !command.path.empty() && command.path[0] == "lessons"; }

// Dispatches on the alternative held. The last line takes Propose for granted, so a new
// alternative needs its own branch above it; otherwise std::get throws std::bad_variant_access.
Task<Result<void>> run_lessons_command(const ToolConnectSettings& settings, LessonsCommand command, const Console& console) {
  using L = LessonsCommand;
  if (auto* c = std::get_if<L::List>(&command.v)) co_return co_await list(settings, std::move(*c), console);
  if (std::get_if<L::Pending>(&command.v)) co_return co_await pending(settings, console);
  if (auto* c = std::get_if<L::Approve>(&command.v)) co_return co_await approve(settings, *c, console);
  if (auto* c = std::get_if<L::Drop>(&command.v)) co_return co_await drop(settings, *c, console);
  co_return co_await propose(settings, std::get<L::Propose>(std::move(command.v)), console);
}

Task<int> run_lessons_command_line(const RootOptions& root, const cli::Matches& command, const Console& console) {
  // Prints the error and yields exit code 1, so each failing step below can return its result
  // directly.
  auto report = [&console](const Error& e) {
    console.eprint(error_report(e));
    return 1;
  };
  auto record = read_lessons_command(command);
  if (!record) co_return report(record.error());
  auto settings = resolve_tool_connection(root);
  if (!settings) co_return report(settings.error());
  auto ran = co_await run_lessons_command(*settings, std::move(*record), console);
  co_return ran ? 0 : report(ran.error());
}

}  // namespace wendro::client::mcp
