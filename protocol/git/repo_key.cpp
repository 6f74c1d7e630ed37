/*
 * Reduces a git remote to a comparable "host/path" key, then reads forge names out of such keys.
 * The key comes first: github_repo_slug and azure_devops_repo_triple compare hosts and markers in
 * lower case and expect its form. Text that does not fit gives none.
 */
#include "protocol/git/repo_key.hpp"

#include <vector>

#include "util/text/ascii.hpp"
#include "util/text/percent.hpp"

namespace wendro {
namespace {

std::string_view trim_slashes(std::string_view s) {
  while (!s.empty() && s.front() == '/') s.remove_prefix(1);
  while (!s.empty() && s.back() == '/') s.remove_suffix(1);
  return s;
}

// Keeps empty pieces: "a//b" gives "a", "" and "b", and empty text gives one empty piece, so
// `p[0]` exists for the caller. The pieces are views into the argument, which must outlive them.
std::vector<std::string_view> split_slashes(std::string_view s) {
  std::vector<std::string_view> pieces;
  for (std::size_t at = 0;;) {
    const std::size_t slash = s.find('/', at);
    pieces.push_back(s.substr(at, slash == std::string_view::npos ? std::string_view::npos : slash - at));
    if (slash == std::string_view::npos) return pieces;
    at = slash + 1;
  }
}

// An empty part or a stray "_git" means the path was not of the expected shape.
std::optional<std::string> triple(std::string_view org, std::string_view project, std::string_view repo) {
  for (std::string_view part : {org, project, repo})
    if (part.empty() || part == "_git") return std::nullopt;
  std::string out(org);
  out += '/';
  out += project;
  out += '/';
  out += repo;
  return out;
}

}  // namespace

std::optional<std::string> remote_repo_key(std::string_view remote) {
  std::string_view s = text::trim_space(remote);
  if (s.empty()) return std::nullopt;
  // Declared out here because `s` still views this string after the branch ends.
  std::string rewritten;
  if (const std::size_t scheme = s.find("://"); scheme != std::string_view::npos) {
    s = s.substr(scheme + 3);
  } else if (const std::size_t colon = s.find(':');
             colon != std::string_view::npos && s.substr(0, colon).find('/') == std::string_view::npos) {
    // The short ssh form "user@host:path".
    rewritten = std::string(s.substr(0, colon)) + "/" + std::string(s.substr(colon + 1));
    s = rewritten;
  }
  // Done before the host is cut at ':', or "user:password@host" would leave "user" as the host.
  if (const std::size_t at = s.rfind('@'); at != std::string_view::npos) s = s.substr(at + 1);
  const std::size_t slash = s.find('/');
  if (slash == std::string_view::npos) return std::nullopt;
  std::string_view host = s.substr(0, slash);
  host = host.substr(0, host.find(':'));
  std::string_view path = trim_slashes(s.substr(slash + 1));
  while (path.ends_with(".git")) path.remove_suffix(4);
  // Removing ".git" can bare another slash, as in "team/app/.git".
  path = trim_slashes(path);
  if (host.empty() || path.empty()) return std::nullopt;
  return text::ascii_lower(host) + "/" + text::ascii_lower(path);
}

std::optional<std::string> github_repo_slug(std::string_view key) {
  // The '/' check turns away longer hosts that merely begin with the same text.
  if (!key.starts_with(kGithubHost) || key.size() <= kGithubHost.size() || key[kGithubHost.size()] != '/')
    return std::nullopt;
  const std::string_view rest = key.substr(kGithubHost.size() + 1);
  const std::size_t slash = rest.find('/');
  // Exactly two non-empty pieces pass: "owner/app" does, "owner/app/x" does not.
  if (slash == std::string_view::npos || slash == 0 || slash + 1 == rest.size() ||
      rest.find('/', slash + 1) != std::string_view::npos)
    return std::nullopt;
  return std::string(rest);
}

std::optional<std::string> azure_devops_repo_triple(std::string_view key) {
  const std::optional<std::string> decoded = text::percent_decode(key);
  if (!decoded) return std::nullopt;
  const std::vector<std::string_view> p = split_slashes(*decoded);
  const std::string_view host = p[0];
  if (p.size() == 5 && p[1] == "v3" && (host == kAzureDevopsSshHost || host == kVisualStudioSshHost))
    return triple(p[2], p[3], p[4]);
  // Must follow the "v3" check, since the ssh host also ends with this suffix and would be
  // rejected below.
  if (host.size() > kVisualStudioHostSuffix.size() && host.ends_with(kVisualStudioHostSuffix)) {
    const std::string_view org = host.substr(0, host.size() - kVisualStudioHostSuffix.size());
    std::size_t at = 1;
    if (at < p.size() && text::iequals_ascii(p[at], "defaultcollection")) ++at;
    const std::size_t left = p.size() - at;
    // The short form omits a project named like its repository: "org.visualstudio.com/_git/app"
    // gives "org/app/app".
    if (left == 2 && p[at] == "_git") return triple(org, p[at + 1], p[at + 1]);
    if (left == 3 && p[at + 1] == "_git") return triple(org, p[at], p[at + 2]);
    return std::nullopt;
  }
  if (p.size() == 4 && host == kAzureDevopsHost && p[2] == "_git") return triple(p[1], p[3], p[3]);
  // Counted from the end, so extra leading pieces are ignored; five pieces keep the host out of
  // the result.
  if (p.size() >= 5 && p[p.size() - 2] == "_git") return triple(p[p.size() - 4], p[p.size() - 3], p[p.size() - 1]);
  return std::nullopt;
}

}  // namespace wendro
