/*
 * Turns a client's relative path into either an existing entry with its links resolved, or an open
 * parent folder plus a final name. The text is split and screened first, then the joined path is
 * canonicalized and compared with the root's canonical path. What survives is a relative path, and
 * opening walks it again from the root's directory handle with links refused. A caller therefore
 * opens the root first, resolves against it, and opens last; failures come back as text for the
 * reply.
 */
#include "daemon/files/project_paths.hpp"

#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>
#include <optional>
#include <vector>

#include "util/platform/sys_error.hpp"

namespace wendro::daemon::files {

namespace fs = std::filesystem;
using platform::errno_text;
using platform::Links;

namespace {

// The components of a client's relative path: '/' and '\' both separate, empty parts and "."
// drop out; "..", and a drive prefix ("C:") in front, escape.
Answer<std::vector<std::string>> split_relative(std::string_view path) {
  std::vector<std::string> parts;
  std::size_t start = 0;
  // Runs one step past the end so the last part is flushed without a closing separator:
  // "src/./a\b" gives src, a, b. A leading '/' only makes an empty part, so "/etc" means "etc"
  // below the root.
  for (std::size_t i = 0; i <= path.size(); ++i) {
    if (i < path.size() && path[i] != '/' && path[i] != '\\') continue;
    std::string_view part = path.substr(start, i - start);
    start = i + 1;
    if (part.empty() || part == ".") continue;
    // Refused even where it would stay inside, as in "a/../b". A NUL is refused because the name
    // later goes through c_str(), which would cut it there.
    if (part == ".." || part.find('\0') != std::string_view::npos) return std::unexpected(std::string(kEscapes));
    if (parts.empty() && part.size() == 2 && part[1] == ':') return std::unexpected(std::string(kEscapes));
    parts.emplace_back(part);
  }
  return parts;
}

// The canonical form of `p`, with errno on failure.
Answer<fs::path> canonical_of(const fs::path& p) {
  // canonical() needs the whole path to exist, so a missing entry surfaces here as an error.
  std::error_code ec;
  fs::path c = fs::canonical(p, ec);
  if (ec) return std::unexpected(errno_text(ec.value()));
  return c;
}

// `p` relative to `root` when it lies in it, component by component.
std::optional<std::string> inside(const fs::path& root, const fs::path& p) {
  // Comparing components keeps "/srv/app2" out of "/srv/app", which a plain string prefix would
  // let in. Equal paths give "".
  auto r = root.begin();
  auto i = p.begin();
  for (; r != root.end(); ++r, ++i) {
    if (i == p.end() || *i != *r) return std::nullopt;
  }
  std::string rel;
  for (; i != p.end(); ++i) {
    if (i->empty()) continue;
    if (!rel.empty()) rel += '/';
    rel += i->string();
  }
  return rel;
}

// A smaller `count` leaves off trailing parts, which is how a target's parent is built.
fs::path joined(const fs::path& root, const std::vector<std::string>& parts, std::size_t count) {
  fs::path p = root;
  for (std::size_t i = 0; i < count; ++i) p /= parts[i];
  return p;
}

}  // namespace

Answer<ProjectRoot> open_project_root(const fs::path& folder, platform::ScopedDir::Resolver resolver) {
  auto canonical = canonical_of(folder);
  if (!canonical) return std::unexpected("project root unavailable: " + canonical.error());
  auto dir = platform::ScopedDir::open_root(*canonical, resolver);
  if (!dir) return std::unexpected("project root unavailable: " + dir.error().message());
  return ProjectRoot{*canonical, std::move(*dir)};
}

Answer<ResolvedPath> resolve_project_path(const ProjectRoot& root, std::string_view path) {
  auto parts = split_relative(path);
  if (!parts) return std::unexpected(parts.error());
  // A blank path, "." and "/" all arrive here as the root itself.
  if (parts->empty()) return ResolvedPath{"", root.canonical};
  auto canonical = canonical_of(joined(root.canonical, *parts, parts->size()));
  if (!canonical) return std::unexpected("path not found: " + canonical.error());
  auto rel = inside(root.canonical, *canonical);
  if (!rel) return std::unexpected(std::string(kEscapes));
  return ResolvedPath{*rel, *canonical};
}

Answer<platform::UniqueFd> open_resolved(const ProjectRoot& root, const ResolvedPath& path, int flags, std::string_view what) {
  // `rel` held no links when it was resolved, so one met now appeared afterwards.
  auto fd = root.dir.open(path.rel, flags | O_NOFOLLOW, 0, Links::none);
  if (fd) return std::move(*fd);
  const int code = fd.error().code;
  if (code == ELOOP || code == EXDEV) return std::unexpected(std::string(kEscapes));
  if (code == ENOENT) return std::unexpected("path not found: " + errno_text(code));
  return std::unexpected(std::string(what) + errno_text(code));
}

Answer<ResolvedTarget> resolve_project_target(const ProjectRoot& root, std::string_view path) {
  auto parts = split_relative(path);
  if (!parts) return std::unexpected(parts.error());
  if (parts->empty()) return std::unexpected(std::string("cannot target the project root itself"));
  // Only the parent is canonicalized; the last part may not exist yet, and a link there stays a
  // link. For "a.txt" the count is 0 and the parent is the root.
  auto canonical_parent = canonical_of(joined(root.canonical, *parts, parts->size() - 1));
  if (!canonical_parent) return std::unexpected("parent directory not found: " + canonical_parent.error());
  auto rel_parent = inside(root.canonical, *canonical_parent);
  if (!rel_parent) return std::unexpected(std::string(kEscapes));
  // The parent is reached again through the root's handle with no link followed: a folder
  // swapped for a link since the check above is refused here.
  auto parent = root.dir.open_subdir(*rel_parent, Links::none);
  if (!parent) {
    const int code = parent.error().code;
    if (code == ELOOP || code == EXDEV) return std::unexpected(std::string(kEscapes));
    return std::unexpected("parent directory not found: " + errno_text(code));
  }
  const std::string& name = parts->back();
  std::string rel = rel_parent->empty() ? name : *rel_parent + "/" + name;
  return ResolvedTarget{std::move(*parent), name, std::move(rel), std::move(*canonical_parent)};
}

Answer<ResolvedTarget> resolve_project_entry(const ProjectRoot& root, std::string_view path) {
  auto target = resolve_project_target(root, path);
  if (!target) return target;
  struct stat st {};
  // Looks at the entry itself, so a dangling link still counts as existing and can be moved or
  // deleted.
  if (::fstatat(target->parent.fd(), target->name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
    return std::unexpected("path not found: " + errno_text(errno));
  }
  return target;
}

}  // namespace wendro::daemon::files
