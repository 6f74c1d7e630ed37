#include "daemon/factory/stages/forge/publish_files.hpp"

#include <fmt/format.h>

#include "daemon/factory/forge/run_access.hpp"
#include "daemon/factory/forge/run_forge.hpp"
#include "daemon/factory/mirror/forge_mirror.hpp"
#include "daemon/factory/mirror/mirror_git.hpp"
#include "daemon/factory/mirror/mirror_lock.hpp"
#include "daemon/factory/mirror/push_rejection.hpp"
#include "daemon/forge/factory/git_credential.hpp"
#include "util/text/unicode.hpp"

namespace wendro::factory {

using namespace std::chrono_literals;

std::string forge_files_description(std::string_view body, std::string_view key) {
  return fmt::format("{}\n\n---\nOpened by the Wendro factory.\n<!-- wendro-factory:{} -->", body, key);
}

boost::asio::awaitable<Result<std::string>> publish_forge_files(const FactoryEngine& engine, FactoryForgeCredential credential,
                                                                WorkClone clone, std::string base, std::string branch,
                                                                std::vector<FileChange> changes, FilesCommit commit,
                                                                ForgeFilesProposal proposal) {
  auto access = run_forge_of(engine);
  if (!access) co_return std::unexpected(std::move(access.error()));
  auto git_credential = forge::forge_git_credential(credential);
  if (!git_credential) co_return std::unexpected(std::move(git_credential.error()));
  const std::string title = commit.message.substr(0, commit.message.find('\n'));
  const std::string what = commit.what;
  auto committed = co_await commit_files(clone, base, std::move(changes), std::move(commit));
  if (!committed) co_return std::unexpected(std::move(committed.error()));

  {
    // The branch replaces what the forge had under its name: a second publication of the same
    // project updates its open pull request.
    auto held = co_await mirror_lock(clone.mirror);
    std::string since = "origin/" + base;
    auto taken = co_await take_agent_commits(clone, std::move(since), branch);
    if (!taken) co_return std::unexpected(std::move(taken.error()));
    const std::string ref = "refs/heads/" + branch;
    std::vector<std::string> push = {"push", "--quiet", "origin", "+" + ref + ":" + ref};
    auto pushed = co_await run_git(clone.mirror, std::move(push), 600s, *git_credential);
    if (!pushed) co_return std::unexpected(std::move(pushed.error()).context("could not push the branch"));
    if (!pushed->ok) {
      const std::string output = pushed->err + "\n" + pushed->out;
      if (auto refusal = diagnose_push_rejection(output)) co_return failf("push rejected: {}", *refusal);
      co_return failf("could not push the branch: git push failed: {}", text::trim_unicode_space(output));
    }
  }

  auto requests = change_requests_for(credential, (*access)->endpoints, GithubMergeMethod::Squash);
  if (!requests) co_return std::unexpected(std::move(requests.error()));
  ChangeRequestForge& forge = **requests;
  const ChangeRequestOpen wanted{proposal.repo, branch, base, title, forge_files_description(proposal.body, proposal.key)};
  auto opened = co_await forge_call(**access, [&] { return forge.open_change_request(wanted); });
  if (!opened) co_return std::unexpected(opened.error().error());
  co_return fmt::format("Opened #{} with {}: {}", opened->number, what, opened->url);
}

boost::asio::awaitable<Result<std::string>> commit_wizard_files(const FactoryEngine& engine, FactoryProject project, WorkClone clone,
                                                                std::string base, std::string branch, std::vector<FileChange> files,
                                                                WizardCommitTexts texts) {
  const auto* forge = std::get_if<FactoryProjectSource::Forge>(&project.source.v);
  if (!forge) {
    FilesCommit commit{std::move(texts.subject), std::move(texts.label)};
    co_return co_await publish_files(std::move(project), std::move(clone), std::move(base), std::move(branch), std::move(files),
                                     std::move(commit));
  }
  if (text::trim_unicode_space(forge->repo).empty()) co_return fail("the project has no repository");
  auto access = run_forge_of(engine);
  if (!access) co_return std::unexpected(std::move(access.error()));
  if (!(*access)->credentials) co_return fail("this node keeps no forge credentials for the factory");
  const Uuid account = forge->account_id;
  auto credential = co_await (*access)->credentials(account);
  if (!credential) co_return std::unexpected(std::move(credential.error()));
  FilesCommit commit{std::move(texts.subject), std::move(texts.label)};
  ForgeFilesProposal proposal{forge->repo, std::move(texts.body), std::move(texts.change_key)};
  co_return co_await publish_forge_files(engine, std::move(*credential), std::move(clone), std::move(base), std::move(branch), std::move(files),
                                         std::move(commit), std::move(proposal));
}

boost::asio::awaitable<Result<ForgeProjectMirror>> forge_project_mirror(const FactoryEngine& engine, FactoryProjectSource::Forge forge,
                                                                        ForgeCredentialLookup credentials) {
  if (!credentials) co_return fail("this node keeps no forge credentials for the factory");
  if (text::trim_unicode_space(forge.repo).empty()) co_return fail("the project has no repository");
  const Uuid account = forge.account_id;
  auto credential = co_await credentials(account);
  if (!credential) co_return std::unexpected(std::move(credential.error()));
  const std::filesystem::path factory_dir = engine.factory_dir();
  const std::string repo = forge.repo;
  auto mirror = co_await ensure_mirror(factory_dir, std::move(*credential), repo);
  if (!mirror) co_return std::unexpected(std::move(mirror.error()));
  auto branch = co_await default_branch(*mirror);
  if (!branch) co_return std::unexpected(std::move(branch.error()));
  co_return ForgeProjectMirror{std::move(*mirror), std::move(*branch)};
}

}  // namespace wendro::factory
