/*
 * Turns the `notes`, `time`, `settings` and `agent-cli` commands into calls of named tools. The
 * work goes in three steps: a read function checks the words and builds a typed command, a
 * tool_call function maps that command to a tool name and JSON arguments, and a run function
 * passes both to run_tool. run_shell_tool_command drives the steps after it has resolved the
 * connection. An option that was not given stays an empty optional all the way and is dropped when
 * the JSON object is built, so the tool sees only what the user typed. The reader for `tool`
 * commands is here too, but its command is not run by this driver.
 */
#include "client/mcp/shell_tool_commands.hpp"

#include <cerrno>
#include <charconv>
#include <cstring>
#include <fstream>
#include <iterator>

#include <fmt/format.h>

#include "client/arg_helpers.hpp"
#include "client/mcp/servers.hpp"
#include "client/mcp/tool_command.hpp"
#include "util/text/unicode.hpp"

namespace wendro::client::mcp {

namespace {

using Pairs = std::vector<std::pair<std::string, std::optional<json::Value>>>;

// The subcommand word at `depth` of the path ("" when none was given).
std::string sub_at(const cli::Matches& c, std::size_t depth) { return c.path.size() > depth ? c.path[depth] : ""; }

// The readers test for an empty word before anything else, so a missing subcommand gets this
// message and not "the subcommand '' wasn't recognized".
Error missing_subcommand() { return Error("a subcommand is required but one was not provided"); }
Error unknown_subcommand(const std::string& sub) { return Error(fmt::format("the subcommand '{}' wasn't recognized", sub)); }

// Checks presence only: an argument given as an empty string passes and is left for the tool to
// judge.
Result<std::string> required(const cli::Matches& c, std::string_view id) {
  auto v = c.one(id);
  if (!v) return failf("the following required argument was not provided: {}", id);
  return std::move(*v);
}

// Gives a number only when the whole text is one. "90" gives 90; "90m" stops at the "m", before
// the end, and gives nothing, as do "-5" and a value too large for 64 bits.
std::optional<std::uint64_t> unsigned_of(const cli::Matches& c, std::string_view id) {
  auto v = c.one(id);
  if (!v) return std::nullopt;
  std::uint64_t n = 0;
  auto [end, ec] = std::from_chars(v->data(), v->data() + v->size(), n);
  if (ec != std::errc{} || end != v->data() + v->size()) return std::nullopt;  // the parser checked it
  return n;
}

// Together with number, keeps "not given" distinct from an empty or zero value: an absent option
// stays absent and json_object_from_pairs leaves its key out, while an empty string is still sent.
std::optional<json::Value> text(const std::optional<std::string>& v) {
  if (!v) return std::nullopt;
  return json::Value(*v);
}
std::optional<json::Value> number(const std::optional<std::uint64_t>& v) {
  if (!v) return std::nullopt;
  return json::Value(*v);
}

// A file's whole content as UTF-8 text; "could not read <path>" over the cause.
Result<std::string> read_text_file(const std::string& path) {
  // Built once because it heads each of the three failures below.
  const std::string what = fmt::format("could not read {}", path);
  // Binary mode keeps the bytes as they are, with no translation of line endings on any platform.
  std::ifstream in(path, std::ios::binary);
  // errno is read straight after the failed open, before another library call can change it.
  if (!in) return std::unexpected(Error(std::strerror(errno)).context(what));
  // Stream buffer iterators copy every byte, including the whitespace that formatted reading would
  // skip.
  std::string content{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  // Reaching the end of the file is normal; bad() is set only by a real read error, so a partly
  // read file is not passed on as whole.
  if (in.bad()) return std::unexpected(Error("the file could not be read to its end").context(what));
  // The content becomes a JSON string, and JSON text is exchanged as UTF-8, so other bytes are
  // refused here with the path in the message.
  if (!text::is_valid_utf8(content)) return std::unexpected(Error("the file is not valid UTF-8 text").context(what));
  return content;
}

// `what` names the thing being read: "note" gives "could not read the note from standard input"
// over the cause.
Result<std::string> read_input(const TextInput& read_stdin, std::string_view what) {
  auto read = read_stdin();
  if (!read) return std::unexpected(std::move(read.error()).context(fmt::format("could not read the {} from standard input", what)));
  return std::move(*read);
}

// Lifts the result of a nested reader into the command that contains it, passing an error through
// unchanged. Record has to be written out, as in wrap<T>(read_time_project(c)), while Pick is
// deduced.
template <class Record, class Pick>
Result<Record> wrap(Result<Pick> r) {
  if (!r) return std::unexpected(std::move(r.error()));
  return Record{std::move(*r)};
}

// Reads the third word of the path, since `time project add` has "time" at 0, "project" at 1 and
// "add" at 2. read_time_command wraps the outcome as one of its own alternatives.
Result<TimeProjectCommand> read_time_project(const cli::Matches& c) {
  const std::string sub = sub_at(c, 2);
  using P = TimeProjectCommand;
  if (sub.empty()) return std::unexpected(missing_subcommand());
  if (sub == "add") {
    auto name = required(c, "name");
    if (!name) return std::unexpected(std::move(name.error()));
    return P{P::Add{std::move(*name), c.one("client"), c.one("color")}};
  }
  // Unknown words are turned away before the project is asked for, so a mistyped subcommand is
  // reported as such and not as a missing argument.
  if (sub != "edit" && sub != "rm") return std::unexpected(unknown_subcommand(sub));
  auto project = required(c, "project");
  if (!project) return std::unexpected(std::move(project.error()));
  if (sub == "rm") return P{P::Rm{std::move(*project)}};
  // Both archive flags are carried as typed; time_tool_call works out what they mean together.
  return P{P::Edit{std::move(*project), c.one("name"), c.one("client"), c.one("color"), c.flag("archive"),
                   c.flag("unarchive")}};
}

}  // namespace

// Each subcommand has its own record, and required arguments are checked here so that later steps
// can use them without a test. Optional ones are copied over as they are.
Result<NotesCommand> read_notes_command(const cli::Matches& c) {
  const std::string sub = sub_at(c, 1);
  using N = NotesCommand;
  if (sub.empty()) return std::unexpected(missing_subcommand());
  if (sub == "vaults") return N{N::Vaults{}};
  if (sub == "ls") return N{N::Ls{c.one("vault")}};
  if (sub == "search") {
    auto query = required(c, "query");
    if (!query) return std::unexpected(std::move(query.error()));
    return N{N::Search{std::move(*query), c.one("vault")}};
  }
  if (sub == "mv") {
    auto from = required(c, "from");
    if (!from) return std::unexpected(std::move(from.error()));
    auto to = required(c, "to");
    if (!to) return std::unexpected(std::move(to.error()));
    return N{N::Mv{std::move(*from), std::move(*to), c.one("vault")}};
  }
  // Only the three subcommands that share a required path get past this line, which is why the
  // last return can assume "write".
  if (sub != "read" && sub != "write" && sub != "rm") return std::unexpected(unknown_subcommand(sub));
  auto path = required(c, "path");
  if (!path) return std::unexpected(std::move(path.error()));
  if (sub == "read") return N{N::Read{std::move(*path), c.one("vault")}};
  if (sub == "rm") return N{N::Rm{std::move(*path), c.one("vault")}};
  // Content and file are both kept, even if both were given; notes_tool_call chooses between them
  // and falls back to standard input.
  return N{N::Write{std::move(*path), c.one("content"), c.one("file"), c.one("base_sha256"), c.one("vault")}};
}

// Follows the same pattern as the notes reader, with one more level for `project`. Times, dates
// and entry names stay plain text here; only the minutes are turned into a number.
Result<TimeCommand> read_time_command(const cli::Matches& c) {
  const std::string sub = sub_at(c, 1);
  using T = TimeCommand;
  if (sub.empty()) return std::unexpected(missing_subcommand());
  if (sub == "status") return T{T::Status{}};
  if (sub == "start") return T{T::Start{c.one("description"), c.one("project"), c.many("tags")}};
  if (sub == "stop") return T{T::Stop{c.one("entry")}};
  if (sub == "ls") return T{T::Ls{c.one("from"), c.one("to")}};
  if (sub == "project") return wrap<T>(read_time_project(c));
  if (sub == "add") {
    auto start = required(c, "start");
    if (!start) return std::unexpected(std::move(start.error()));
    return T{T::Add{c.one("description"), std::move(*start), c.one("end"), unsigned_of(c, "minutes"), c.one("project"),
                    c.many("tags")}};
  }
  // From here on only "edit" and "rm" remain, and both need an entry id.
  if (sub != "edit" && sub != "rm") return std::unexpected(unknown_subcommand(sub));
  auto entry = required(c, "entry_id");
  if (!entry) return std::unexpected(std::move(entry.error()));
  if (sub == "rm") return T{T::Rm{std::move(*entry)}};
  // The tags and no_tags are stored separately, because an empty tag list alone cannot tell "leave
  // the tags" from "remove them all".
  return T{T::Edit{std::move(*entry), c.one("description"), c.one("start"), c.one("end"), unsigned_of(c, "minutes"),
                   c.one("project"), c.many("tags"), c.flag("no_tags")}};
}

Result<SettingsCommand> read_settings_command(const cli::Matches& c) {
  const std::string sub = sub_at(c, 1);
  using S = SettingsCommand;
  if (sub.empty()) return std::unexpected(missing_subcommand());
  if (sub == "ls") return S{S::Ls{}};
  if (sub != "get" && sub != "set" && sub != "unset") return std::unexpected(unknown_subcommand(sub));
  auto key = required(c, "key");
  if (!key) return std::unexpected(std::move(key.error()));
  if (sub == "get") return S{S::Get{std::move(*key)}};
  if (sub == "unset") return S{S::Unset{std::move(*key)}};
  // Neither a value nor a file is required: with both absent, settings_tool_call reads standard
  // input.
  return S{S::Set{std::move(*key), c.one("value"), c.one("file")}};
}

// The node is optional in all three subcommands and is left out of the call when it was not given.
Result<AgentCliCommand> read_agent_cli_command(const cli::Matches& c) {
  const std::string sub = sub_at(c, 1);
  using A = AgentCliCommand;
  if (sub.empty()) return std::unexpected(missing_subcommand());
  if (sub == "status") return A{A::Status{c.one("node")}};
  if (sub == "update") return A{A::Update{c.one("node")}};
  if (sub != "auto-update") return std::unexpected(unknown_subcommand(sub));
  auto state = required(c, "state");
  if (!state) return std::unexpected(std::move(state.error()));
  // The state is stored as typed and compared with "on" only when the call is built.
  return A{A::AutoUpdate{std::move(*state), c.one("node")}};
}

Result<ToolCommand> read_tool_command(const cli::Matches& c) {
  const std::string sub = sub_at(c, 1);
  using T = ToolCommand;
  if (sub.empty()) return std::unexpected(missing_subcommand());
  if (sub == "ls") return T{T::Ls{c.flag("json")}};
  if (sub != "call") return std::unexpected(unknown_subcommand(sub));
  auto name = required(c, "name");
  if (!name) return std::unexpected(std::move(name.error()));
  // Without arguments the call gets the text of an empty JSON object. The text is not parsed here,
  // so malformed JSON is not noticed at this point.
  return T{T::Call{std::move(*name), c.one("args").value_or("{}")}};
}

// Keeps the order of the pairs and skips those without a value: a path of "a.md" with no vault
// gives {"path": "a.md"}, not a null vault. Keys are not checked for duplicates, so callers must
// list each one once.
json::Value json_object_from_pairs(Pairs pairs) {
  json::Object out;
  for (auto& [key, value] : pairs)
    if (value) out.push_back(json::Member{std::move(key), std::move(*value)});
  return json::Value(std::move(out));
}

// No tags means no argument at all, so an update leaves the entry's tags alone. A caller that
// wants to clear them must build the empty list itself, as the edit branch of time_tool_call does.
std::optional<json::Value> tags_argument(const std::vector<std::string>& tags) {
  if (tags.empty()) return std::nullopt;
  json::Array out;
  for (const auto& t : tags) out.emplace_back(t);
  return json::Value(std::move(out));
}

// Can fail only for a write, which may have to read a file or standard input; the other commands
// just map their fields.
Result<ShellToolCall> notes_tool_call(NotesCommand command, const TextInput& read_stdin) {
  using N = NotesCommand;
  // Handled ahead of the visit because the visitor returns a plain ShellToolCall and has no way to
  // report a failed read.
  if (auto* w = std::get_if<N::Write>(&command.v)) {
    std::string content;
    // The first source given wins: content, then file, then standard input. Content given as an
    // empty string still counts, so it writes an empty note and does not wait for input.
    if (w->content) {
      content = std::move(*w->content);
    } else if (w->file) {
      auto read = read_text_file(*w->file);
      if (!read) return std::unexpected(std::move(read.error()));
      content = std::move(*read);
    } else {
      auto read = read_input(read_stdin, "note");
      if (!read) return std::unexpected(std::move(read.error()));
      content = std::move(*read);
    }
    // The text goes out exactly as read, final newline included, unlike a settings value. An
    // absent base_sha256 or vault is left out.
    return ShellToolCall{"wendro_notes_write", json_object_from_pairs({{"path", json::Value(w->path)},
                                                                       {"content", json::Value(std::move(content))},
                                                                       {"base_sha256", text(w->base_sha256)},
                                                                       {"vault", text(w->vault)}})};
  }
  // Every alternative of the variant must compile in this visitor, so the last branch exists for
  // Write even though it is not reached.
  return std::visit(
      [](auto& c) -> ShellToolCall {
        using C = std::decay_t<decltype(c)>;
        if constexpr (std::is_same_v<C, N::Vaults>) return {"wendro_notes_vaults", json_object_from_pairs({})};
        else if constexpr (std::is_same_v<C, N::Ls>) return {"wendro_notes_list", json_object_from_pairs({{"vault", text(c.vault)}})};
        else if constexpr (std::is_same_v<C, N::Search>)
          return {"wendro_notes_search", json_object_from_pairs({{"query", json::Value(c.query)}, {"vault", text(c.vault)}})};
        else if constexpr (std::is_same_v<C, N::Read>)
          return {"wendro_notes_read", json_object_from_pairs({{"path", json::Value(c.path)}, {"vault", text(c.vault)}})};
        else if constexpr (std::is_same_v<C, N::Mv>)
          return {"wendro_notes_move", json_object_from_pairs({{"from", json::Value(c.from)},
                                                               {"to", json::Value(c.to)},
                                                               {"vault", text(c.vault)}})};
        else if constexpr (std::is_same_v<C, N::Rm>)
          return {"wendro_notes_delete", json_object_from_pairs({{"path", json::Value(c.path)}, {"vault", text(c.vault)}})};
        else return {};  // Write is handled above
      },
      command.v);
}

// Needs no input and cannot fail, so it returns the call directly. The `time project` commands
// form a variant inside the variant and are resolved by a second visit in the last branch.
ShellToolCall time_tool_call(TimeCommand command) {
  using T = TimeCommand;
  using P = TimeProjectCommand;
  return std::visit(
      [](auto& c) -> ShellToolCall {
        using C = std::decay_t<decltype(c)>;
        if constexpr (std::is_same_v<C, T::Status>) return {"wendro_timer_status", json_object_from_pairs({})};
        else if constexpr (std::is_same_v<C, T::Start>)
          return {"wendro_timer_start", json_object_from_pairs({{"description", text(c.description)},
                                                                {"project", text(c.project)},
                                                                {"tags", tags_argument(c.tags)}})};
        else if constexpr (std::is_same_v<C, T::Stop>)
          return {"wendro_timer_stop", json_object_from_pairs({{"entry_id", text(c.entry)}})};
        else if constexpr (std::is_same_v<C, T::Ls>)
          return {"wendro_time_entries", json_object_from_pairs({{"from", text(c.from)}, {"to", text(c.to)}})};
        else if constexpr (std::is_same_v<C, T::Add>)
          return {"wendro_time_entry_create", json_object_from_pairs({{"description", text(c.description)},
                                                                      {"start", json::Value(c.start)},
                                                                      {"end", text(c.end)},
                                                                      {"duration_minutes", number(c.minutes)},
                                                                      {"project", text(c.project)},
                                                                      {"tags", tags_argument(c.tags)}})};
        else if constexpr (std::is_same_v<C, T::Edit>) {
          // --no-tags sends an empty list, which removes every tag; no option keeps them.
          std::optional<json::Value> tags = c.no_tags ? json::Value(json::Array{}) : tags_argument(c.tags);
          // Only the entry id is certain to be sent. With just `--end` given, the object holds
          // "entry_id" and "end", and no other field is mentioned to the tool.
          return {"wendro_time_entry_update", json_object_from_pairs({{"entry_id", json::Value(c.entry_id)},
                                                                      {"description", text(c.description)},
                                                                      {"start", text(c.start)},
                                                                      {"end", text(c.end)},
                                                                      {"duration_minutes", number(c.minutes)},
                                                                      {"project", text(c.project)},
                                                                      {"tags", std::move(tags)}})};
        } else if constexpr (std::is_same_v<C, T::Rm>)
          return {"wendro_time_entry_delete", json_object_from_pairs({{"entry_id", json::Value(c.entry_id)}})};
        else
          return std::visit(
              [](auto& p) -> ShellToolCall {
                using Q = std::decay_t<decltype(p)>;
                if constexpr (std::is_same_v<Q, P::Add>)
                  return {"wendro_time_project_create", json_object_from_pairs({{"name", json::Value(p.name)},
                                                                                {"client", text(p.client)},
                                                                                {"color", text(p.color)}})};
                else if constexpr (std::is_same_v<Q, P::Edit>) {
                  // Two flags become one value with three states: --archive sends true,
                  // --unarchive alone sends false, and neither leaves the key out. If both are
                  // set, archive wins and true is sent.
                  std::optional<json::Value> archived;
                  if (p.archive || p.unarchive) archived = json::Value(p.archive);
                  return {"wendro_time_project_update", json_object_from_pairs({{"project", json::Value(p.project)},
                                                                                {"name", text(p.name)},
                                                                                {"client", text(p.client)},
                                                                                {"color", text(p.color)},
                                                                                {"archived", std::move(archived)}})};
                } else
                  return {"wendro_time_project_delete", json_object_from_pairs({{"project", json::Value(p.project)}})};
              },
              c.v);
      },
      command.v);
}

// Ls, Get and Unset return early, and what is left is a Set, the only one that may read a file or
// standard input and so the only one that can fail.
Result<ShellToolCall> settings_tool_call(SettingsCommand command, const TextInput& read_stdin) {
  using S = SettingsCommand;
  if (std::holds_alternative<S::Ls>(command.v)) return ShellToolCall{"wendro_settings_list", json_object_from_pairs({})};
  if (auto* g = std::get_if<S::Get>(&command.v))
    return ShellToolCall{"wendro_settings_get", json_object_from_pairs({{"key", json::Value(g->key)}})};
  if (auto* u = std::get_if<S::Unset>(&command.v))
    return ShellToolCall{"wendro_settings_unset", json_object_from_pairs({{"key", json::Value(u->key)}})};
  // std::get throws if the variant holds another alternative, so a new settings command needs its
  // own branch above this line.
  auto& set = std::get<S::Set>(command.v);
  std::string value;
  // The same order of sources as for a note: the typed value, then the file, then standard input.
  if (set.value) {
    value = std::move(*set.value);
  } else if (set.file) {
    auto read = read_text_file(*set.file);
    if (!read) return std::unexpected(std::move(read.error()));
    value = std::move(*read);
  } else {
    auto read = read_input(read_stdin, "value");
    if (!read) return std::unexpected(std::move(read.error()));
    value = std::move(*read);
  }
  // The line ending an editor or `echo` leaves is not part of the value.
  while (!value.empty() && (value.back() == '\n' || value.back() == '\r')) value.pop_back();
  // The value is sent as a string, even when it looks like a number. Input of "dark\r\n" arrives
  // here as "dark", and input made only of line endings becomes an empty string that is still
  // sent; inner line breaks and trailing spaces are kept.
  return ShellToolCall{"wendro_settings_set", json_object_from_pairs({{"key", json::Value(set.key)},
                                                                      {"value", json::Value(std::move(value))}})};
}

ShellToolCall agent_cli_tool_call(AgentCliCommand command) {
  using A = AgentCliCommand;
  if (auto* s = std::get_if<A::Status>(&command.v))
    return {"wendro_agent_clis", json_object_from_pairs({{"node", text(s->node)}})};
  if (auto* u = std::get_if<A::Update>(&command.v))
    return {"wendro_agent_clis_update", json_object_from_pairs({{"node", text(u->node)}})};
  auto& a = std::get<A::AutoUpdate>(command.v);
  // Only the exact word "on" enables; any other state that reaches this point is sent as false.
  return {"wendro_agent_clis_auto_update",
          json_object_from_pairs({{"enabled", json::Value(a.state == "on")}, {"node", text(a.node)}})};
}

// Tells the caller whether run_shell_tool_command may be used. The emptiness test comes first so
// that path[0] exists, and `tool` is not among the groups although read_tool_command is defined
// here.
bool is_shell_tool_command(const cli::Matches& command) {
  return !command.path.empty() && (command.path[0] == "notes" || command.path[0] == "time" ||
                                   command.path[0] == "settings" || command.path[0] == "agent-cli");
}

// The note's text is read in full before run_tool starts, so a file that cannot be read sends
// nothing. Settings, console and read_stdin are held by reference, and the caller must keep them
// alive until the task completes.
Task<Result<void>> run_notes_command(const ToolConnectSettings& settings, NotesCommand command, const Console& console,
                                     const TextInput& read_stdin) {
  auto call = notes_tool_call(std::move(command), read_stdin);
  if (!call) co_return std::unexpected(std::move(call.error()));
  co_return co_await run_tool(settings, call->tool, call->arguments, console);
}

Task<Result<void>> run_time_command(const ToolConnectSettings& settings, TimeCommand command, const Console& console) {
  // Kept as a local of the coroutine so that the tool name and arguments outlive the await.
  const ShellToolCall call = time_tool_call(std::move(command));
  co_return co_await run_tool(settings, call.tool, call.arguments, console);
}

// Works like run_notes_command: the value is complete, or the error returned, before the tool is
// called.
Task<Result<void>> run_settings_command(const ToolConnectSettings& settings, SettingsCommand command,
                                        const Console& console, const TextInput& read_stdin) {
  auto call = settings_tool_call(std::move(command), read_stdin);
  if (!call) co_return std::unexpected(std::move(call.error()));
  co_return co_await run_tool(settings, call->tool, call->arguments, console);
}

Task<Result<void>> run_agent_cli_command(const ToolConnectSettings& settings, AgentCliCommand command,
                                         const Console& console) {
  const ShellToolCall call = agent_cli_tool_call(std::move(command));
  co_return co_await run_tool(settings, call.tool, call.arguments, console);
}

// Requires a command that is_shell_tool_command accepts. read_stdin is taken by value, so it lives
// in this coroutine and the references passed on to the run functions stay valid.
Task<int> run_shell_tool_command(const RootOptions& root, const cli::Matches& command, const Console& console,
                                 TextInput read_stdin) {
  // Prints the report and returns the exit status, so each failing step can end with a single
  // co_return.
  auto fail_with = [&console](const Error& e) {
    console.eprint(error_report(e));
    return 1;
  };
  // The daemon's token first: without one nothing is read and no tool runs.
  auto settings = resolve_tool_connection(root);
  if (!settings) co_return fail_with(settings.error());
  Result<void> ran;
  // The first word is read unchecked, which is why the path must not be empty.
  const std::string& group = command.path[0];
  if (group == "notes") {
    auto record = read_notes_command(command);
    if (!record) co_return fail_with(record.error());
    ran = co_await run_notes_command(*settings, std::move(*record), console, read_stdin);
  } else if (group == "time") {
    auto record = read_time_command(command);
    if (!record) co_return fail_with(record.error());
    ran = co_await run_time_command(*settings, std::move(*record), console);
  } else if (group == "settings") {
    auto record = read_settings_command(command);
    if (!record) co_return fail_with(record.error());
    ran = co_await run_settings_command(*settings, std::move(*record), console, read_stdin);
  } else {
    // The last branch takes whatever group is left, which is "agent-cli" under the precondition
    // above. A group added to is_shell_tool_command needs its own branch before this one, or it
    // would be read as an agent-cli command.
    auto record = read_agent_cli_command(command);
    if (!record) co_return fail_with(record.error());
    ran = co_await run_agent_cli_command(*settings, std::move(*record), console);
  }
  // The tool's own failure is reported in the same way as a failed connection or a wrong argument,
  // with exit status 1.
  co_return ran ? 0 : fail_with(ran.error());
}

}  // namespace wendro::client::mcp
