/*
 * Compares repositories by name, once for a card's board and once for a git remote's address.
 * board_links_repo loads the board and matches its link against a forge source. remote_link
 * reduces the address forms to one "host/path" text, which github_repo_of_link can then narrow to
 * "owner/name". Nothing is kept between calls.
 */
#include "daemon/factory/projects/board_links.hpp"

#include "daemon/factory/engine/store_records.hpp"
#include "util/text/ascii.hpp"
#include "util/text/names.hpp"
#include "util/text/unicode.hpp"

namespace wendro::factory {

Result<bool> board_links_repo(const FactoryEngine& engine, const FactoryProjectSource& repo, const FactoryCard& card) {
  auto board = load_board(engine, card.board_id);
  if (!board) return std::unexpected(std::move(board.error()));
  const auto* forge = std::get_if<FactoryProjectSource::Forge>(&repo.v);
  // A missing board is a plain false, while a failed load has already gone back as an error, so
  // callers can tell the two apart.
  if (!*board || (*board)->removed || !forge || !(*board)->link) return false;
  const FactoryIssueLink& link = *(*board)->link;
  return link.account_id == forge->account_id && text::iequals_ascii(link.repo, forge->repo);
}

std::optional<std::string> remote_link(std::string_view address) {
  std::string_view a = text::trim_unicode_space(address);
  std::string host, path;
  if (const auto scheme = a.find("://"); scheme != std::string_view::npos) {
    a.remove_prefix(scheme + 3);
    const auto slash = a.find('/');
    if (slash == std::string_view::npos) return std::nullopt;
    std::string_view authority = a.substr(0, slash);
    // The user part goes before the port is looked for, since "user:word@host" has a colon of its
    // own.
    if (const auto at = authority.rfind('@'); at != std::string_view::npos) authority.remove_prefix(at + 1);
    if (const auto port = authority.find(':'); port != std::string_view::npos) authority = authority.substr(0, port);
    host = std::string(authority);
    path = std::string(a.substr(slash + 1));
  } else {
    // The scp form: [user@]host:path.
    const auto colon = a.find(':');
    // A slash before the first colon, as in "./a:b", marks a local path and not a host.
    if (colon == std::string_view::npos || a.substr(0, colon).find('/') != std::string_view::npos) return std::nullopt;
    std::string_view authority = a.substr(0, colon);
    if (const auto at = authority.rfind('@'); at != std::string_view::npos) authority.remove_prefix(at + 1);
    host = std::string(authority);
    path = std::string(a.substr(colon + 1));
  }
  while (!path.empty() && path.back() == '/') path.pop_back();
  // Final slashes are already gone, so "a/b.git/" loses its ".git" here too.
  if (path.ends_with(".git")) path.resize(path.size() - 4);
  while (!path.empty() && path.front() == '/') path.erase(path.begin());
  if (host.empty() || path.empty()) return std::nullopt;
  // Only the host is lower-cased; the path keeps its case.
  return text::ascii_lower(host) + "/" + path;
}

std::optional<std::string> github_repo_of_link(std::string_view link) {
  constexpr std::string_view kHost = "github.com/";
  // The compared text ends in a slash, so a longer host that merely starts the same does not
  // match.
  if (link.size() <= kHost.size() || !text::iequals_ascii(link.substr(0, kHost.size()), kHost)) return std::nullopt;
  const std::string_view repo = link.substr(kHost.size());
  if (text::repo_path_segments(repo) != 2) return std::nullopt;
  return std::string(repo);
}

}  // namespace wendro::factory
