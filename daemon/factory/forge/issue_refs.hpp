#pragma once
// The references a card filed from a GitHub issue keeps: the line of its brief that names the
// issue it tracks, the repository of a GitHub address, and the issues of the same repository
// that an issue's text says it waits on.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace wendro::factory {

inline constexpr std::string_view kGithubWebHost = "github.com";

// "This card tracks the GitHub issue {repo}#{n} ({web}/{repo}/issues/{n}). End the commit
// message with `Fixes {repo}#{n}`."; `web` is the web origin ("https://github.com").
std::string issue_tracking_line(std::string_view repo, std::uint64_t number, std::string_view web = "https://github.com");

// "{host}/owner/name" (no scheme, no "www.") gives "owner/name".
std::optional<std::string> github_repo_from_address(std::string_view text, std::string_view host = kGithubWebHost);

// The numbers after "depends on", "blocked by", "waits on", "requires", "after" and the like:
// "#N" or an address of an issue of `repo`, in order of discovery, each once.
std::vector<std::uint64_t> issue_dependency_numbers(std::string_view text, std::string_view repo,
                                                    std::string_view host = kGithubWebHost);

}  // namespace wendro::factory
