/*
 * Reads a branch out of a repository by running git and parsing what it prints, with no working
 * tree involved. One path lists files with their sizes; the other resolves a path to a blob id and
 * then reads that blob. A missing file is an empty optional and not an error, so callers must test
 * both layers of the result.
 */
#include "daemon/factory/mirror/branch_files.hpp"

#include <fmt/format.h>

#include "daemon/factory/mirror/mirror_git.hpp"
#include "util/text/unicode.hpp"

namespace wendro::factory {

using namespace std::chrono_literals;

namespace {
constexpr std::chrono::seconds kGitTimeout = 120s;
constexpr std::string_view kOverLimit = "output is larger than";  // the process runner's cap text
}  // namespace

// Records end in a NUL byte, so names with line breaks stay whole. For "A\0B\0" the loop parses A,
// then B, and stops on the empty rest; a last record without its NUL is still parsed.
std::vector<RepoBlobEntry> list_branch_blobs(std::string_view output) {
  std::vector<RepoBlobEntry> out;
  std::string_view rest = output;
  while (!rest.empty()) {
    const std::size_t end = rest.find('\0');
    if (auto entry = parse_ls_tree_blob_line(rest.substr(0, end))) out.push_back(std::move(*entry));
    if (end == std::string_view::npos) break;
    rest.remove_prefix(end + 1);
  }
  return out;
}

boost::asio::awaitable<Result<std::vector<RepoBlobEntry>>> list_branch_files(std::filesystem::path repo, std::string branch,
                                                                             std::vector<std::string> paths) {
  // The full "refs/heads/" name keeps a tag of the same name from being picked, and "--" keeps a
  // path that starts with a dash from being read as an option.
  std::vector<std::string> args = {"ls-tree", "-r", "-l", "-z", "--full-tree", "refs/heads/" + branch, "--"};
  args.insert(args.end(), paths.begin(), paths.end());
  auto ran = co_await run_git(std::move(repo), std::move(args), kGitTimeout);
  if (!ran) {
    // The size cap is recognised by its message text, so kOverLimit has to match the wording of
    // the process runner.
    if (ran.error().to_string().find(kOverLimit) != std::string::npos) co_return fail("too many files to list");
    co_return std::unexpected(std::move(ran.error()));
  }
  if (!ran->ok) co_return failf("git ls-tree failed: {}", text::trim_unicode_space(ran->err.empty() ? ran->out : ran->err));
  co_return list_branch_blobs(ran->out);
}

boost::asio::awaitable<Result<std::optional<std::string>>> branch_file_id(std::filesystem::path repo, std::string branch, std::string path) {
  std::vector<std::string> args = {"rev-parse", "--verify", "--quiet", fmt::format("refs/heads/{}:{}", branch, path)};
  auto ran = co_await run_git(std::move(repo), std::move(args), kGitTimeout);
  if (!ran) co_return std::unexpected(std::move(ran.error()));
  const std::string_view id = text::trim_unicode_space(ran->out);
  // With --verify --quiet git exits non-zero without a message when the name does not resolve, so
  // that outcome becomes "none" here.
  if (!ran->ok || id.empty()) co_return std::optional<std::string>();
  co_return std::optional<std::string>(std::string(id));
}

boost::asio::awaitable<Result<std::optional<BranchBlob>>> read_branch_blob(std::filesystem::path repo, std::string branch, std::string path) {
  auto id = co_await branch_file_id(repo, branch, path);  // co_await-ok: named values
  if (!id) co_return std::unexpected(std::move(id.error()));
  if (!*id) co_return std::optional<BranchBlob>();
  const std::string context = fmt::format("could not read {}", path);
  // Reads by id and not by branch and path again, so the text and the returned id belong together
  // even if the branch moves between the two git calls.
  std::vector<std::string> args = {"cat-file", "blob", **id};
  auto ran = co_await run_git(std::move(repo), std::move(args), kGitTimeout);
  if (!ran) {
    Error e = ran.error().to_string().find(kOverLimit) != std::string::npos ? Error(fmt::format("the file is longer than {} bytes", kBranchFileLimit))
                                                                             : std::move(ran.error());
    co_return std::unexpected(std::move(e).context(context));
  }
  if (!ran->ok) co_return std::unexpected(Error(fmt::format("git cat-file failed: {}", text::trim_unicode_space(ran->out))).context(context));
  // The runner's cap and this limit are separate checks; output of exactly 262144 bytes still
  // passes, one byte more does not.
  if (ran->out.size() > kBranchFileLimit)
    co_return std::unexpected(Error(fmt::format("the file is longer than {} bytes", kBranchFileLimit)).context(context));
  if (!text::is_valid_utf8(ran->out)) co_return std::unexpected(Error("the file is not UTF-8 text").context(context));
  co_return std::optional<BranchBlob>(BranchBlob{std::move(ran->out), std::move(**id)});
}

}  // namespace wendro::factory
