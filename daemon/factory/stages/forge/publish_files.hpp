#pragma once
// A change of a project's files (its rules kept in the daemon, a file saved from the Files tab)
// committed on its branch in a work clone and delivered: for a forge project the way a forge
// takes changes (taken into the repository's mirror, pushed to the forge with the account's
// credential and proposed as a pull request, or the open one of that branch updated); for a
// folder project into its folder (mirror/publish). The caller made the clone on the branch from
// the mirror and removes it afterwards.

#include <string>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "daemon/factory/engine/engine.hpp"
#include "daemon/factory/mirror/publish.hpp"
#include "daemon/factory/mirror/work_clone.hpp"
#include "daemon/factory/projects/owner_checkout.hpp"

namespace wendro::factory {

struct ForgeFilesProposal {
  std::string repo;  // as the forge names it
  std::string body;  // the pull request's description before the factory's line and marker
  std::string key;   // the marker's text: "rules={project id}"
};

// "{body}\n\n---\nOpened by the Wendro factory.\n<!-- wendro-factory:{key} -->".
std::string forge_files_description(std::string_view body, std::string_view key);

// "Opened #{n} with {what}: {url}"; "push rejected: {reason}" when the forge refuses the push;
// "the repository already has {what} on {base}" when nothing changes (nothing is pushed).
boost::asio::awaitable<Result<std::string>> publish_forge_files(const FactoryEngine& engine, FactoryForgeCredential credential,
                                                                WorkClone clone, std::string base, std::string branch,
                                                                std::vector<FileChange> changes, FilesCommit commit,
                                                                ForgeFilesProposal proposal);

// What a commit says: the one-line subject (also the pull request's title), the label the owner
// reads in the answers and errors, the pull request's description before the factory's line, and
// the marker's text.
struct WizardCommitTexts {
  std::string subject;
  std::string label;
  std::string body;
  std::string change_key;
};

// The changes committed on `branch` of the clone and delivered as the project takes them: a
// forge project's pull request ("Opened #{n} with {label}: {url}"), a folder project's branch in
// its folder ("Committed {label} to {branch} in {folder}; ..."). "the project has no repository"
// for a forge project without one.
boost::asio::awaitable<Result<std::string>> commit_wizard_files(const FactoryEngine& engine, FactoryProject project, WorkClone clone,
                                                                std::string base, std::string branch, std::vector<FileChange> files,
                                                                WizardCommitTexts texts);

// A forge project's mirror brought up to date with its factory account's credential, and the
// repository's default branch.
struct ForgeProjectMirror {
  std::filesystem::path mirror;
  std::string branch;
};
boost::asio::awaitable<Result<ForgeProjectMirror>> forge_project_mirror(const FactoryEngine& engine, FactoryProjectSource::Forge forge,
                                                                        ForgeCredentialLookup credentials);

}  // namespace wendro::factory
