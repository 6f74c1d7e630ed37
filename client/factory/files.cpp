/*
 * Turns the JSON arguments of the file tools into requests to the daemon, and its answers into
 * JSON or a line of text. The list, read and write tools share one path: check the arguments, look
 * up the project or account where one is named, then send a request with a fresh id and wait for
 * the answer to that id. Bad arguments therefore fail before anything is sent. A write that was
 * given no revision first goes through the read path to get one. No state is kept between calls.
 */
#include "client/factory/files.hpp"

#include <fmt/format.h>

#include "client/factory/project_args.hpp"
#include "client/factory/references.hpp"
#include "protocol/client_message/factory/factory_company.hpp"
#include "protocol/rec/enum_name.hpp"
#include "protocol/server_message/factory/factory.hpp"
#include "protocol/server_message/forges.hpp"
#include "util/text/ascii.hpp"

namespace wendro::client::factory {

namespace cm = client_message;
namespace sm = server_message;

namespace {

// Declares var as the whole Result, so later lines reach the value through *var or var->. It
// leaves by co_return, so it works in coroutines only; the plain functions here spell the same
// check out. It expands to two statements, so it must not be the body of an if without braces.
#define WENDRO_TRY(var, expr)                                              \
  auto var = (expr);                                                       \
  if (!var) co_return std::unexpected(std::move(var.error()))

// An explicit null counts as absent, and so does every key when args is not an object. The result
// points at the value found by args, so args has to outlive it.
const json::Value* member(const json::Value& args, std::string_view key) {
  if (!args.is_object()) return nullptr;
  const json::Value* v = args.find(key);
  return v && !v->is_null() ? v : nullptr;
}

// Blank text counts as not given, so an optional with a value is never empty here: "  app " gives
// "app", "   " gives none. A value of another type is an error, not a missing argument.
Result<std::optional<std::string>> text_arg(const json::Value& args, std::string_view key) {
  const json::Value* v = member(args, key);
  if (!v) return std::optional<std::string>();
  if (!v->is_string()) return failf("{} must be a string", key);
  const auto t = text::trim_space(v->as_string());
  if (t.empty()) return std::optional<std::string>();
  return std::optional<std::string>(std::string(t));
}

// Absent, null and false all give false. Only a JSON boolean is taken: the string "true" is
// refused.
Result<bool> flag_arg(const json::Value& args, std::string_view key) {
  const json::Value* v = member(args, key);
  if (!v) return false;
  if (!v->is_bool()) return failf("{} must be true or false", key);
  return v->as_bool();
}

// A random part in each id keeps the answers to two requests on the same link apart.
std::string new_files_id() { return "files-" + Uuid::v4().to_string(); }

// What a target names before its project or account is looked up.
struct Target {
  // The kind decides which fields below are filled: settings uses none, folder_team only the path,
  // overlay the name and the overlay, and the two repository kinds the name and the path.
  enum class Kind { settings, overlay, project_repo, company_repo, folder_team } kind{};
  std::string name;  // the project or the account as given
  std::string path;
  FactoryOverlayFile overlay{};
};

// Works from the arguments alone: the type of each is checked first, then that exactly one owner
// is named, then what that owner allows. The name stays as given until resolve_target looks it up.
Result<Target> read_file_ref_args(const json::Value& args) {
  auto project = text_arg(args, "project");
  if (!project) return std::unexpected(std::move(project.error()));
  auto company = text_arg(args, "company");
  if (!company) return std::unexpected(std::move(company.error()));
  auto folder_team = flag_arg(args, "folder_team");
  if (!folder_team) return std::unexpected(std::move(folder_team.error()));
  auto settings = flag_arg(args, "settings");
  if (!settings) return std::unexpected(std::move(settings.error()));
  auto path = text_arg(args, "path");
  if (!path) return std::unexpected(std::move(path.error()));
  auto overlay = text_arg(args, "overlay");
  if (!overlay) return std::unexpected(std::move(overlay.error()));
  // A false flag or blank text adds nothing: {project: "app", settings: false} counts 1 and
  // passes, {project: "app", settings: true} counts 2 and is refused.
  const int named = int(project->has_value()) + int(company->has_value()) + int(*folder_team) + int(*settings);
  if (named == 0) return fail("name the file: settings, project, company or folder_team");
  if (named > 1) return fail("name only one of settings, project, company and folder_team");
  // Tested ahead of the branches, so the settings, company and folder_team branches need no
  // overlay check of their own.
  if (*overlay && !*project) return fail("overlay is a project's: pass project");
  Target t;
  if (*settings) {
    if (*path) return fail("settings takes no path");
    t.kind = Target::Kind::settings;
  } else if (*project) {
    if (*path && *overlay) return fail("pass path or overlay, not both");
    if (!*path && !*overlay) return fail("with project pass path (a repository file) or overlay (rules or risk)");
    t.name = **project;
    if (*overlay) {
      // The match is exact and case-sensitive, so "Rules" is refused. Only two words get past this
      // line, which is why the choice below can treat everything but "rules" as Risk.
      if (**overlay != "rules" && **overlay != "risk") return failf("overlay must be rules or risk, not '{}'", **overlay);
      t.kind = Target::Kind::overlay;
      t.overlay = **overlay == "rules" ? FactoryOverlayFile::Rules : FactoryOverlayFile::Risk;
    } else {
      t.kind = Target::Kind::project_repo;
      t.path = **path;
    }
  } else if (*company) {
    if (!*path) return fail("with company pass path (a company repository file)");
    t.kind = Target::Kind::company_repo;
    t.name = **company;
    t.path = **path;
  } else {
    t.kind = Target::Kind::folder_team;
    // The folder team is the one target with a default path: {folder_team: true} alone, or with a
    // blank path, means company.toml.
    t.path = path->value_or("company.toml");
  }
  return t;
}

// The file the target names, its project or account looked up on the daemon.
Task<Result<FactoryFileRef>> resolve_target(FactoryLink& link, Target target) {
  FactoryFileRef ref;
  // Settings and the folder team need no lookup, so they cost no request. The other kinds fetch
  // just the list they search, and a failed fetch or lookup ends the coroutine with that error.
  switch (target.kind) {
    case Target::Kind::settings:
      ref.v = FactoryFileRef::FactorySettings{};
      break;
    case Target::Kind::folder_team:
      ref.v = FactoryFileRef::LocalTeam{.path = target.path};
      break;
    case Target::Kind::overlay:
    case Target::Kind::project_repo: {
      WENDRO_TRY(lists, co_await load_factory_lookup_lists(link, true, false));
      WENDRO_TRY(project, resolve_factory_project(lists->projects, target.name));
      // The reference carries the project's id, not the name the caller typed. It is taken inside
      // this block, while the fetched list is still alive.
      if (target.kind == Target::Kind::overlay) ref.v = FactoryFileRef::ProjectOverlay{.project_id = (*project)->id, .file = target.overlay};
      else ref.v = FactoryFileRef::ProjectRepo{.project_id = (*project)->id, .path = target.path};
      break;
    }
    case Target::Kind::company_repo: {
      WENDRO_TRY(lists, co_await load_factory_lookup_lists(link, false, true));
      WENDRO_TRY(account, resolve_github_account(lists->accounts, target.name));
      ref.v = FactoryFileRef::CompanyRepo{.account_id = (*account)->id, .path = target.path};
      break;
    }
  }
  co_return ref;
}

// Writes null for a missing value instead of leaving the key out, so the answers built with it
// have the same keys each time.
json::Value text_or_null(const std::optional<std::string>& s) { return s ? json::Value(*s) : json::Value(); }

}  // namespace

// The two fetches run one after the other, and a failure in either fails the call, so a caller
// never gets half of what it asked for. A list that was not asked for stays empty, which looks the
// same as a list without entries.
Task<Result<FactoryLookupLists>> load_factory_lookup_lists(FactoryLink& link, bool projects, bool accounts) {
  FactoryLookupLists lists;
  if (projects) {
    WENDRO_TRY(board, co_await fetch_factory_board(link));
    lists.projects = std::move(board->projects);
  }
  if (accounts) {
    ClientMessage request = ClientMessage::of(ClientMessageKind::ListGithubAccounts);
    // This request carries no id, so its answer is recognised by kind alone. That check is also
    // what allows the unguarded get below.
    DaemonConnection::Accepts accepts = accept_kind(ServerMessageKind::GithubAccounts);
    WENDRO_TRY(reply, co_await link.exchange(std::move(request), std::move(accepts)));
    lists.accounts = std::move(reply->get<sm::GithubAccounts>()->accounts);
  }
  co_return lists;
}

Task<Result<FileRead>> fetch_factory_file(FactoryLink& link, FactoryFileRef file) {
  const std::string request_id = new_files_id();
  // The id is captured by value, so the predicate does not depend on this function's local. The
  // null test comes first because get gives no pointer for a message of another kind.
  DaemonConnection::Accepts accepts = [request_id](const ServerMessage& m) {
    const auto* text = m.get<sm::FactoryFileText>();
    return text && text->request_id == request_id;
  };
  ClientMessage request = ClientMessage::make(cm::ReadFactoryFile{.file = file, .request_id = request_id});
  WENDRO_TRY(reply, co_await link.exchange(std::move(request), std::move(accepts)));
  const auto* text = reply->get<sm::FactoryFileText>();
  // The error has to be tested before the text: an absent text without an error is a normal
  // answer, a file that does not exist. The reference returned is the one in the daemon's answer,
  // not the one passed in.
  if (text->error) co_return std::unexpected(link.refusal(*text->error));
  co_return FileRead{.file = text->file, .text = text->text, .revision = text->revision};
}

// Goes the opposite way to read_file_ref_args. Each form names exactly one of settings, project,
// company and folder_team, as the count there demands, and projects and companies are given by id,
// so a renamed project does not break a stored target.
json::Value file_ref_tool_arguments(const FactoryFileRef& file) {
  if (std::holds_alternative<FactoryFileRef::FactorySettings>(file.v)) return json::Object{{"settings", json::Value(true)}};
  if (const auto* o = std::get_if<FactoryFileRef::ProjectOverlay>(&file.v))
    return json::Object{{"overlay", json::Value(rec::enum_name(o->file))}, {"project", json::Value(o->project_id.to_string())}};
  if (const auto* p = std::get_if<FactoryFileRef::ProjectRepo>(&file.v))
    return json::Object{{"path", json::Value(p->path)}, {"project", json::Value(p->project_id.to_string())}};
  if (const auto* c = std::get_if<FactoryFileRef::CompanyRepo>(&file.v))
    return json::Object{{"company", json::Value(c->account_id.to_string())}, {"path", json::Value(c->path)}};
  // LocalTeam is what remains after the tests above. A new kind of reference without its own
  // branch would make std::get throw here, and likewise in factory_files_target_label.
  return json::Object{{"folder_team", json::Value(true)}, {"path", json::Value(std::get<FactoryFileRef::LocalTeam>(file.v).path)}};
}

// For repository files this is the path alone, without the project or company, so files of two
// projects can share a label. Use it for display and file_ref_tool_arguments to identify a file.
std::string factory_files_target_label(const FactoryFileRef& file) {
  if (std::holds_alternative<FactoryFileRef::FactorySettings>(file.v)) return "factory settings";
  if (const auto* o = std::get_if<FactoryFileRef::ProjectOverlay>(&file.v))
    return o->file == FactoryOverlayFile::Rules ? "rules overlay" : "risk overlay";
  if (const auto* p = std::get_if<FactoryFileRef::ProjectRepo>(&file.v)) return p->path;
  if (const auto* c = std::get_if<FactoryFileRef::CompanyRepo>(&file.v)) return c->path;
  return std::get<FactoryFileRef::LocalTeam>(file.v).path;
}

// The same count as for a single file, but settings is not among the choices. Two empty strings
// can stand for the folder team in the result because text_arg never hands back an empty value.
Result<FilesScopeArgs> read_files_scope_args(const json::Value& args) {
  auto project = text_arg(args, "project");
  if (!project) return std::unexpected(std::move(project.error()));
  auto company = text_arg(args, "company");
  if (!company) return std::unexpected(std::move(company.error()));
  auto folder_team = flag_arg(args, "folder_team");
  if (!folder_team) return std::unexpected(std::move(folder_team.error()));
  const int named = int(project->has_value()) + int(company->has_value()) + int(*folder_team);
  if (named == 0) return fail("name the files: project, company or folder_team");
  if (named > 1) return fail("name only one of project, company and folder_team");
  return FilesScopeArgs{.project = project->value_or(""), .company = company->value_or("")};
}

Task<Result<FilesListing>> list_factory_files_tool(FactoryLink& link, const json::Value& args) {
  WENDRO_TRY(scope_args, read_files_scope_args(args));
  FactoryFilesScope scope;
  if (!scope_args->project.empty()) {
    WENDRO_TRY(lists, co_await load_factory_lookup_lists(link, true, false));
    WENDRO_TRY(found, resolve_factory_project(lists->projects, scope_args->project));
    scope.v = FactoryFilesScope::Project{.project_id = (*found)->id};
  } else if (!scope_args->company.empty()) {
    WENDRO_TRY(lists, co_await load_factory_lookup_lists(link, false, true));
    WENDRO_TRY(found, resolve_github_account(lists->accounts, scope_args->company));
    scope.v = FactoryFilesScope::Company{.account_id = (*found)->id};
  } else {
    // Reached only with folder_team true, since read_files_scope_args refuses arguments that name
    // nothing.
    scope.v = FactoryFilesScope::FolderTeam{};
  }
  const std::string request_id = new_files_id();
  DaemonConnection::Accepts accepts = [request_id](const ServerMessage& m) {
    const auto* files = m.get<sm::FactoryFiles>();
    return files && files->request_id == request_id;
  };
  ClientMessage request = ClientMessage::make(cm::ListFactoryFiles{.scope = scope, .request_id = request_id});
  WENDRO_TRY(reply, co_await link.exchange(std::move(request), std::move(accepts)));
  auto* files = reply->get<sm::FactoryFiles>();
  // An error fails the call only when no files came with it. With three files and an error, the
  // caller gets the three files and the error text beside them.
  if (files->error && files->files.empty()) co_return std::unexpected(link.refusal(*files->error));
  co_return FilesListing{.files = std::move(files->files), .repo = files->repo, .branch = files->branch, .error = files->error};
}

// The reference is resolved first, so an unknown project or company is reported without a read
// being sent.
Task<Result<FileRead>> read_factory_file_tool(FactoryLink& link, const json::Value& args) {
  WENDRO_TRY(target, read_file_ref_args(args));
  WENDRO_TRY(file, co_await resolve_target(link, std::move(*target)));
  co_return co_await fetch_factory_file(link, std::move(*file));
}

Result<FileWriteBody> read_file_write_body(const json::Value& args) {
  // Not read through text_arg, which would trim the content and take an empty text as missing.
  // Here {text: ""} is a real value that makes the file empty, while {text: null} counts as not
  // given.
  const json::Value* text = member(args, "text");
  if (text && !text->is_string()) return fail("text must be a string");
  auto remove = flag_arg(args, "delete");
  if (!remove) return std::unexpected(std::move(remove.error()));
  if (text && *remove) return fail("pass text or delete, not both");
  // Deletion has to be asked for outright: a call that forgot its text is refused and does not
  // remove the file.
  if (!text && !*remove) return fail("pass text, or delete true to remove the file");
  auto revision = text_arg(args, "revision");
  if (!revision) return std::unexpected(std::move(revision.error()));
  FileWriteBody body{.revision = std::move(*revision)};
  // When deleting, body.text stays none, and that is what the save request carries to mean
  // removal.
  if (text) body.text = text->as_string();
  return body;
}

// Both the target and the body are checked before the first request, so a malformed write never
// reaches the daemon.
Task<Result<std::string>> write_factory_file_tool(FactoryLink& link, const json::Value& args) {
  WENDRO_TRY(target, read_file_ref_args(args));
  WENDRO_TRY(body, read_file_write_body(args));
  WENDRO_TRY(file, co_await resolve_target(link, std::move(*target)));
  // Refers to the caller's own revision and is read again at the end to choose the message. So
  // body must stay alive, and a fetched revision goes into used, never into body.
  const std::optional<std::string>& revision = body->revision;
  std::optional<std::string> used = revision;
  if (!used) {
    // Without a revision from the caller, the current one is sent, so edits made before this fetch
    // do not count as a conflict. If the fetch fails, nothing is saved.
    WENDRO_TRY(current, co_await fetch_factory_file(link, *file));
    used = current->revision;
  }
  const std::string request_id = new_files_id();
  ClientMessage request = ClientMessage::make(
      cm::SaveFactoryFile{.file = *file, .text = std::move(body->text), .revision = used, .request_id = request_id});
  // The id passed here must be the one inside the request, as the answer is matched by it.
  WENDRO_TRY(done, co_await send_factory_action(link, std::move(request), request_id));
  if (revision) co_return fmt::format("{}: {}", *done, factory_files_target_label(*file));
  co_return fmt::format("{}: {} (no revision given, so it was saved over the current version without a conflict check)", *done,
                        factory_files_target_label(*file));
}

// The target in each row can be passed back as arguments to the read and write tools. Keys are
// listed alphabetically, as in the other objects built here; keep new ones in order.
json::Value factory_file_row(const FactoryFileEntry& f) {
  return json::Object{{"bytes", json::Value(f.bytes)},
                      {"exists", json::Value(f.exists)},
                      {"kind", json::Value(rec::enum_name(f.kind))},
                      {"name", json::Value(factory_files_target_label(f.file))},
                      {"save", json::Value(rec::enum_name(f.save))},
                      {"target", file_ref_tool_arguments(f.file)}};
}

// Rows keep the order of the listing. The error is included because a listing can hold files and
// an error at once.
json::Value files_list_json(const FilesListing& listing) {
  json::Array files;
  for (const auto& f : listing.files) files.push_back(factory_file_row(f));
  return json::Object{{"branch", text_or_null(listing.branch)},
                      {"error", text_or_null(listing.error)},
                      {"files", json::Value(std::move(files))},
                      {"repo", text_or_null(listing.repo)}};
}

// Existence follows from the text: an empty file gives exists true and text "", a missing one
// exists false and text null.
json::Value file_read_json(const FileRead& read) {
  return json::Object{{"exists", json::Value(read.text.has_value())},
                      {"name", json::Value(factory_files_target_label(read.file))},
                      {"revision", text_or_null(read.revision)},
                      {"target", file_ref_tool_arguments(read.file)},
                      {"text", text_or_null(read.text)}};
}

#undef WENDRO_TRY

}  // namespace wendro::client::factory
