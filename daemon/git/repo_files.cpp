/*
 * Reads one file of a branch from a mirror through separate git runs, each with a time limit.
 * file_blob_id resolves branch and path to an object id and confirms that it names a blob.
 * read_repo_file_text calls it first and then reads the content by that id, so revision and text
 * belong together even if the branch moves in between. Both tell an error apart from an empty
 * optional, which means there is no such file.
 */
#include "daemon/git/repo_files.hpp"

#include <chrono>

#include "daemon/git/runner.hpp"
#include "util/text/unicode.hpp"

namespace wendro::daemon::git {
namespace {

// Applies to each run on its own; reading a file takes three runs, so the waits can add up to
// three times this.
constexpr std::chrono::seconds kCatFileLimit{120};

std::string trimmed(std::string_view s) { return std::string(text::trim_unicode_space(s)); }

}  // namespace

Result<std::optional<std::string>> file_blob_id(const std::filesystem::path& mirror, std::string_view branch,
                                                std::string_view path) {
  const GitContext context{mirror, std::nullopt};
  // The full reference name keeps a tag of the same name from being picked: "main" and "docs/a.md"
  // give "refs/heads/main:docs/a.md".
  const std::string object = "refs/heads/" + std::string(branch) + ":" + std::string(path);
  auto ran = run_git_within(context, argv("rev-parse", "--verify", "--quiet", "--end-of-options", object), GitRun::read,
                            kCatFileLimit);
  if (!ran) return std::unexpected(std::move(ran.error()));
  // The result has two layers: the outer one holds a failure to run git, the inner one is empty
  // when the limit ran out.
  if (!*ran) return fail("git rev-parse timed out");
  if ((*ran)->exit_code == 1) return std::optional<std::string>();  // no such branch or path
  if (!(*ran)->ok()) return failf("git rev-parse failed: {}", trimmed((*ran)->err));
  std::string id = trimmed((*ran)->out);
  if (id.empty()) return std::optional<std::string>();
  // A folder or a submodule at the path is no file.
  auto type = run_git_within(context, argv("cat-file", "-t", id), GitRun::read, kCatFileLimit);
  if (!type) return std::unexpected(std::move(type.error()));
  if (!*type) return fail("git cat-file timed out");
  // A submodule's commit is normally absent from this repository's objects, so a failing run here
  // also means no file and is not reported as an error.
  if (!(*type)->ok() || trimmed((*type)->out) != "blob") return std::optional<std::string>();
  return std::optional<std::string>(std::move(id));
}

Result<std::optional<RepoFileText>> read_repo_file_text(const std::filesystem::path& mirror, std::string_view branch,
                                                        std::string_view path) {
  auto blob = file_blob_id(mirror, branch, path);
  if (!blob) return std::unexpected(std::move(blob.error()));
  if (!*blob) return std::optional<RepoFileText>();
  const GitContext context{mirror, std::nullopt};
  auto ran = run_git_within(context, argv("cat-file", "blob", **blob), GitRun::read, kCatFileLimit);
  if (!ran) return std::unexpected(std::move(ran.error()));
  if (!*ran) return fail("git cat-file timed out");
  if (!(*ran)->ok()) return failf("git cat-file failed: {}", trimmed((*ran)->err));
  // Unlike the id, the content is not trimmed, so its leading and trailing newlines survive.
  std::string& out = (*ran)->out;
  if (out.size() > kRepoFileTextLimit) return failf("the file is longer than {} bytes", kRepoFileTextLimit);
  if (!text::is_valid_utf8(out)) return fail("the file is not UTF-8 text");
  return std::optional<RepoFileText>(RepoFileText{std::move(**blob), std::move(out)});
}

}  // namespace wendro::daemon::git
