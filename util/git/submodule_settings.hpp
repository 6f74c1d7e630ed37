#pragma once
// The settings of a repository's checked-out submodules, for the guarded git command.
//
// A command that looks at a work tree (status, diff, checkout, ...) starts git again inside
// every checked-out submodule, and that git reads the submodule's own configuration (its
// `.git/modules/<name>/config`): its content filters, text conversions and merge drivers would
// run. The "-c" overrides of the outer command reach those inner runs (git hands them on), so
// the guarded command lists each submodule's settings as well and neutralises them along with
// the repository's own. A submodule is found as git finds it: a gitlink in the index whose
// folder git can open with "--git-dir=.git" from that folder, nested ones below it in turn. An
// index already found with no gitlink, unchanged since, is not listed again.
//
// Header only, so that every layer that starts git can use it.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "util/git/gitlink_free_indexes.hpp"

namespace wendro::git_config {

// What a spawner's raw run of git gives back for a lookup: its exit code and standard output.
struct LookupRun {
  int exit_code = 0;
  std::string out;
};

// Submodules nested deeper than this are not followed: the command is refused instead.
inline constexpr int kSubmoduleDepthLimit = 8;
// More submodules than this in one command's tree: refused too (each costs four lookups).
inline constexpr std::size_t kSubmoduleCountLimit = 256;

namespace submodules {

// The mode of a gitlink, the index's entry for a submodule.
inline constexpr std::string_view kGitlinkMode = "160000";

// The paths (relative to the work tree's top) of the gitlinks in `git ls-files -z --stage
// --full-name` output ("mode object stage\tpath\0" each): mode 160000 is a submodule.
inline std::vector<std::string> gitlink_paths(std::string_view ls_files_out) {
  std::vector<std::string> out;
  std::size_t at = 0;
  while (at < ls_files_out.size()) {
    auto end = ls_files_out.find('\0', at);
    if (end == std::string_view::npos) end = ls_files_out.size();
    const auto entry = ls_files_out.substr(at, end - at);
    const auto tab = entry.find('\t');
    if (entry.starts_with(kGitlinkMode) && entry.substr(kGitlinkMode.size()).starts_with(' ') &&
        tab != std::string_view::npos) {
      const auto path = entry.substr(tab + 1);
      // A stage of a conflict lists one path up to three times.
      if (!path.empty() && (out.empty() || out.back() != path)) out.emplace_back(path);
    }
    at = end + 1;
  }
  return out;
}

// Where git found a repository: its git folder and its work tree's top, both absolute.
struct Placement {
  std::string git_dir;
  std::string top;
};

// `git rev-parse --absolute-git-dir --show-toplevel` output: two absolute paths, one a line.
// None when it is anything else (a path with a line break in it included).
inline std::optional<Placement> placement_of(std::string_view rev_parse_out) {
  if (rev_parse_out.ends_with('\n')) rev_parse_out.remove_suffix(1);
  const auto newline = rev_parse_out.find('\n');
  if (newline == std::string_view::npos) return std::nullopt;
  Placement p{std::string(rev_parse_out.substr(0, newline)), std::string(rev_parse_out.substr(newline + 1))};
  if (!p.git_dir.starts_with('/') || !p.top.starts_with('/') || p.top.find('\n') != std::string::npos)
    return std::nullopt;
  return p;
}

// Only the entries a repository's own files set ("local", "worktree"): the account's entries
// are the same in every listing and are in the outer repository's already.
inline std::string own_entries(std::string_view config_out) {
  std::string out;
  std::size_t at = 0;
  while (at < config_out.size()) {
    const auto scope_end = config_out.find('\0', at);
    if (scope_end == std::string_view::npos) break;
    auto end = config_out.find('\0', scope_end + 1);
    if (end == std::string_view::npos) end = config_out.size();
    const auto scope = config_out.substr(at, scope_end - at);
    if (scope == "local" || scope == "worktree") {
      out.append(config_out.substr(at, end - at));
      out.push_back('\0');
    }
    at = end + 1;
  }
  return out;
}

inline std::vector<std::string> with(std::vector<std::string> base, std::initializer_list<std::string_view> more) {
  for (auto m : more) base.emplace_back(m);
  return base;
}

// One repository's submodules, their settings appended to `out`. `base` is the fixed options
// and the command's own leading options; `at` places git in the repository (empty: where the
// command itself runs). False when the command must not run: a submodule whose settings
// could not be listed, or a tree deeper or larger than the limits.
// `here` is where git finds that repository, when known already.
template <class Run>
bool collect(const std::vector<std::string>& base, const std::vector<std::string>& at, std::string_view pattern,
             Run& run, int depth, std::size_t& count, std::string& out, std::optional<Placement> here = std::nullopt) {
  auto in_repository = [&](const std::vector<std::string>& place, std::initializer_list<std::string_view> args) {
    auto full = base;
    full.insert(full.end(), place.begin(), place.end());
    return with(std::move(full), args);
  };
  auto probe = [&](const std::vector<std::string>& place) -> std::optional<Placement> {
    auto ran = run(in_repository(place, {"rev-parse", "--absolute-git-dir", "--show-toplevel"}));
    if (!ran || ran->exit_code != 0) return std::nullopt;
    return placement_of(ran->out);
  };
  if (!here) here = probe(at);
  // An index found with no gitlink before, unchanged since, still holds none.
  const auto key = here ? index_key(here->git_dir) : std::nullopt;
  if (key && gitlink_free_indexes().contains(here->git_dir, *key)) return true;
  // Most indexes hold no gitlink: their modes alone (a tenth of the full listing) say so. A git
  // too old for --format lists in full.
  auto modes = run(in_repository(at, {"ls-files", "-z", "--format=%(objectmode)", "--", ":/"}));
  if (modes && modes->exit_code == 0 && modes->out.find(kGitlinkMode) == std::string::npos) {
    // Remembered only when the index did not change while git read it.
    if (key && index_key(here->git_dir) == key) gitlink_free_indexes().remember(here->git_dir, *key);
    return true;
  }
  // An index git cannot read lists no submodule for the command either.
  auto listed = run(in_repository(at, {"ls-files", "-z", "--stage", "--full-name", "--", ":/"}));
  if (!listed || listed->exit_code != 0) return true;
  const auto links = gitlink_paths(listed->out);
  if (links.empty()) return true;
  if (depth >= kSubmoduleDepthLimit) return false;
  if (!here) return false;
  for (const auto& link : links) {
    if (++count > kSubmoduleCountLimit) return false;
    // As git opens it to look inside: from its folder, with ".git" there as its repository.
    // One git cannot open is not looked inside by the command either.
    const auto sub = probe({"-C", here->top + "/" + link, "--git-dir=.git"});
    if (!sub) continue;
    const std::vector<std::string> place = {"-C", sub->top, "--git-dir=" + sub->git_dir};
    auto settings = run(in_repository(place, {"config", "-z", "--show-scope", "--get-regexp", pattern}));
    if (!settings || (settings->exit_code != 0 && settings->exit_code != 1)) return false;
    out += own_entries(settings->out);
    if (!collect(base, place, pattern, run, depth + 1, count, out, sub)) return false;
  }
  return true;
}

}  // namespace submodules

// The settings of every checked-out submodule below the repository the command runs in (nested
// ones included), as `git config -z --show-scope --get-regexp <pattern>` lists them, each
// repository's own entries only; empty when there is none. `base` is the fixed options and the
// command's leading options. None when the command must not run.
template <class Run>
std::optional<std::string> submodule_settings(const std::vector<std::string>& base, std::string_view pattern, Run& run) {
  std::string out;
  std::size_t count = 0;
  if (!submodules::collect(base, {}, pattern, run, 0, count, out)) return std::nullopt;
  return out;
}

}  // namespace wendro::git_config
