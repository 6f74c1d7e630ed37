/*
 * Serves the Files tab: listing, reading and saving the factory's settings, the rules kept on a
 * project, the folder team's files and the files in a project's repository. Settings and project
 * rules live in the store; a save of them is checked against its revision and rewritten into
 * another client message. Repository files go through a mirror, found by `repo_place`, and a save
 * there commits from a temporary work clone. A read hands out a revision that the later save sends
 * back, which is how edits made in between are noticed.
 */
#include "daemon/factory/handlers/file_requests.hpp"

#include <algorithm>
#include <ctime>
#include <map>

#include <fmt/chrono.h>
#include <fmt/format.h>

#include "daemon/factory/company/folder_team.hpp"
#include "daemon/factory/company/org/org_files.hpp"
#include "daemon/factory/company/role_prompts.hpp"
#include "daemon/factory/engine/store_records.hpp"
#include "daemon/factory/forge/run_access.hpp"
#include "daemon/factory/log.hpp"
#include "daemon/factory/mirror/branch_files.hpp"
#include "daemon/factory/mirror/account_files.hpp"
#include "daemon/factory/mirror/folder_mirror.hpp"
#include "daemon/factory/mirror/publish.hpp"
#include "daemon/factory/mirror/work_clone.hpp"
#include "daemon/factory/projects/owner_checkout.hpp"
#include "daemon/factory/projects/project_settings.hpp"
#include "daemon/factory/runs/clones.hpp"
#include "daemon/factory/runs/owner_actions.hpp"
#include "daemon/factory/stages/folder_run.hpp"
#include "daemon/factory/stages/forge/publish_files.hpp"
#include "daemon/factory/rules/file_rules.hpp"
#include "protocol/server_message/factory/factory.hpp"
#include "util/crypto/bytes.hpp"
#include "util/crypto/hash.hpp"
#include "util/platform/programs/run_as.hpp"
#include "util/text/unicode.hpp"

