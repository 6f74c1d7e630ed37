#pragma once
// The changing working-tree requests (stage, unstage, commit, pull, push): one git command
// each, answered with `git_action_result` or `git_action_error` and a one-line message.

#include <optional>
#include <string>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "daemon/git/services.hpp"
#include "protocol/client_message/files/files.hpp"
#include "protocol/git/git_change.hpp"
#include "protocol/server_message/server_message.hpp"

namespace wendro::daemon::git {

// "Commit", "CherryPick", ...: the action as messages name it.
std::string action_name(GitAction action);

// Runs one changing command on the project's folder (or `repo`) and turns its outcome into the
// action reply: git's first line on success, else its first line or "git {} exited with code
// {}". `summary` may replace the success text (stage counts what git staged).
using SuccessText = std::function<std::string(const GitOutput&)>;
boost::asio::awaitable<ServerMessage> run_git_action(const GitServices& services, const Uuid& project,
                                                     const std::optional<std::string>& repo, GitAction action,
                                                     std::vector<std::string> args, std::string success,
                                                     SuccessText summary = nullptr);

// "commit" [, "--amend"], "-m" and the trimmed message as one argument.
std::vector<std::string> commit_args(std::string_view message, bool amend);

ServerMessage git_action_error(const Uuid& project, const std::optional<std::string>& repo, GitAction action,
                               std::string message);

boost::asio::awaitable<ServerMessage> serve_git_stage(const GitServices& services, client_message::GitStage request);
boost::asio::awaitable<ServerMessage> serve_git_unstage(const GitServices& services, client_message::GitUnstage request);
boost::asio::awaitable<ServerMessage> serve_git_commit(const GitServices& services, client_message::GitCommit request);
boost::asio::awaitable<ServerMessage> serve_git_pull(const GitServices& services, client_message::GitPull request);
boost::asio::awaitable<ServerMessage> serve_git_push(const GitServices& services, client_message::GitPush request);

}  // namespace wendro::daemon::git
