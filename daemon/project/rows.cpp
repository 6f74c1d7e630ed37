// A project's row and its protocol form, the fixed ids of the built-in projects and the check
// of a repository link (daemon/project/handlers.hpp).
#include "daemon/project/handlers.hpp"

#include <string>
#include <string_view>

#include "protocol/rec/rec.hpp"
#include "util/text/ascii.hpp"

namespace wendro::daemon::project {

namespace {

// The text's bytes, then the given trailing bytes, sixteen in all.
Uuid uuid_of(std::string_view text, std::string_view tail) {
  // Any input that from_bytes rejects gives the default Uuid, so the two parts must add up to
  // exactly sixteen bytes.
  return Uuid::from_bytes(std::string(text) + std::string(tail)).value_or(Uuid());
}

}  // namespace

// Thirteen characters plus three bytes make sixteen; the notes id is eleven plus five. The
// explicit lengths matter because the tails begin with a zero byte, which would end a plain C
// string at once. Projects are recognised by these ids, so the bytes must not change.
Uuid scratch_project_id() { return uuid_of("wendroSCRATCH", std::string_view("\0\0\1", 3)); }
Uuid notes_project_id() { return uuid_of("wendroNOTES", std::string_view("\0\0\0\0\2", 5)); }

// Never rejects a row: an id that does not parse becomes the default Uuid, and an unreadable node
// id, link or workspace leaves that field at its default.
Project to_project(const db::ProjectRow& row) {
  Project p;
  p.id = Uuid::parse(row.id).value_or(Uuid());
  p.name = row.name;
  p.description = row.description;
  p.working_dir = row.working_dir;
  p.created_at = row.created_at;
  p.last_active = row.last_active;
  p.updated_at = row.updated_at;
  if (row.node_id)
    if (auto n = Uuid::parse(*row.node_id)) p.node_id = *n;
  p.run_as_users = row.run_as_users;
  p.default_shell = row.default_shell;
  if (row.repo_link_json)
    if (auto link = rec::read_text<ProjectRepoLink>(*row.repo_link_json)) p.repo_link = *link;
  if (row.workspace_json)
    if (auto ws = rec::read_text<ProjectWorkspace>(*row.workspace_json)) p.workspace = *ws;
  return p;
}

db::ProjectRow to_row(const Project& p) {
  db::ProjectRow row;
  row.id = p.id.to_string();
  row.name = p.name;
  row.description = p.description;
  row.working_dir = p.working_dir;
  row.created_at = p.created_at;
  row.last_active = p.last_active;
  if (p.node_id) row.node_id = p.node_id->to_string();
  row.run_as_users = p.run_as_users;
  row.updated_at = p.updated_at;
  row.default_shell = p.default_shell;
  if (p.repo_link) row.repo_link_json = rec::to_json(*p.repo_link);
  // Written for each project, unlike the link, which stays unset when the project has none.
  row.workspace_json = rec::to_json(p.workspace);
  return row;
}

// Returns the link with outer spaces and slashes removed. For Github, " /acme/app/ " becomes
// "acme/app" with two parts and passes, while "acme" has one part and fails.
Result<ProjectRepoLink> parse_repository_slug(const ProjectRepoLink& link) {
  std::string_view repo = text::trim_space(link.repo);
  while (!repo.empty() && repo.front() == '/') repo.remove_prefix(1);
  while (!repo.empty() && repo.back() == '/') repo.remove_suffix(1);
  const std::size_t want = link.host == RepoHost::Github ? 2 : 3;
  const char* shape = link.host == RepoHost::Github ? "owner/name" : "org/project/repo";
  std::size_t parts = 0;
  std::size_t start = 0;
  // Empty text skips the loop and is refused below.
  bool ok = !repo.empty();
  while (ok) {
    auto slash = repo.find('/', start);
    auto part = repo.substr(start, slash == std::string_view::npos ? std::string_view::npos : slash - start);
    // A doubled slash, as in "acme//app", yields an empty part and is refused, as are the path
    // steps "." and "..".
    if (part.empty() || part == "." || part == "..") ok = false;
    ++parts;
    if (slash == std::string_view::npos) break;
    start = slash + 1;
  }
  if (!ok || parts != want) return failf("'{}' is not a repository: expected {}", link.repo, shape);
  return ProjectRepoLink{link.host, std::string(repo)};
}

}  // namespace wendro::daemon::project
