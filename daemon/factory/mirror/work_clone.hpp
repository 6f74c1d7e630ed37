#pragma once
// Work moving between a project's mirror (the daemon's) and a work clone or folder that belongs
// to an OS account. Inside the account's folders only the account runs git; the mirror is only
// touched by the daemon; commits cross between the two as git bundles, handed over beside the
// account's clone or in its factory folder and never read through a link.

#include <filesystem>
#include <string>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "util/error.hpp"

namespace wendro::factory {

struct WorkClone {
  std::filesystem::path factory_dir;  // the daemon's factory folder (its scratch folder)
  std::filesystem::path mirror;
  std::filesystem::path folder;       // the work clone, in a folder of the account's
  std::string account;
};

// Clones the mirror's `base` into a new work clone, the account's own, and checks out `branch`:
// from the mirror's branch of that name when `from_origin`, else from `base`; the commit
// identity goes into the clone's settings, then `then` (a script of the caller's, when given)
// runs in the clone. Fails with "{} already exists" on a folder that is there, running
// nothing. The clone's `origin/{base}` (and `origin/{branch}`) are the mirror's.
boost::asio::awaitable<Result<void>> prepare_work_clone(WorkClone clone, std::string base, std::string branch, bool from_origin,
                                                        std::string commit_name, std::string commit_email, std::string then = {});

// Clones the mirror's `branch` into a new folder of the account's, the account's own, with no
// further settings (an owner's checkout). Fails with "{} already exists" on a folder that is
// there, and "could not clone the mirror" over git's error.
boost::asio::awaitable<Result<void>> clone_owner_checkout(WorkClone clone, std::string branch);

// Brings the mirror's `branch` into the clone as `origin/{branch}` (the target moved on).
boost::asio::awaitable<Result<void>> refresh_clone_origin(WorkClone clone, std::string branch);

// The commits of the clone's `branch` beyond `since` (a commit the mirror has, or a ref of the
// clone), bundled by the account and fetched into the mirror's `branch` (forced: a rewritten
// branch moves too); the branch's new head in the mirror. The bundle leaves the clone once it is
// copied. Callers hold the mirror's lock.
boost::asio::awaitable<Result<std::string>> take_agent_commits(WorkClone clone, std::string since, std::string branch);

// Pushes `refspec` of the account's repository `repo` (its folder) to `remote`, as the account in
// `run_in`, never asking for a password; "could not push to {remote}: {git's output}".
boost::asio::awaitable<Result<void>> push_as_user(std::string account, std::filesystem::path run_in, std::string repo, std::string remote,
                                                  std::string refspec);

// Hands the mirror's `branch` to the account's `folder` (an owner's checkout) as its own
// `branch`, fetched by the account from a bundle put in its factory folder.
boost::asio::awaitable<Result<void>> put_branch_into_folder(std::filesystem::path factory_dir, std::filesystem::path mirror,
                                                            std::string account, std::string branch, std::string folder);

}  // namespace wendro::factory
