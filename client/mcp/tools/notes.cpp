/*
 * Carries out the note tools by sending requests to the daemon and wording the replies for the
 * model. call_notes_tool opens a connection, run_notes_tool picks the tool body by name, and the
 * body checks its arguments, resolves an optional vault name to an id and awaits its reply through
 * note_roundtrip, which turns a note error into a failed Result. Replies are matched by request id
 * where the request carries one, otherwise by path or by kind. Writes are guarded by the SHA-256
 * of the content they are based on, so a note changed in between yields a conflict and not an
 * overwrite.
 */
#include "client/mcp/tools/notes.hpp"

#include <algorithm>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "client/mcp/tool_args.hpp"
#include "protocol/client_message/files/files.hpp"
#include "protocol/server_message/auth.hpp"
#include "protocol/server_message/files/notes.hpp"

namespace wendro::client::mcp {

namespace cm = client_message;
namespace sm = server_message;

namespace {

// Worded as instructions, because the model reads it as the tool's failure and has to read and
// merge again before it retries.
constexpr std::string_view kConflict =
    "the note changed since it was read; read it again, preserve the user's latest edits, and retry with the new SHA-256";

// An accepted `note_error` fails with its message, as an `error` reply does.
Result<ServerMessage> note_reply(Result<ServerMessage> reply) {
  if (!reply) return reply;
  if (const auto* e = reply->get<sm::NoteError>()) return fail(e->message);
  return reply;
}

// The predicate must also accept the NoteError that belongs to the request. If it does not,
// note_reply never sees that error and the failure does not end the wait.
Task<Result<ServerMessage>> note_roundtrip(DaemonConnection& connection, ClientMessage request,
                                           DaemonConnection::Accepts accepts) {
  auto reply = co_await tool_roundtrip(connection, std::move(request), std::move(accepts));
  co_return note_reply(std::move(reply));
}

// A `note_error` that names `request_id`.
bool error_for_request(const ServerMessage& m, const std::string& request_id) {
  const auto* e = m.get<sm::NoteError>();
  return e && e->request_id && *e->request_id == request_id;
}
// The counterpart for requests that carry no request id, such as reading and writing: the error is
// tied to the request by its path, compared exactly.
bool error_for_path(const ServerMessage& m, const std::string& path) {
  const auto* e = m.get<sm::NoteError>();
  return e && e->path && *e->path == path;
}

// Used for creating, moving and deleting, which share one result kind; the id is what tells them
// apart. It is captured by value, since the predicate is used after this function has returned.
DaemonConnection::Accepts action_result_for(std::string request_id) {
  return [request_id](const ServerMessage& m) {
    const auto* r = m.get<sm::NoteActionResult>();
    return (r && r->request_id == request_id) || error_for_request(m, request_id);
  };
}

// A random id for one request, so that a reply to a different request does not match.
std::string fresh_request_id() { return Uuid::v4().to_string(); }

std::string entry_line(const FsEntry& e) {
  if (e.kind == FsEntryKind::Dir) return "[folder] " + e.path;
  return fmt::format("[note] {} ({} bytes)", e.path, e.size);
}

std::string hit_block(const TextSearchHit& hit) {
  std::vector<std::string> context = hit.before;
  context.push_back(hit.line_text);
  context.insert(context.end(), hit.after.begin(), hit.after.end());
  return fmt::format("{}:{}:{}\n{}", hit.path, hit.line, hit.column, fmt::join(context, "\n"));
}

// The saved note's reply, or the conflict or error it met.
Task<Result<std::string>> write_with_base(DaemonConnection& connection, std::string path, std::string content,
                                          std::optional<std::string> base, std::optional<std::string> vault) {
  // The path is copied, not moved, because the predicate below needs it too. Content, base and
  // vault are not used again here and are moved.
  cm::WriteNote write{.path = path, .content = std::move(content), .base_sha256 = std::move(base), .vault_id = std::move(vault)};
  // A write has three possible ends: saved, conflict or error. WriteNote carries no request id, so
  // each is matched by path.
  DaemonConnection::Accepts accepts = [path](const ServerMessage& m) {
    if (const auto* s = m.get<sm::NoteSaved>()) return s->path == path;
    if (const auto* c = m.get<sm::NoteWriteConflict>()) return c->path == path;
    return error_for_path(m, path);
  };
  ClientMessage request = ClientMessage::make(std::move(write));
  auto reply = co_await note_roundtrip(connection, std::move(request), std::move(accepts));
  if (!reply) co_return std::unexpected(std::move(reply.error()));
  // A conflict is a reply kind of its own and not a NoteError, so note_reply lets it through and
  // it must be turned into a failure here, before the reply is read as NoteSaved.
  if (reply->get<sm::NoteWriteConflict>()) co_return fail(std::string(kConflict));
  const auto* saved = reply->get<sm::NoteSaved>();
  // The new hash is part of the answer so that the model can pass it as base_sha256 in its next
  // write without reading the note again.
  co_return fmt::format("Saved {}. New SHA-256: {}", saved->path, saved->sha256);
}

}  // namespace

// ListVaults names neither a path nor a request, so only an error without both can be its answer;
// one that names either belongs to another request and is skipped.
Task<Result<std::vector<VaultSummary>>> fetch_vault_list(DaemonConnection& connection) {
  DaemonConnection::Accepts accepts = [](const ServerMessage& m) {
    if (m.get<sm::VaultList>()) return true;
    const auto* e = m.get<sm::NoteError>();
    return e && !e->path && !e->request_id;
  };
  ClientMessage request = ClientMessage::make(cm::ListVaults{});
  auto reply = co_await note_roundtrip(connection, std::move(request), std::move(accepts));
  if (!reply) co_return std::unexpected(std::move(reply.error()));
  co_return reply->get<sm::VaultList>()->vaults;
}

// An empty optional means that no vault was named, and the request then goes out without a vault
// id. A missing, null or blank argument gives that result without a roundtrip; another type is an
// error. Only a real name or id makes the daemon list its vaults.
Task<Result<std::optional<std::string>>> resolve_vault_arg(const json::Value& arguments, DaemonConnection& connection) {
  const json::Value* v = arg_member(arguments, "vault");
  if (!v || v->is_null()) co_return std::optional<std::string>{};
  if (!v->is_string()) co_return fail("vault must be a vault id or name");
  auto wanted = optional_str_arg(arguments, "vault");
  if (!wanted) co_return std::unexpected(std::move(wanted.error()));
  if (!*wanted) co_return std::optional<std::string>{};
  auto vaults = co_await fetch_vault_list(connection);
  if (!vaults) co_return std::unexpected(std::move(vaults.error()));
  // Two dereferences: the outer one opens the Result, the inner one the optional, and both were
  // checked above.
  auto id = resolve_vault(*vaults, **wanted);
  if (!id) co_return std::unexpected(std::move(id.error()));
  co_return std::optional<std::string>(std::move(*id));
}

// `request_id` must be the id already placed inside `request`, or the predicate will not recognise
// the reply. Returns the path the daemon reports, which the callers show in place of the one they
// asked for.
Task<Result<std::string>> await_note_action(DaemonConnection& connection, ClientMessage request, std::string request_id) {
  DaemonConnection::Accepts accepts = action_result_for(request_id);
  auto reply = co_await note_roundtrip(connection, std::move(request), std::move(accepts));
  if (!reply) co_return std::unexpected(std::move(reply.error()));
  co_return reply->get<sm::NoteActionResult>()->path;
}

Task<Result<std::string>> run_notes_vaults_tool(DaemonConnection& connection) {
  auto vaults = co_await fetch_vault_list(connection);
  if (!vaults) co_return std::unexpected(std::move(vaults.error()));
  co_return held_vault_list_text(*vaults);
}

Task<Result<std::string>> run_notes_list_tool(const json::Value& arguments, DaemonConnection& connection) {
  auto vault = co_await resolve_vault_arg(arguments, connection);
  if (!vault) co_return std::unexpected(std::move(vault.error()));
  // ListNotes has no request id or path to match on, so any note list or note error that arrives
  // is taken as the answer.
  DaemonConnection::Accepts accepts = [](const ServerMessage& m) { return m.get<sm::NoteList>() || m.get<sm::NoteError>(); };
  ClientMessage request = ClientMessage::make(cm::ListNotes{.vault_id = *vault});
  auto reply = co_await note_roundtrip(connection, std::move(request), std::move(accepts));
  if (!reply) co_return std::unexpected(std::move(reply.error()));
  // A reference into `reply`, which stays alive until the function returns.
  const auto& entries = reply->get<sm::NoteList>()->entries;
  if (entries.empty()) co_return std::string("The Notes vault is empty.");
  std::vector<std::string> lines;
  for (const auto& e : entries) lines.push_back(entry_line(e));
  co_return fmt::format("{}", fmt::join(lines, "\n"));
}

// The hash is put ahead of the content because a later wendro_notes_write needs it as base_sha256
// to change this note.
Task<Result<std::string>> run_notes_read_tool(const json::Value& arguments, DaemonConnection& connection) {
  auto path = required_str_arg(arguments, "path");
  if (!path) co_return std::unexpected(std::move(path.error()));
  auto vault = co_await resolve_vault_arg(arguments, connection);
  if (!vault) co_return std::unexpected(std::move(vault.error()));
  // Captures a copy of the path, under its own name, and accepts content or an error for exactly
  // that path.
  DaemonConnection::Accepts accepts = [wanted = *path](const ServerMessage& m) {
    const auto* c = m.get<sm::NoteContent>();
    return (c && c->path == wanted) || error_for_path(m, wanted);
  };
  ClientMessage request = ClientMessage::make(cm::ReadNote{.path = *path, .vault_id = *vault});
  auto reply = co_await note_roundtrip(connection, std::move(request), std::move(accepts));
  if (!reply) co_return std::unexpected(std::move(reply.error()));
  const auto* note = reply->get<sm::NoteContent>();
  co_return fmt::format("Path: {}\nSHA-256: {}\n\n{}", note->path, note->sha256, note->content);
}

Task<Result<std::string>> run_notes_search_tool(const json::Value& arguments, DaemonConnection& connection) {
  auto query = required_str_arg(arguments, "query");
  if (!query) co_return std::unexpected(std::move(query.error()));
  auto vault = co_await resolve_vault_arg(arguments, connection);
  if (!vault) co_return std::unexpected(std::move(vault.error()));
  // The same id goes into the request and the predicate, so the results of another search are not
  // mistaken for these.
  const std::string request_id = fresh_request_id();
  DaemonConnection::Accepts accepts = [request_id](const ServerMessage& m) {
    const auto* r = m.get<sm::NoteSearchResults>();
    return (r && r->request_id == request_id) || error_for_request(m, request_id);
  };
  ClientMessage request = ClientMessage::make(cm::SearchNotes{.query = *query, .request_id = request_id, .vault_id = *vault});
  auto reply = co_await note_roundtrip(connection, std::move(request), std::move(accepts));
  if (!reply) co_return std::unexpected(std::move(reply.error()));
  const auto& hits = reply->get<sm::NoteSearchResults>()->hits;
  if (hits.empty()) co_return std::string("No matching notes found.");
  std::vector<std::string> blocks;
  for (const auto& h : hits) blocks.push_back(hit_block(h));
  co_return fmt::format("{}", fmt::join(blocks, "\n\n"));
}

// Writes in one of two ways. With base_sha256 the note is replaced if it still has that hash.
// Without it the note is first created, then read for its hash, then written with that hash as
// base, so an existing note is not overwritten by a caller that has not read it.
Task<Result<std::string>> run_notes_write_tool(const json::Value& arguments, DaemonConnection& connection) {
  auto path = required_str_arg(arguments, "path");
  if (!path) co_return std::unexpected(std::move(path.error()));
  const json::Value* content = arg_member(arguments, "content");
  // Only the type is checked: an empty string passes, so a note can be emptied on purpose.
  if (!content || !content->is_string()) co_return fail("content is required");
  // A base that is blank or not a string counts as none: the note is then created first.
  std::optional<std::string> base;
  if (const json::Value* b = arg_member(arguments, "base_sha256"); b && b->is_string()) {
    auto trimmed = optional_str_arg(arguments, "base_sha256");
    // Both the Result and the optional inside it must hold a value; in any other case the base
    // stays unset and the creating path below is taken.
    if (trimmed && *trimmed) base = **trimmed;
  }
  auto vault = co_await resolve_vault_arg(arguments, connection);
  if (!vault) co_return std::unexpected(std::move(vault.error()));
  if (!base) {
    const std::string request_id = fresh_request_id();
    ClientMessage create = ClientMessage::make(cm::CreateNote{.path = *path, .request_id = request_id, .vault_id = *vault});
    DaemonConnection::Accepts created_reply = action_result_for(request_id);
    auto created = co_await note_roundtrip(connection, std::move(create), std::move(created_reply));
    // A failed creation stops here, before any content is sent. The daemon's message is kept, and
    // the added hint covers the common case of a note that is already there.
    if (!created)
      co_return failf("{}. If this note already exists, read it first and pass its SHA-256.", created.error().message());
    DaemonConnection::Accepts first = [](const ServerMessage& m) { return m.get<sm::NoteContent>() || m.get<sm::NoteError>(); };
    ClientMessage read = ClientMessage::make(cm::ReadNote{.path = *path, .vault_id = *vault});
    auto fresh = co_await note_roundtrip(connection, std::move(read), std::move(first));
    if (!fresh) co_return std::unexpected(std::move(fresh.error()));
    // From here both ways are the same: the write carries a base, and a change made since this
    // read is reported as a conflict.
    base = fresh->get<sm::NoteContent>()->sha256;
  }
  // Copied, because `content` points into the const arguments, while write_with_base takes its
  // text by value.
  std::string text = content->as_string();
  co_return co_await write_with_base(connection, std::move(*path), std::move(text), std::move(base), std::move(*vault));
}

// The answer names the destination from the daemon's reply, not the "to" argument, so it shows the
// path the note really got.
Task<Result<std::string>> run_notes_move_tool(const json::Value& arguments, DaemonConnection& connection) {
  auto from = required_str_arg(arguments, "from");
  if (!from) co_return std::unexpected(std::move(from.error()));
  auto to = required_str_arg(arguments, "to");
  if (!to) co_return std::unexpected(std::move(to.error()));
  auto vault = co_await resolve_vault_arg(arguments, connection);
  if (!vault) co_return std::unexpected(std::move(vault.error()));
  const std::string request_id = fresh_request_id();
  ClientMessage request =
      ClientMessage::make(cm::RenameNote{.from = *from, .to = *to, .request_id = request_id, .vault_id = *vault});
  auto moved = co_await await_note_action(connection, std::move(request), request_id);
  if (!moved) co_return std::unexpected(std::move(moved.error()));
  co_return fmt::format("Moved {} to {}.", *from, *moved);
}

// The deletion carries no hash, so unlike a write it does not depend on the note being unchanged
// since it was read.
Task<Result<std::string>> run_notes_delete_tool(const json::Value& arguments, DaemonConnection& connection) {
  auto path = required_str_arg(arguments, "path");
  if (!path) co_return std::unexpected(std::move(path.error()));
  auto vault = co_await resolve_vault_arg(arguments, connection);
  if (!vault) co_return std::unexpected(std::move(vault.error()));
  const std::string request_id = fresh_request_id();
  ClientMessage request = ClientMessage::make(cm::DeleteNote{.path = *path, .request_id = request_id, .vault_id = *vault});
  auto deleted = co_await await_note_action(connection, std::move(request), request_id);
  if (!deleted) co_return std::unexpected(std::move(deleted.error()));
  co_return fmt::format("Deleted {}.", *deleted);
}

// The last four names are second names for list, read, search and write. The list must agree with
// run_notes_tool, where a name missing from the dispatch ends as "unknown tool".
bool is_notes_tool(std::string_view name) {
  static constexpr std::string_view kNames[] = {
      "wendro_notes_vaults", "wendro_notes_list",  "wendro_notes_read",  "wendro_notes_search", "wendro_notes_write",
      "wendro_notes_move",   "wendro_notes_delete", "wendro_list_notes", "wendro_read_note",    "wendro_search_notes",
      "wendro_write_note"};
  return std::ranges::find(kNames, name) != std::end(kNames);
}

// Works on a connection that the caller owns and leaves it open. Both names of a tool lead to the
// same body, so their behaviour cannot drift apart.
Task<Result<std::string>> run_notes_tool(const std::string& name, const json::Value& arguments,
                                         DaemonConnection& connection) {
  if (name == "wendro_notes_vaults") co_return co_await run_notes_vaults_tool(connection);
  if (name == "wendro_notes_list" || name == "wendro_list_notes") co_return co_await run_notes_list_tool(arguments, connection);
  if (name == "wendro_notes_read" || name == "wendro_read_note") co_return co_await run_notes_read_tool(arguments, connection);
  if (name == "wendro_notes_search" || name == "wendro_search_notes")
    co_return co_await run_notes_search_tool(arguments, connection);
  if (name == "wendro_notes_write" || name == "wendro_write_note")
    co_return co_await run_notes_write_tool(arguments, connection);
  if (name == "wendro_notes_move") co_return co_await run_notes_move_tool(arguments, connection);
  if (name == "wendro_notes_delete") co_return co_await run_notes_delete_tool(arguments, connection);
  co_return failf("unknown tool: {}", name);
}

// Opens a connection for this one call. The answer is held as a Result, not unpacked, so that the
// connection is closed after a failed tool as well as after a successful one.
Task<Result<std::string>> call_notes_tool(const std::string& name, const json::Value& arguments,
                                          const ToolConnectSettings& settings) {
  auto connection = co_await connect_for_tools(settings);
  if (!connection) co_return std::unexpected(std::move(connection.error()));
  auto answer = co_await run_notes_tool(name, arguments, *connection);
  co_await connection->close();
  co_return answer;
}

}  // namespace wendro::client::mcp
