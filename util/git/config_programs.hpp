#pragma once
// The git configuration keys whose values are programs git would run, and what every git
// command the daemon starts sets them to instead. A repository's configuration (or a folder's
// hook) is outside input: it must not choose a program the daemon, or the account it runs git
// as, then runs. This is the one list, and guarded_arguments() the one way every daemon git
// command is built: first config_lookup() lists what the repository configures (one `git config`
// run), then the command gets the fixed overrides, an override for every program key the
// repository's own files set (credential helpers, signing programs, merge drivers, diff text
// conversions: keys whose names git makes up from the repository's own words, so no fixed list
// can hold them), every content filter emptied, and the standard upload, receive and diff
// programs named on its command line.
//
// Header only, so that every layer that starts git can use it.

#include <algorithm>
#include <array>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "util/git/submodule_settings.hpp"

namespace wendro::git_config {

struct NeutralisedKey {
  std::string_view key;
  std::string_view value;  // what git runs instead; empty: nothing
};

// Keys set the same for every command.
inline constexpr std::array<NeutralisedKey, 6> kNeutralisedKeys{{
    {"core.fsmonitor", "false"},
    // No hook of the repository or of a configured hook folder runs.
    {"core.hooksPath", "/dev/null"},
    {"core.sshCommand", "ssh"},
    {"core.alternateRefsCommand", ""},
    // No "ext::" remote, whose address is a command, and no git:// one, which reaches its host
    // through the core.gitProxy program (git keeps the first one it reads: a "-c" cannot
    // replace the repository's).
    {"protocol.ext.allow", "never"},
    {"protocol.git.allow", "never"},
}};

// Keys whose value is a program, where the repository's own configuration (its local and
// worktree files) is not followed but the account's (global, system) still is: "*" stands for
// one subsection (a URL, a remote's name, a driver's name). `value` is what runs when only the
// repository names one. The credential helpers form one list, which git resets at an empty
// entry.
inline constexpr std::array<NeutralisedKey, 15> kRepositoryProgramKeys{{
    // Asked for a password: an empty value runs no program (git then tries no other).
    {"core.askpass", ""},
    // Asked to edit a message or a to-do list: kept as git wrote it (no one could edit it).
    {"core.editor", "true"},
    {"sequence.editor", "true"},
    {"credential.helper", ""},
    {"credential.*.helper", ""},
    {"gpg.program", "gpg"},
    {"gpg.openpgp.program", "gpg"},
    {"gpg.x509.program", "gpgsm"},
    {"gpg.ssh.program", "ssh-keygen"},
    {"gpg.ssh.defaultkeycommand", ""},
    // A merge driver the repository defines (its .gitattributes picks it by name): git's own
    // three-way file merge instead, which leaves conflict markers as the built-in merge does.
    {"merge.*.driver", "git merge-file --marker-size=%L -L %P -L %P -L %P %A %O %B"},
    // A text conversion for diffs: the file's own bytes (an empty value would fail the diff).
    {"diff.*.textconv", "cat"},
    // Pagers (the general one and a command's own) and the filter of an interactive add's
    // hunks: the output passes unchanged. git names the keys in lower case.
    {"core.pager", "cat"},
    {"pager.*", "cat"},
    {"interactive.difffilter", "cat"},
}};

// Programs that commands choose on their own command line, where the configuration cannot
// override them. remote.<name>.uploadpack and remote.<name>.receivepack: git keeps the first
// value it reads (a later "-c" does not win), so the commands that reach a remote name the
// standard programs. diff.external and diff.<driver>.command: `git diff` runs an external diff
// program unless told not to (and an empty value would fail the diff). A fetch, pull or push
// into a submodule would use the submodule's own upload and receive programs, which nothing can
// override: those commands stay in the repository they are given.
inline constexpr std::array<NeutralisedKey, 8> kCommandLinePrograms{{
    {"fetch", "--upload-pack=git-upload-pack"},
    {"fetch", "--no-recurse-submodules"},
    {"pull", "--upload-pack=git-upload-pack"},
    {"pull", "--no-recurse-submodules"},
    {"ls-remote", "--upload-pack=git-upload-pack"},
    {"push", "--receive-pack=git-receive-pack"},
    {"push", "--no-recurse-submodules"},
    {"diff", "--no-ext-diff"},
}};

// The environment of every daemon git run, on top of the account's own HOME, USER, LOGNAME and
// PATH: no prompt for a password or an editor (nobody could answer it), no pager, and only the
// file, HTTP(S) and ssh transports (this replaces every protocol.*.allow of the configuration:
// no "ext::" command transport, no "<vcs>::" remote helper).
inline constexpr std::array<NeutralisedKey, 12> kGitEnvironment{{
    {"LC_ALL", "C"},
    {"LANG", "C"},
    {"GIT_TERMINAL_PROMPT", "0"},
    {"GCM_INTERACTIVE", "never"},
    // Empty: git asks no askpass program, not even one the repository configures.
    {"GIT_ASKPASS", ""},
    {"SSH_ASKPASS", ""},
    {"SSH_ASKPASS_REQUIRE", "never"},
    {"GIT_PAGER", "cat"},
    {"GIT_ALLOW_PROTOCOL", "file:http:https:ssh"},
    {"GIT_MERGE_AUTOEDIT", "no"},
    {"GIT_EDITOR", "true"},
    {"GIT_SEQUENCE_EDITOR", "true"},
}};

// kGitEnvironment as name and value pairs, in order.
inline const std::vector<std::pair<std::string, std::string>>& git_environment() {
  static const std::vector<std::pair<std::string, std::string>> env = [] {
    std::vector<std::pair<std::string, std::string>> out;
    for (const auto& k : kGitEnvironment) out.emplace_back(std::string(k.key), std::string(k.value));
    return out;
  }();
  return env;
}

// The names of kGitEnvironment, for a spawner that hands them through an account switch.
inline std::vector<std::string> git_environment_names() {
  std::vector<std::string> out;
  for (const auto& k : kGitEnvironment) out.emplace_back(k.key);
  return out;
}

// Commands that start no program of the configuration: they need no lookup before them.
inline constexpr std::array<std::string_view, 3> kStartsNoProgram{"config", "rev-parse", "check-ref-format"};

// Commands that never run a content filter (they read no file's content, or make a fresh
// work tree that only the account's configuration describes), so the filters stay as
// configured for them. Not "log": with -p it converts what it shows, and filters too.
inline constexpr std::array<std::string_view, 11> kRunsNoFilter{
    "config", "rev-parse", "check-ref-format", "remote", "for-each-ref", "ls-files",
    "clone", "fetch", "push", "branch", "tag"};

// The position of the command word, past the global options such as "-c key=value" and
// "-C folder"; args.size() when there is none.
inline std::size_t command_position(const std::vector<std::string>& args) {
  std::size_t at = 0;
  while (at < args.size() && args[at].starts_with("-")) at += (args[at] == "-c" || args[at] == "-C") ? 2 : 1;
  return std::min(at, args.size());
}

// The arguments with the command's option of kCommandLinePrograms right after the command.
inline std::vector<std::string> with_command_line_programs(std::vector<std::string> args) {
  const std::size_t at = command_position(args);
  if (at >= args.size()) return args;
  std::size_t next = at + 1;
  const std::string word = args[at];
  for (const auto& option : kCommandLinePrograms)
    if (word == option.key) args.insert(args.begin() + static_cast<std::ptrdiff_t>(next++), std::string(option.value));
  return args;
}

// The `git config -z --show-scope --get-regexp` pattern that lists the program keys above and
// every content filter (git lists section and key names in lower case).
inline constexpr std::string_view kRepositoryConfigPattern =
    "^(core\\.(askpass|editor)|sequence\\.editor|credential\\.(.*\\.)?helper"
    "|gpg\\.(openpgp\\.|x509\\.|ssh\\.)?program|gpg\\.ssh\\.defaultkeycommand"
    "|merge\\..*\\.driver|diff\\..*\\.textconv|core\\.pager|pager\\..*|interactive\\.difffilter|filter\\..*)$";

// Keys under each content filter: filter.<name>.<field> (emptied), and filter.<name>.required.
inline constexpr std::array<std::string_view, 3> kFilterProgramFields{".clean", ".smudge", ".process"};

// "-c", "key=value" for every key of kNeutralisedKeys, in order.
inline const std::vector<std::string>& neutralising_config_options() {
  static const std::vector<std::string> options = [] {
    std::vector<std::string> out;
    for (const auto& k : kNeutralisedKeys) {
      out.emplace_back("-c");
      out.push_back(std::string(k.key) + "=" + std::string(k.value));
    }
    return out;
  }();
  return options;
}

// The `git config` run that lists what the command's repository configures, with the command's
// own leading global options ("-C folder"); none when the command starts no configured program.
// Its exit code is 0, or 1 when nothing matched; any other code means the lookup failed, and the
// command must not run without it.
inline std::optional<std::vector<std::string>> config_lookup(const std::vector<std::string>& command) {
  const std::size_t at = command_position(command);
  if (at < command.size() &&
      std::find(kStartsNoProgram.begin(), kStartsNoProgram.end(), command[at]) != kStartsNoProgram.end())
    return std::nullopt;
  std::vector<std::string> out(command.begin(), command.begin() + static_cast<std::ptrdiff_t>(at));
  for (std::string_view a : {"config", "-z", "--show-scope", "--get-regexp"}) out.emplace_back(a);
  out.emplace_back(kRepositoryConfigPattern);
  return out;
}
inline bool config_lookup_succeeded(int exit_code) { return exit_code == 0 || exit_code == 1; }

namespace detail {
inline const NeutralisedKey* repository_program_key(std::string_view key) {
  for (const auto& k : kRepositoryProgramKeys) {
    const auto star = k.key.find('*');
    if (star == std::string_view::npos) {
      if (key == k.key) return &k;
      continue;
    }
    const auto head = k.key.substr(0, star), tail = k.key.substr(star + 1);
    if (key.size() > head.size() + tail.size() && key.starts_with(head) && key.ends_with(tail)) return &k;
  }
  return nullptr;
}
inline bool is_credential_helper(std::string_view key) {
  return key.starts_with("credential.") && key.ends_with(".helper");
}

struct ConfigEntry {
  std::string_view scope, key, value;
};
// The entries of `git config -z --show-scope --get-regexp` output ("scope\0key\nvalue\0" each).
inline std::vector<ConfigEntry> scoped_entries(std::string_view config_out) {
  std::vector<ConfigEntry> entries;
  std::size_t at = 0;
  while (at < config_out.size()) {
    const auto scope_end = config_out.find('\0', at);
    if (scope_end == std::string_view::npos) break;
    auto end = config_out.find('\0', scope_end + 1);
    if (end == std::string_view::npos) end = config_out.size();
    const auto entry = config_out.substr(scope_end + 1, end - scope_end - 1);
    const auto newline = entry.find('\n');
    entries.push_back({config_out.substr(at, scope_end - at), entry.substr(0, newline),
                       newline == std::string_view::npos ? std::string_view() : entry.substr(newline + 1)});
    at = end + 1;
  }
  return entries;
}
}  // namespace detail

// "-c" overrides from the lookup's output: for every program key the repository's own files
// set, the value the account's configuration gives (the last), else the key's safe value. When
// the repository names any credential helper, the list is emptied and the account's helpers are
// given again in their order.
inline std::vector<std::string> repository_program_overrides(std::string_view config_out) {
  const auto entries = detail::scoped_entries(config_out);
  auto repository = [](std::string_view scope) { return scope == "local" || scope == "worktree"; };
  std::vector<std::string> out;
  auto set = [&](std::string_view key, std::string_view value) {
    out.emplace_back("-c");
    out.push_back(std::string(key) + "=" + std::string(value));
  };
  bool helper_from_repository = false;
  std::vector<std::string_view> done;
  for (const auto& e : entries) {
    if (!repository(e.scope) || !detail::repository_program_key(e.key)) continue;
    if (detail::is_credential_helper(e.key)) {
      helper_from_repository = true;
      continue;
    }
    if (std::find(done.begin(), done.end(), e.key) != done.end()) continue;
    done.push_back(e.key);
    std::string_view value = detail::repository_program_key(e.key)->value;
    for (const auto& other : entries)
      if (other.key == e.key && !repository(other.scope) && other.scope != "command") value = other.value;
    set(e.key, value);
  }
  if (helper_from_repository) {
    set("credential.helper", "");
    for (const auto& e : entries)
      if (detail::is_credential_helper(e.key) && !repository(e.scope) && e.scope != "command") set(e.key, e.value);
  }
  return out;
}

// "-c" overrides from the lookup's output that empty every content filter the configuration
// names (clean, smudge, process) and make none of them required: a filter is a program the
// repository chooses.
inline std::vector<std::string> filter_overrides(std::string_view config_out) {
  std::vector<std::string> out;
  for (const auto& e : detail::scoped_entries(config_out)) {
    if (!e.key.starts_with("filter.")) continue;
    for (std::string_view field : kFilterProgramFields)
      if (e.key.ends_with(field)) {
        out.emplace_back("-c");
        out.push_back(std::string(e.key) + "=");
      }
    if (e.key.ends_with(".required")) {
      out.emplace_back("-c");
      out.push_back(std::string(e.key) + "=false");
    }
  }
  return out;
}

// The whole argument list of a daemon git command, given the output of its config_lookup()
// (empty when it needs none): the fixed overrides, the repository's program keys and content
// filters neutralised, then the command with the programs it names itself.
inline std::vector<std::string> guarded_arguments(std::string_view lookup_out, const std::vector<std::string>& command) {
  std::vector<std::string> full = neutralising_config_options();
  auto programs = repository_program_overrides(lookup_out);
  full.insert(full.end(), programs.begin(), programs.end());
  const std::size_t at = command_position(command);
  if (at < command.size() && std::find(kRunsNoFilter.begin(), kRunsNoFilter.end(), command[at]) == kRunsNoFilter.end()) {
    auto filters = filter_overrides(lookup_out);
    full.insert(full.end(), filters.begin(), filters.end());
  }
  const auto chosen = with_command_line_programs(command);
  full.insert(full.end(), chosen.begin(), chosen.end());
  return full;
}

// A raw run's result (a Result of a platform run's output) as the lookup reads it: none when
// git did not run to its end.
template <class Ran>
std::optional<LookupRun> lookup_run_of(Ran&& ran) {
  if (!ran || ran->timed_out || ran->status.signal) return std::nullopt;
  return LookupRun{ran->status.code, std::move(ran->out)};
}

// The guarded argument list of `command` for a spawner that starts git its own way: `run`
// starts git with exactly the arguments it is given, in the command's folder and as its
// account, and returns a LookupRun, or none when git could not run. None when the lookup
// failed: the command must not run without it.
// A command that reads files' content also lists the settings of every checked-out submodule
// (git looks inside them and reads their configuration), so that theirs are neutralised too.
template <class Run>
std::optional<std::vector<std::string>> guarded_command(const std::vector<std::string>& command, Run&& run) {
  std::string configured;
  if (auto lookup = config_lookup(command)) {
    std::vector<std::string> args = neutralising_config_options();
    args.insert(args.end(), lookup->begin(), lookup->end());
    std::optional<LookupRun> listed = run(args);
    if (!listed || !config_lookup_succeeded(listed->exit_code)) return std::nullopt;
    configured = std::move(listed->out);
    const std::size_t at = command_position(command);
    if (at < command.size() &&
        std::find(kRunsNoFilter.begin(), kRunsNoFilter.end(), command[at]) == kRunsNoFilter.end()) {
      std::vector<std::string> base = neutralising_config_options();
      base.insert(base.end(), command.begin(), command.begin() + static_cast<std::ptrdiff_t>(at));
      auto inner = submodule_settings(base, kRepositoryConfigPattern, run);
      if (!inner) return std::nullopt;
      configured += *inner;
    }
  }
  return guarded_arguments(configured, command);
}

}  // namespace wendro::git_config
