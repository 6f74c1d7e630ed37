/*
 * Carries out the workspace tools by turning their JSON arguments into daemon requests and the
 * replies into JSON text. The dispatcher picks a handler by exact tool name, and each handler
 * checks its arguments before it connects, so a wrong argument never reaches the daemon. Create
 * and update send a single request through a shared helper, while delete and open hold a
 * connection themselves and must close it on success and failure alike. No state is kept between
 * calls.
 */
#include "client/mcp/tools/workspace.hpp"

#include <filesystem>

#include "client/commands/projects/workspace_open.hpp"
#include "client/mcp/record_lookup.hpp"
#include "client/mcp/tool_args.hpp"
#include "protocol/server_message/files/projects.hpp"
#include "util/text/ascii.hpp"
#include "util/within.hpp"

namespace wendro::client::mcp {

namespace cm = client_message;
namespace sm = server_message;
using Kind = ServerMessageKind;

namespace {

constexpr std::size_t kStringBudget = 4000;
constexpr std::size_t kNameLimit = 120;
constexpr std::size_t kDescriptionLimit = 2000;

// The result is a view into the caller's text, which must outlive it. Once a first non-blank
// character is found a last one exists too, so the length cannot go wrong.
std::string_view trim(std::string_view s) {
  constexpr std::string_view kSpace = " \t\n\r\f\v";
  const auto first = s.find_first_not_of(kSpace);
  if (first == std::string_view::npos) return {};
  return s.substr(first, s.find_last_not_of(kSpace) - first + 1);
}

// Counts UTF-8 characters rather than bytes by skipping continuation bytes, whose top two bits are
// 10. An "é" is stored as C3 A9: C3 counts, A9 does not, so the result is 1. The bytes are not
// checked for being valid UTF-8.
std::size_t scalar_count(std::string_view s) {
  std::size_t n = 0;
  for (unsigned char c : s) n += (c & 0xC0) != 0x80;
  return n;
}

// Absent, null or blank: "<key> is required"; not a string: "<key> must be a string".
Result<std::string> require_string_arg(const json::Value& args, std::string_view key) {
  const json::Value* v = arg_member(args, key);
  // Catches a wrong type first, so that a number gets its own message instead of being reported as
  // missing; null and absent values go on to the shared reader.
  if (v && !v->is_null() && !v->is_string()) return failf("{} must be a string", key);
  return required_str_arg(args, key);
}

// Absent or null: none; a string: its trimmed text, an empty one included (it clears).
Result<std::optional<std::string>> clearing_text(const json::Value& args, std::string_view key) {
  const json::Value* v = arg_member(args, key);
  if (!v || v->is_null()) return std::optional<std::string>();
  if (!v->is_string()) return failf("{} must be a string", key);
  return std::optional<std::string>(std::string(trim(v->as_string())));
}

Result<void> within_limit(const std::optional<std::string>& text, std::string_view key, std::size_t limit) {
  // An absent text passes, and so does one exactly at the limit: a name of 120 characters is
  // accepted, one of 121 is refused.
  if (text && scalar_count(*text) > limit) return failf("{} is longer than {} characters", key, limit);
  return {};
}

Result<void> absolute_dir(const std::string& dir) {
  // Looks only at the form of the path, not at the disk. A relative path would mean a different
  // folder depending on the working directory of the process that resolves it.
  if (!std::filesystem::path(dir).is_absolute()) return failf("dir must be an absolute path, got {}", dir);
  return {};
}

std::map<std::string, std::string> run_as_all(const std::optional<std::string>& user) {
  std::map<std::string, std::string> out;
  // The key "*" stands in the place of a node, so one user covers all of them. No user and an
  // empty user both give an empty map, so a caller that must tell them apart has to test the
  // optional first.
  if (user && !user->empty()) out["*"] = *user;
  return out;
}

json::Value text_or_null(const std::optional<std::string>& s) { return s ? json::Value(*s) : json::Value(); }

json::Value run_as_value(const std::map<std::string, std::string>& users) {
  json::Object out;
  // The map iterates in key order, so the same users come out in the same order each time.
  for (const auto& [node, user] : users) out.push_back(json::Member{node, json::Value(user)});
  return json::Value(std::move(out));
}

// Unset project fields are written as null rather than left out, so a reader finds their keys in
// each answer. Only the shell and the note are conditional: creation passes a note and no shell,
// an update the reverse. The keys are added in alphabetical order.
json::Value project_answer(const Project& p, bool with_shell, std::optional<std::string_view> note) {
  json::Object out;
  if (with_shell) out.push_back(json::Member{"default_shell", text_or_null(p.default_shell)});
  out.push_back(json::Member{"description", text_or_null(p.description)});
  out.push_back(json::Member{"dir", json::Value(p.working_dir)});
  out.push_back(json::Member{"id", json::Value(p.id.to_string())});
  out.push_back(json::Member{"name", json::Value(p.name)});
  out.push_back(json::Member{"node_id", p.node_id ? json::Value(p.node_id->to_string()) : json::Value()});
  if (note) out.push_back(json::Member{"note", json::Value(*note)});
  out.push_back(json::Member{"run_as_users", run_as_value(p.run_as_users)});
  return json::Value(std::move(out));
}

// Sends one request and unpacks its reply. A failed request keeps its own error, while a reply of
// another type than Reply becomes an error that names the request, so request_name should match
// the message sent.
template <class Reply>
Task<Result<Reply>> ask(const ToolConnectSettings& settings, ClientMessage message, DaemonConnection::Accepts accepts,
                        std::string_view request_name) {
  auto reply = co_await tool_request(settings, std::move(message), std::move(accepts));
  if (!reply) co_return std::unexpected(std::move(reply.error()));
  const auto* payload = reply->template get<Reply>();
  if (!payload) co_return std::unexpected(unexpected_response(request_name));
  // The payload points into the reply, which ends with this coroutine, so its content is copied
  // out.
  co_return *payload;
}

Task<Result<std::string>> create(const json::Value& args, const ToolConnectSettings& settings) {
  auto request = read_workspace_create_args(args);
  if (!request) co_return std::unexpected(std::move(request.error()));
  ClientMessage message = ClientMessage::make(std::move(*request));
  auto accept = accept_kind(Kind::ProjectCreated);
  auto created = co_await ask<sm::ProjectCreated>(settings, std::move(message), std::move(accept), "CreateProject");
  if (!created) co_return std::unexpected(std::move(created.error()));
  co_return render_tool_json(project_answer(created->project, false, "The project is in the user's Wendro app now."),
                             kStringBudget, settings.token);
}

Task<Result<std::string>> update(const json::Value& args, const ToolConnectSettings& settings) {
  auto request = read_workspace_update_args(args);
  if (!request) co_return std::unexpected(std::move(request.error()));
  ClientMessage message = ClientMessage::make(std::move(*request));
  auto accept = accept_kind(Kind::ProjectUpdated);
  auto updated = co_await ask<sm::ProjectUpdated>(settings, std::move(message), std::move(accept), "UpdateProject");
  if (!updated) co_return std::unexpected(std::move(updated.error()));
  co_return render_tool_json(project_answer(updated->project, true, std::nullopt), kStringBudget, settings.token);
}

Task<Result<std::vector<Project>>> fetch_projects(DaemonConnection& connection) {
  ClientMessage message = ClientMessage::of(ClientMessageKind::ListProjects);
  const auto accepts = accept_kind(Kind::ProjectList);
  auto request = tool_roundtrip(connection, std::move(message), accepts);
  auto reply = co_await within(std::chrono::seconds(120), std::move(request));
  // There are two layers to test, in this order: the outer one is empty when the 120 seconds ran
  // out, the inner one holds the request's own result or error.
  if (!reply) co_return fail("no reply within 120s");
  if (!*reply) co_return std::unexpected(std::move(reply->error()));
  const auto* list = (*reply)->get<sm::ProjectList>();
  if (!list) co_return std::unexpected(unexpected_response("ListProjects"));
  co_return list->projects;
}

// The delete request takes only an id, but the caller may pass a name, so the project list is
// fetched first and searched. The project found there also supplies the folder and name for the
// answer.
Task<Result<std::string>> remove(const json::Value& args, const ToolConnectSettings& settings) {
  auto wanted = require_string_arg(args, "workspace");
  if (!wanted) co_return std::unexpected(std::move(wanted.error()));
  auto connection = co_await connect_for_tools(settings);
  if (!connection) co_return std::unexpected(std::move(connection.error()));
  // Every branch below stores its outcome here instead of returning, so that all of them reach the
  // close at the end. An early co_return added in between would skip it.
  Result<std::string> answer;
  auto projects = co_await fetch_projects(*connection);
  if (!projects) {
    answer = std::unexpected(std::move(projects.error()));
  } else if (auto project = find_workspace(*projects, *wanted); !project) {
    answer = std::unexpected(std::move(project.error()));
  } else {
    const Uuid id = project->id;
    ClientMessage message = ClientMessage::make(cm::DeleteProject{.project_id = id});
    // Only the deletion of this very project ends the wait; a ProjectDeleted for another id is not
    // taken as the reply.
    DaemonConnection::Accepts accepts = [id](const ServerMessage& m) {
      const auto* deleted = m.get<sm::ProjectDeleted>();
      return deleted && deleted->project_id == id;
    };
    auto deleted = co_await tool_roundtrip(*connection, std::move(message), accepts);
    if (!deleted) {
      answer = std::unexpected(std::move(deleted.error()));
    } else {
      json::Object out{json::Member{"dir", json::Value(project->working_dir)}, json::Member{"id", json::Value(id.to_string())},
                       json::Member{"name", json::Value(project->name)},
                       json::Member{"note", json::Value("Deleted with its sessions. The folder on disk is untouched.")}};
      answer = render_tool_json(json::Value(std::move(out)), kStringBudget, settings.token);
    }
  }
  co_await connection->close();
  co_return answer;
}

Task<Result<std::string>> open(const json::Value& args, const ToolConnectSettings& settings) {
  auto request = read_workspace_open_args(args);
  if (!request) co_return std::unexpected(std::move(request.error()));
  auto connection = co_await connect_for_tools(settings);
  if (!connection) co_return std::unexpected(std::move(connection.error()));
  auto opened = co_await open_workspace(*connection, settings.host, std::move(*request));
  // Closes before looking at the outcome, so a failed open does not leave by a path that skips the
  // close.
  co_await connection->close();
  if (!opened) co_return std::unexpected(std::move(opened.error()));
  co_return render_tool_json(workspace_open_result_json(*opened), kStringBudget, settings.token);
}

}  // namespace

// These names must stay in step with the dispatcher below: a name added only here would end in its
// "unknown workspace tool" error.
bool is_workspace_tool(std::string_view name) {
  return name == "wendro_workspace_create" || name == "wendro_workspace_update" || name == "wendro_workspace_open" ||
         name == "wendro_workspace_delete";
}

Task<Result<std::string>> run_workspace_tool(const std::string& name, const json::Value& arguments,
                                             const ToolConnectSettings& settings) {
  if (name == "wendro_workspace_create") co_return co_await create(arguments, settings);
  if (name == "wendro_workspace_update") co_return co_await update(arguments, settings);
  if (name == "wendro_workspace_delete") co_return co_await remove(arguments, settings);
  if (name == "wendro_workspace_open") co_return co_await open(arguments, settings);
  co_return failf("unknown workspace tool: {}", name);
}

Result<WorkspaceOpenArgs> read_workspace_open_args(const json::Value& args) {
  auto workspace = require_string_arg(args, "workspace");
  if (!workspace) return std::unexpected(std::move(workspace.error()));
  auto layout = optional_str_arg(args, "layout");
  if (!layout) return std::unexpected(std::move(layout.error()));
  return WorkspaceOpenArgs{.workspace = std::move(*workspace), .layout = std::move(*layout)};
}

// Checks run in a fixed order and the first failure is the one reported, so a name that is too
// long hides a bad folder.
Result<cm::CreateProject> read_workspace_create_args(const json::Value& args) {
  auto name = require_string_arg(args, "name");
  if (!name) return std::unexpected(std::move(name.error()));
  if (auto ok = within_limit(*name, "name", kNameLimit); !ok) return std::unexpected(std::move(ok.error()));
  auto dir = require_string_arg(args, "dir");
  if (!dir) return std::unexpected(std::move(dir.error()));
  if (auto ok = absolute_dir(*dir); !ok) return std::unexpected(std::move(ok.error()));
  std::error_code ec;
  // The error_code form returns false instead of throwing, so a missing path, a plain file and a
  // folder that cannot be examined all give this same message.
  if (!std::filesystem::is_directory(*dir, ec)) return failf("{} is not a folder on this node: create it first", *dir);
  auto description = optional_str_arg(args, "description");
  if (!description) return std::unexpected(std::move(description.error()));
  if (auto ok = within_limit(*description, "description", kDescriptionLimit); !ok)
    return std::unexpected(std::move(ok.error()));
  auto run_as = optional_str_arg(args, "run_as_user");
  if (!run_as) return std::unexpected(std::move(run_as.error()));
  return cm::CreateProject{.name = std::move(*name),
                           .description = std::move(*description),
                           .working_dir = std::move(*dir),
                           .run_as_users = run_as_all(*run_as)};
}

Result<cm::UpdateProject> read_workspace_update_args(const json::Value& args) {
  auto id_text = require_string_arg(args, "project_id");
  if (!id_text) return std::unexpected(std::move(id_text.error()));
  // Unlike deletion, an update accepts no workspace name, only an id.
  auto id = Uuid::parse(*id_text);
  if (!id) return failf("project_id {} is not a UUID", *id_text);
  auto name = optional_str_arg(args, "name");
  if (!name) return std::unexpected(std::move(name.error()));
  if (auto ok = within_limit(*name, "name", kNameLimit); !ok) return std::unexpected(std::move(ok.error()));
  // Description, user and shell use the clearing reader: an absent value leaves the field alone,
  // while an empty string is kept and sent on to clear it.
  auto description = clearing_text(args, "description");
  if (!description) return std::unexpected(std::move(description.error()));
  if (auto ok = within_limit(*description, "description", kDescriptionLimit); !ok)
    return std::unexpected(std::move(ok.error()));
  auto dir = optional_str_arg(args, "dir");
  if (!dir) return std::unexpected(std::move(dir.error()));
  // The outer optional is the argument's presence, so the path is checked only when one was given.
  // Whether the folder exists is not tested here, unlike on creation.
  if (*dir)
    if (auto ok = absolute_dir(**dir); !ok) return std::unexpected(std::move(ok.error()));
  auto run_as = clearing_text(args, "run_as_user");
  if (!run_as) return std::unexpected(std::move(run_as.error()));
  auto shell = clearing_text(args, "default_shell");
  if (!shell) return std::unexpected(std::move(shell.error()));
  // Tests presence, not content: a description of "" is a present value and counts as a change,
  // whereas a call with nothing but the project_id stops here.
  if (!*name && !*description && !*dir && !*run_as && !*shell)
    return fail("nothing to change: pass at least one of name, description, dir, run_as_user, default_shell");
  cm::UpdateProject out{.project_id = *id};
  out.name = std::move(*name);
  out.description = std::move(*description);
  out.working_dir = std::move(*dir);
  // Set only when the argument was given. An empty user then yields an empty map, which is
  // different from leaving the field untouched.
  if (*run_as) out.run_as_users = run_as_all(*run_as);
  out.default_shell = std::move(*shell);
  return out;
}

Result<Project> find_workspace(const std::vector<Project>& projects, std::string_view raw) {
  const std::string_view text = trim(raw);
  // An id match wins over any name and returns at once. Ids are compared as text, so the id must
  // be spelled as to_string writes it.
  for (const auto& p : projects)
    if (p.id.to_string() == text) return p;
  // Collects every match instead of stopping at the first, so that an ambiguous name can be told
  // from a unique one. The pointers refer into the caller's list and are used only during this
  // call.
  std::vector<const Project*> named;
  for (const auto& p : projects)
    if (project_name_matches(text, p)) named.push_back(&p);
  if (named.empty()) return failf("no workspace named `{}`", text);
  if (named.size() > 1) {
    std::string list;
    for (const auto* p : named)
      list += fmt::format("{}{} (node {}, folder {})", list.empty() ? "" : ", ", p->id.to_string(),
                          p->node_id ? p->node_id->to_string() : "any", p->working_dir);
    // With two projects of the same name the call fails and lists both ids with node and folder.
    // Deletion relies on this: an ambiguous name deletes nothing.
    return failf("{} workspaces are named `{}`, pass one of their ids: {}", named.size(), text, list);
  }
  return *named.front();
}

}  // namespace wendro::client::mcp