namespace wendro::factory {
namespace {

namespace cm = client_message;
namespace sm = server_message;
using Ref = FactoryFileRef;
using log::kv;

constexpr std::string_view kNoMirror =
    "the factory's Files tab reads the repository through its mirror, which this node does not keep yet";

// None means either that no defaults are stored or that they carry no settings text; both then
// have no revision.
Result<std::optional<std::string>> settings_text(const FactoryEngine& engine) {
  auto defaults = load_defaults(engine);
  if (!defaults) return std::unexpected(std::move(defaults.error()));
  return *defaults ? (*defaults)->factory_toml : std::nullopt;
}

const std::optional<std::string>& overlay_text(const FactoryProject& project, FactoryOverlayFile file) {
  return file == FactoryOverlayFile::Rules ? project.factory_toml : project.risk_toml;
}

// Splits on every slash and keeps empty parts: `a/b` gives two parts, `a/` gives `a` and an empty
// one, and an empty path gives one empty part. The loop still runs when `at` equals the size so
// that this last part is not lost.
std::vector<std::string_view> segments(std::string_view path) {
  std::vector<std::string_view> out;
  for (std::size_t at = 0; at <= path.size();) {
    const std::size_t end = std::min(path.find('/', at), path.size());
    out.push_back(path.substr(at, end - at));
    at = end + 1;
  }
  return out;
}

// The first segment is skipped because the shown folders `.wendro` and `.claude` start with a dot
// themselves; `.wendro/.cache/x` is hidden by its second segment.
bool later_segment_hidden(std::string_view path) {
  const auto parts = segments(path);
  for (std::size_t i = 1; i < parts.size(); ++i)
    if (parts[i].starts_with('.')) return true;
  return false;
}

// What the Files tab shows of a project's repository: its agent instructions, its ".wendro/"
// folder (not the chat files) and its agent definitions.
bool project_tab_shows(std::string_view path) {
  if (!is_plain_relative_path(path) || later_segment_hidden(path)) return false;
  if (path == "AGENTS.md" || path == "CLAUDE.md") return true;
  if (path.starts_with(".wendro/")) return !path.starts_with(".wendro/chat-files/");
  constexpr std::string_view kAgents = ".claude/agents/";
  // Agent definitions are shown one level deep: `.claude/agents/tester.md` passes,
  // `.claude/agents/old/tester.md` does not.
  return path.starts_with(kAgents) && path.ends_with(".md") && path.substr(kAgents.size()).find('/') == std::string_view::npos;
}

// Absence is compared too: a missing text matches only a missing revision, so a save meant to
// create a text is refused when another save created it first, and an edit is refused when the
// text has since been cleared.
Result<void> same_revision(const std::optional<std::string>& stored, const std::optional<std::string>& given, std::string_view what) {
  if (text_revision(stored) != given) return failf("{} changed since you opened it; reload it and edit again", what);
  return {};
}

}  // namespace

// The revision is the SHA-256 of the text in hex, so equal texts have equal revisions however
// often they were saved. A text that is present but empty still has one, unlike no text at all.
std::optional<std::string> text_revision(const std::optional<std::string>& text) {
  if (!text) return std::nullopt;
  return crypto::sha256_hex(crypto::as_bytes(*text));
}

// Turns a save of the settings or of a project's rules into the message that carries the new text,
// after checking the revision. An empty optional means the request names another kind of file and
// is left to the caller.
Result<std::optional<ClientMessage>> rewrite_file_save(const FactoryEngine& engine, const cm::SaveFactoryFile& request) {
  std::optional<std::string> text = request.text;
  if (text && text::trim_unicode_space(*text).empty()) text.reset();
  if (std::holds_alternative<Ref::FactorySettings>(request.file.v)) {
    auto stored = settings_text(engine);
    if (!stored) return std::unexpected(std::move(stored.error()));
    if (auto r = same_revision(*stored, request.revision, "the factory settings"); !r) return std::unexpected(std::move(r.error()));
    return ClientMessage::make(cm::SaveFactoryDefaults{std::move(text), request.request_id});
  }
  if (const auto* overlay = std::get_if<Ref::ProjectOverlay>(&request.file.v)) {
    if (auto db = engine.store(); !db) return std::unexpected(std::move(db.error()));
    auto project = factory_project(engine, overlay->project_id);
    if (!project) return std::unexpected(std::move(project.error()));
    const bool rules = overlay->file == FactoryOverlayFile::Rules;
    if (auto r = same_revision(overlay_text(*project, overlay->file), request.revision,
                               rules ? "the project's rules" : "the project's risk rules");
        !r)
      return std::unexpected(std::move(r.error()));
    cm::PatchFactoryProject patch;
    patch.project_id = overlay->project_id;
    // A cleared text travels as an empty string in the patch, whereas the factory settings above
    // pass on no text.
    patch.request_id = request.request_id;
    (rules ? patch.patch.factory_toml : patch.patch.risk_toml) = text.value_or("");
    return ClientMessage::make(std::move(patch));
  }
  return std::nullopt;
}

// Stored texts fall through to the end, where their revision is computed from the text; the other
// kinds return from their own branch.
Result<ServerMessage> read_factory_file_request(const FactoryEngine& engine, const cm::ReadFactoryFile& request) {
  std::optional<std::string> text;
  if (std::holds_alternative<Ref::FactorySettings>(request.file.v)) {
    auto stored = settings_text(engine);
    if (!stored) return std::unexpected(std::move(stored.error()));
    text = std::move(*stored);
  } else if (const auto* overlay = std::get_if<Ref::ProjectOverlay>(&request.file.v)) {
    auto project = factory_project(engine, overlay->project_id);
    if (!project) return std::unexpected(std::move(project.error()));
    text = overlay_text(*project, overlay->file);
  } else if (const auto* repo = std::get_if<Ref::ProjectRepo>(&request.file.v)) {
    if (!project_tab_shows(repo->path)) return failf("the Files tab does not show {}", repo->path);
    // A project this node runs is read through its mirror before this; another is unknown here.
    if (auto project = factory_project(engine, repo->project_id); !project) return std::unexpected(std::move(project.error()));
    return fail(std::string(kNoMirror));
  } else if (const auto* company = std::get_if<Ref::CompanyRepo>(&request.file.v)) {
    if (!is_editable_factory_file(company->path)) return failf("the Files tab does not show {}", company->path);
    return fail(std::string(kNoMirror));
  } else {
    const auto& team_file = std::get<Ref::LocalTeam>(request.file.v);
    auto read = read_folder_team_file(engine, team_file.path);
    if (!read) return std::unexpected(std::move(read.error()));
    // A team file that does not exist is answered with neither text nor stamp rather than an
    // error. When it exists, its own stamp serves as the revision, so this branch does not use
    // `text_revision`.
    if (!*read) return ServerMessage::make(sm::FactoryFileText{request.request_id, request.file, std::nullopt, std::nullopt, std::nullopt});
    return ServerMessage::make(
        sm::FactoryFileText{request.request_id, request.file, std::move((*read)->text), std::move((*read)->stamp), std::nullopt});
  }
  auto revision = text_revision(text);
  return ServerMessage::make(sm::FactoryFileText{request.request_id, request.file, std::move(text), std::move(revision), std::nullopt});
}

// The result has two layers: an empty optional says the scope is not the folder team's, and the
// `Result` inside tells whether listing it worked. The settings entry is put before the team's
// files.
std::optional<Result<ServerMessage>> list_folder_team_files_request(const FactoryEngine& engine, const cm::ListFactoryFiles& request) {
  if (!std::holds_alternative<FactoryFilesScope::FolderTeam>(request.scope.v)) return std::nullopt;
  auto settings = factory_settings_entry(engine);
  if (!settings) return std::unexpected(std::move(settings.error()));
  auto team = folder_team_files(engine);
  if (!team) return std::unexpected(std::move(team.error()));
  std::vector<FactoryFileEntry> files{std::move(*settings)};
  files.insert(files.end(), std::make_move_iterator(team->begin()), std::make_move_iterator(team->end()));
  return ServerMessage::make(sm::FactoryFiles{request.request_id, request.scope, std::move(files), std::nullopt, std::nullopt, std::nullopt});
}

std::optional<Result<std::string>> save_folder_team_file_request(const FactoryEngine& engine, const cm::SaveFactoryFile& request) {
  const auto* file = std::get_if<Ref::LocalTeam>(&request.file.v);
  if (!file) return std::nullopt;
  return save_folder_team_file(engine, file->path, request.text, request.revision);
}

// Settles the project, its target and its account before awaiting the mirror, so a bad setting
// fails without that work. The id is taken by value so that it lives in the coroutine's frame
// across the wait.
boost::asio::awaitable<Result<MirroredProject>> mirrored_project(const FactoryEngine& engine, Uuid project_id) {
  auto project = runner_project(engine, project_id);
  if (!project) co_return std::unexpected(std::move(project.error()));
  auto target = folder_target(*project);
  if (!target) co_return std::unexpected(std::move(target.error()));
  auto account = folder_run_account(*project);
  if (!account) co_return std::unexpected(std::move(account.error()));
  auto found = platform::lookup_account(*account);
  if (!found) co_return failf("the OS user '{}' does not exist on this node", *account);
  // The uid is what counts, so an account with another name but uid 0 is refused as well.
  if (found->uid == 0) co_return fail("the project's folder is read as its run-as account; set one that is a regular account of this node");
  const std::filesystem::path factory_dir = engine.factory_dir();
  auto mirror = co_await folder_mirror(factory_dir, project->id, target->folder, target->target, *account);
  if (!mirror) co_return std::unexpected(std::move(mirror.error()));
  co_return MirroredProject{std::move(*project), std::move(*target), std::move(*mirror)};
}

namespace {

// A project this node runs, folder or forge: its repository files are served from its mirror.
// Another node's project is left to the routing, which takes the request to its runner.
bool is_repo_project(const FactoryEngine& engine, const Uuid& project_id) { return runner_project(engine, project_id).has_value(); }

// Where a project's repository files are read and saved: its mirror, brought up to date, and
// the branch the Files tab works on (a folder project's target, a forge repository's default).
struct RepoPlace {
  FactoryProject project;
  std::filesystem::path mirror;
  std::string branch;
  std::string repo;  // as the listing names it: the forge's name, or the folder
};

// Gives forge and folder projects one shape, so that listing, reading and saving work the same way
// on both.
boost::asio::awaitable<Result<RepoPlace>> repo_place(const FactoryEngine& engine, Uuid project_id) {
  auto project = runner_project(engine, project_id);
  if (!project) co_return std::unexpected(std::move(project.error()));
  if (const auto* forge = std::get_if<FactoryProjectSource::Forge>(&project->source.v)) {
    auto access = run_forge_of(engine);
    if (!access) co_return std::unexpected(std::move(access.error()));
    const ForgeCredentialLookup credentials = (*access)->credentials;
    // The source is copied because `forge` points into the project, which is moved into the result
    // before `source.repo` is read.
    const FactoryProjectSource::Forge source = *forge;
    auto found = co_await forge_project_mirror(engine, source, credentials);
    if (!found) co_return std::unexpected(std::move(found.error()));
    co_return RepoPlace{std::move(*project), std::move(found->mirror), std::move(found->branch), source.repo};
  }
  auto place = co_await mirrored_project(engine, project_id);
  if (!place) co_return std::unexpected(std::move(place.error()));
  co_return RepoPlace{std::move(place->project), std::move(place->mirror), place->target.target, place->target.folder};
}

// How a save of the project's repository file is delivered.
FactoryFileSave repo_save(const FactoryProject& project) {
  if (!std::holds_alternative<FactoryProjectSource::Forge>(project.source.v)) return FactoryFileSave::Branch;
  if (std::holds_alternative<FactoryDelivery::ForkPullRequest>(project.delivery.v)) return FactoryFileSave::ReadOnly;
  return FactoryFileSave::PullRequest;
}

// The OS account whose factory folder holds the project's work clones.
Result<std::string> clone_account(const FactoryProject& project) {
  if (std::holds_alternative<FactoryProjectSource::Forge>(project.source.v)) return factory_os_user(project);
  return folder_run_account(project);
}

}  // namespace

// The name joins the first eight characters of the project id and the UTC time to the second as
// fourteen digits, so saves of a project in different seconds get branches of their own.
std::string files_branch_name(const Uuid& project_id, Timestamp at) {
  const std::time_t seconds = static_cast<std::time_t>(at.seconds());
  return fmt::format("factory/files-{}-{:%Y%m%d%H%M%S}", project_id.to_string().substr(0, 8), fmt::gmtime(seconds));
}

// False for other scopes and for a project this node does not run; `list_repo_files_request` fails
// for both, so this is the question to ask first.
bool lists_through_mirror(const FactoryEngine& engine, const cm::ListFactoryFiles& request) {
  const auto* scope = std::get_if<FactoryFilesScope::Project>(&request.scope.v);
  return scope && is_repo_project(engine, scope->project_id);
}

// Builds the list in three parts: the two rule texts stored on the project, four fixed paths, then
// whatever else the branch holds that the tab shows.
boost::asio::awaitable<Result<ServerMessage>> list_repo_files_request(const FactoryEngine& engine, cm::ListFactoryFiles request) {
  const auto* scope = std::get_if<FactoryFilesScope::Project>(&request.scope.v);
  if (!scope) co_return fail("not a project's files");
  auto place = co_await repo_place(engine, scope->project_id);
  if (!place) co_return std::unexpected(std::move(place.error()));
  std::vector<std::string> paths = {".wendro", "AGENTS.md", "CLAUDE.md", ".claude/agents"};
  auto listed = co_await list_branch_files(place->mirror, place->branch, std::move(paths));
  if (!listed) co_return std::unexpected(std::move(listed.error()));

  std::vector<FactoryFileEntry> files;
  for (const auto overlay : {FactoryOverlayFile::Rules, FactoryOverlayFile::Risk}) {
    const auto& text = overlay_text(place->project, overlay);
    files.push_back({Ref{Ref::ProjectOverlay{place->project.id, overlay}},
                     overlay == FactoryOverlayFile::Rules ? FactoryFileKind::Rules : FactoryFileKind::Risk, text.has_value(),
                     text ? text->size() : 0, FactoryFileSave::Wendro});
  }
  std::map<std::string, std::uint64_t> on_branch;
  // The requested folders can hold more than the tab shows, such as `.wendro/chat-files/`, so the
  // filter used for a read is applied here too; a listed path is then one that a read accepts.
  for (const auto& entry : *listed)
    if (project_tab_shows(entry.path)) on_branch.emplace(entry.path, entry.size);
  const FactoryFileSave save = repo_save(place->project);
  // A path missing on the branch still gets an entry, marked as not existing and with size 0; this
  // keeps the fixed paths below in the list even in a repository that has none of them.
  const auto entry_for = [&](const std::string& path) {
    const auto found = on_branch.find(path);
    return FactoryFileEntry{Ref{Ref::ProjectRepo{place->project.id, path}}, factory_file_kind(path), found != on_branch.end(),
                            found != on_branch.end() ? found->second : 0, save};
  };
  const std::vector<std::string> fixed = {".wendro/factory/factory.toml", ".wendro/factory/risk.toml", "AGENTS.md", "CLAUDE.md"};
  for (const auto& path : fixed) files.push_back(entry_for(path));
  for (const auto& [path, size] : on_branch)  // a map: sorted by path, each once
    if (std::ranges::find(fixed, path) == fixed.end()) files.push_back(entry_for(path));
  co_return ServerMessage::make(
      sm::FactoryFiles{request.request_id, request.scope, std::move(files), std::move(place->repo), std::move(place->branch), std::nullopt});
}

bool reads_through_mirror(const FactoryEngine& engine, const cm::ReadFactoryFile& request) {
  const auto* repo = std::get_if<Ref::ProjectRepo>(&request.file.v);
  return repo && is_repo_project(engine, repo->project_id);
}

bool saves_through_mirror(const FactoryEngine& engine, const cm::SaveFactoryFile& request) {
  const auto* repo = std::get_if<Ref::ProjectRepo>(&request.file.v);
  return repo && is_repo_project(engine, repo->project_id);
}

// Checks the request, reserves the project, compares the revision with the branch, then commits
// from a fresh clone and removes it again. The path, delivery and content checks come before the
// reservation since they need nothing from the mirror.
boost::asio::awaitable<Result<std::string>> save_repo_file_request(const FactoryEngine& engine, cm::SaveFactoryFile request) {
  const auto* repo = std::get_if<Ref::ProjectRepo>(&request.file.v);
  if (!repo) co_return fail("not a repository file");
  const std::string path = repo->path;
  const Uuid project_id = repo->project_id;
  if (!files_tab_can_write(path)) co_return failf("the Files tab cannot write {}", path);
  auto project = runner_project(engine, project_id);
  if (!project) co_return std::unexpected(std::move(project.error()));
  if (std::holds_alternative<FactoryDelivery::ForkPullRequest>(project->delivery.v))
    co_return fail("the factory only forks this repository; it cannot change its files");
  std::optional<std::string> text;
  if (request.text) {
    text = normalize_file_text(*request.text);
    if (auto checked = check_file_content(path, factory_file_kind(path), *text); !checked) co_return std::unexpected(std::move(checked.error()));
  }
  // One save, dry run or publish of a project at a time.
  if (!engine.try_mark_inflight(project_id)) co_return fail("the project is busy with a dry run or another publish; try again in a moment");
  // Releases the reservation on each way out of the coroutine below, early errors included. It is
  // created only after the mark was won, so a refused request does not clear the mark of the work
  // that holds it.
  struct Clear {
    const FactoryEngine& engine;
    Uuid id;
    ~Clear() { engine.clear_inflight(id); }
  } clear{engine, project_id};
  auto place = co_await repo_place(engine, project_id);
  if (!place) co_return std::unexpected(std::move(place.error()));
  const std::string base = place->branch;
  auto current = co_await branch_file_id(place->mirror, base, path);
  if (!current) co_return std::unexpected(std::move(current.error()));
  // Compared while the reservation is held and after `repo_place` has brought the mirror up to
  // date, so a file changed on the branch since it was opened ends the save here, before a clone
  // is made.
  if (auto same = check_revision_unchanged(path, *current, request.revision); !same) co_return std::unexpected(std::move(same.error()));
  if (!text && !*current) co_return failf("{} does not exist on {}", path, base);
  // Settled now, because `text` is moved into the change list later. No text for an existing file
  // gives "remove", text over an existing file "update", and text where there is none "add".
  const std::string_view verb = !text ? "remove" : *current ? "update" : "add";

  auto account = clone_account(place->project);
  if (!account) co_return std::unexpected(std::move(account.error()));
  auto user_dir = co_await ensure_factory_user_dir(*account);
  if (!user_dir) co_return std::unexpected(std::move(user_dir.error()));
  // The folder name is fixed per project, so a clone left behind by an earlier save is found again
  // and removed before the new one is made; the reservation keeps two saves from sharing it.
  auto folder = join_display(*account, "files-" + project_id.to_string());
  if (!folder) co_return std::unexpected(std::move(folder.error()));
  if (auto removed = co_await remove_clone(*account, *folder); !removed) co_return std::unexpected(std::move(removed.error()));
  const std::filesystem::path factory_dir = engine.factory_dir();
  const WorkClone work{factory_dir, place->mirror, *folder, *account};
  const std::string branch = files_branch_name(project_id, Timestamp::now());
  const std::string author(kAuthorName), email(kAuthorEmail);
  // From here the outcome is kept in a variable instead of returned, so a failed clone or commit
  // still reaches the cleanup below.
  Result<std::string> saved = fail("the file was not saved");
  if (auto made = co_await prepare_work_clone(work, base, branch, false, author, email); !made) {
    saved = std::unexpected(std::move(made.error()));
  } else {
    std::vector<FileChange> changes = {{path, std::move(text)}};
    WizardCommitTexts texts{fmt::format("chore: {} {}", verb, path), path, fmt::format("Changes `{}` from the Files tab of the Wendro factory.", path),
                            "files=" + branch};
    saved = co_await commit_wizard_files(engine, place->project, work, base, branch, std::move(changes), std::move(texts));
  }
  // A clone that cannot be removed is only logged: the outcome of the save is already settled, and
  // the next save tries to remove the folder before it starts.
  if (auto removed = co_await remove_clone(*account, *folder); !removed)
    factory_log().warn("could not remove the files clone", {kv("project_id", project_id.to_string()), kv("error", removed.error().to_string())});
  factory_log().info("project config file saved", {kv("project_id", project_id.to_string()), kv("path", path), kv("ok", saved.has_value())});
  co_return saved;
}

boost::asio::awaitable<Result<ServerMessage>> read_repo_file_request(const FactoryEngine& engine, cm::ReadFactoryFile request) {
  const auto* repo = std::get_if<Ref::ProjectRepo>(&request.file.v);
  if (!repo) co_return fail("not a repository file");
  if (!project_tab_shows(repo->path)) co_return failf("the Files tab does not show {}", repo->path);
  auto place = co_await repo_place(engine, repo->project_id);
  if (!place) co_return std::unexpected(std::move(place.error()));
  auto read = co_await read_branch_blob(place->mirror, place->branch, repo->path);
  if (!read) co_return std::unexpected(std::move(read.error()));
  std::optional<std::string> text, revision;
  // The revision given out is the file's blob id on the branch, which a later save sends back for
  // comparison. A file missing there is answered with neither text nor revision, not with an
  // error.
  if (*read) {
    text = std::move((*read)->text);
    revision = std::move((*read)->blob);
  }
  co_return ServerMessage::make(sm::FactoryFileText{request.request_id, request.file, std::move(text), std::move(revision), std::nullopt});
}

}  // namespace wendro::factory
