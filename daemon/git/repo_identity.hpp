#pragma once
// Which repository a working folder is a checkout of, read from git's own files as data: no
// git runs (so no hook or configured program of the repository does), no link is followed at
// the file read, and no file over 1 MiB is read.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace wendro::daemon::git {

// A file of a repository's git folder (blocking): its bytes, or none when it is missing,
// unreadable, larger than 1 MiB, a symbolic link or not a regular file (the last two logged).
std::optional<std::string> read_git_file(const std::filesystem::path& path);

// The address of the remote "origin" in a git configuration text, else of the first remote
// with one; none when no remote section has a "url".
std::optional<std::string> remote_url_from_git_config(std::string_view config);

// "owner/name" of a remote address (https, ssh or user@host:path): the last two components of
// its path, without ".git"; none when it has fewer.
std::optional<std::string> remote_url_slug(std::string_view url);

// "host/path" of a remote address: its host in lower case without user or port, then its path
// without ".git" and surrounding "/"; a local path gives none. Two clones of one remote, over
// https or ssh, give the same key.
std::optional<std::string> remote_url_key(std::string_view url);

// The address of the origin remote (else of the first remote) of the repository `folder`
// lies in; none outside a repository or without a remote (blocking).
std::optional<std::string> origin_remote_url(const std::filesystem::path& folder);

// The slug of the origin remote of the repository `folder` lies in (the nearest ".git" above
// it, a linked worktree's or submodule's ".git" file followed to its common folder); none
// outside a repository or without a remote (blocking).
std::optional<std::string> origin_repo_slug(const std::filesystem::path& folder);
// The key of the same remote (blocking).
std::optional<std::string> origin_repo_key(const std::filesystem::path& folder);

}  // namespace wendro::daemon::git
