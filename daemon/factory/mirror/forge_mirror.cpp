/*
 * Keeps a bare copy of a forge repository up to date and reports which branch its HEAD names. The
 * repository name is first turned into a path of plain characters, and the clone address and git
 * credential are worked out, all before the mirror's lock is taken. Under the lock a missing
 * mirror is cloned, and a new or existing one then goes through the same fetch. The default branch
 * query is a separate read that takes no lock itself.
 */
#include "daemon/factory/mirror/forge_mirror.hpp"

#include <system_error>

#include <fmt/format.h>

#include "daemon/factory/mirror/mirror_lock.hpp"
#include "util/text/unicode.hpp"

namespace wendro::factory {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Forge = FactoryForgeCredential::Forge;

namespace {

// Longer than the limit for local git runs, since clone and fetch move data over the network; each
// of the two gets the full time.
constexpr std::chrono::seconds kForgeTimeout = 600s;

std::string_view forge_folder(Forge forge) {
  switch (forge) {
    case Forge::Github: return "github";
    case Forge::Gitlab: return "gitlab";
    case Forge::AzureDevops: return "azure-devops";
  }
  // Reached only by a value outside the listed enumerators.
  return "forge";
}

// Keeps empty parts so that the caller can refuse them: "a//b" gives "a", "" and "b", "a/" gives
// "a" and "", and an empty name gives one empty part.
std::vector<std::string_view> parts_of(std::string_view repo) {
  std::vector<std::string_view> parts;
  std::size_t start = 0;
  for (;;) {
    const std::size_t slash = repo.find('/', start);
    parts.push_back(repo.substr(start, slash == std::string_view::npos ? std::string_view::npos : slash - start));
    if (slash == std::string_view::npos) return parts;
    start = slash + 1;
  }
}

}  // namespace

Result<fs::path> safe_repo_path(std::string_view folder, std::string_view repo) {
  fs::path out{std::string(folder)};
  for (std::string_view part : parts_of(repo)) {
    // A ".." part would climb out of the forge's folder, and an empty or "." part would let two
    // spellings name one path.
    if (part.empty() || part == "." || part == "..") return failf("'{}' is not a repository name", repo);
    std::string clean;
    clean.reserve(part.size());
    for (char c : part) {
      // Works byte by byte: "Acme/My App" under "github" becomes "github/acme/my_app", and a
      // character of two UTF-8 bytes becomes two underscores.
      const bool keep = (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '.' || c == '_';
      if (c >= 'A' && c <= 'Z') clean.push_back(static_cast<char>(c - 'A' + 'a'));
      else clean.push_back(keep ? c : '_');
    }
    out /= clean;
  }
  return out;
}

fs::path forge_mirror_path(const fs::path& factory_dir, const fs::path& repo_path) {
  fs::path out = factory_dir / "repos" / repo_path;
  // Appended rather than set as the extension, so "my.app" becomes "my.app.git" and keeps its own
  // dot.
  out += ".git";
  return out;
}

boost::asio::awaitable<Result<fs::path>> ensure_mirror(fs::path factory_dir, FactoryForgeCredential credential, std::string repo) {
  auto relative = safe_repo_path(forge_folder(credential.forge), repo);
  if (!relative) co_return std::unexpected(std::move(relative.error()));
  auto url = forge::repository_clone_url(credential, repo);
  if (!url) co_return std::unexpected(std::move(url.error()));
  auto git_credential = forge::forge_git_credential(credential);
  if (!git_credential) co_return std::unexpected(std::move(git_credential.error()));
  const fs::path mirror = forge_mirror_path(factory_dir, *relative);
  auto held = co_await mirror_lock(mirror);
  std::error_code ec;
  if (!fs::is_regular_file(mirror / "HEAD", ec)) {
    if (!mirror.has_parent_path()) co_return fail("mirror path has no parent");
    const fs::path parent = mirror.parent_path();
    fs::create_directories(parent, ec);
    if (ec) co_return failf("could not create {}", parent.string());
    // What a clone that failed half-way left is cleared first, so git clones into an empty path.
    fs::remove_all(mirror, ec);
    std::vector<std::string> clone = {"clone", "--bare", "--quiet", *url, mirror.string()};
    if (auto cloned = co_await run_git_checked(parent, std::move(clone), kForgeTimeout, *git_credential); !cloned) {
      Error e = std::move(cloned.error());
      co_return std::unexpected(std::move(e).context("could not clone the repository"));
    }
  }
  // The refspec is spelled out because a bare clone does not configure one. The "+" accepts
  // rewritten branches, and --prune deletes branches the forge no longer has, including one that
  // exists only in this mirror.
  std::vector<std::string> fetch = {"fetch", "--quiet", "--prune", "origin", "+refs/heads/*:refs/heads/*"};
  if (auto fetched = co_await run_git_checked(mirror, std::move(fetch), kForgeTimeout, *git_credential); !fetched) {
    Error e = std::move(fetched.error());
    co_return std::unexpected(std::move(e).context("could not fetch the repository"));
  }
  co_return mirror;
}

boost::asio::awaitable<Result<std::string>> default_branch(fs::path repository) {
  // With --short, "refs/heads/main" comes back as "main". A HEAD that holds a commit instead of a
  // branch makes git fail, and that error is returned.
  std::vector<std::string> args = {"symbolic-ref", "--short", "HEAD"};
  auto head = co_await run_git_checked(std::move(repository), std::move(args), 120s);
  if (!head) co_return std::unexpected(std::move(head.error()));
  std::string branch(text::trim_unicode_space(*head));
  if (branch.empty()) co_return fail("the repository has no default branch");
  co_return branch;
}

}  // namespace wendro::factory
