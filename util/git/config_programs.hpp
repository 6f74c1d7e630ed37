#pragma once
// The git configuration keys whose values are programs git would run, and what every git
// command the daemon starts sets them to instead. A repository's configuration (or a folder's
// hook) is outside input: it must not choose a program the daemon, or the account it runs git
// as, then runs. This is the one list: every daemon git command puts neutralising_config_options()
// before its own arguments; the project git runner also overrides, from the repository's own
// configuration, the program keys it sets (repository_program_overrides: credential helpers,
// signing programs) and its content filters (filter_overrides), which git has no single switch
// for, and names the standard upload and receive programs (with_remote_programs).
//
// Header only, so that every layer that starts git can use it.

#include <algorithm>
#include <array>
#include <string>
#include <string_view>
#include <vector>

namespace wendro::git_config {

struct NeutralisedKey {
  std::string_view key;
  std::string_view value;  // what git runs instead; empty: nothing
};

// Keys set the same for every command.
inline constexpr std::array<NeutralisedKey, 4> kNeutralisedKeys{{
    {"core.fsmonitor", "false"},
    // No hook of the repository or of a configured hook folder runs.
    {"core.hooksPath", "/dev/null"},
    {"core.sshCommand", "ssh"},
    {"core.alternateRefsCommand", ""},
}};

// Keys whose value is a program, where the repository's own configuration (its local and
// worktree files) is not followed but the account's (global, system) still is: "*" stands for
// one subsection (a URL, a remote's name). `value` is what runs when only the repository names
// one. The credential helpers form one list, which git resets at an empty entry.
inline constexpr std::array<NeutralisedKey, 7> kRepositoryProgramKeys{{
    {"credential.helper", ""},
    {"credential.*.helper", ""},
    {"gpg.program", "gpg"},
    {"gpg.openpgp.program", "gpg"},
    {"gpg.x509.program", "gpgsm"},
    {"gpg.ssh.program", "ssh-keygen"},
    {"gpg.ssh.defaultkeycommand", ""},
}};

// remote.<name>.uploadpack and remote.<name>.receivepack: git keeps the first value it reads (a
// later "-c" does not win), so the commands that reach a remote name the standard programs on
// their own command line, which the configuration never overrides.
inline constexpr std::array<NeutralisedKey, 4> kRemoteProgramOptions{{
    {"fetch", "--upload-pack=git-upload-pack"},
    {"pull", "--upload-pack=git-upload-pack"},
    {"ls-remote", "--upload-pack=git-upload-pack"},
    {"push", "--receive-pack=git-receive-pack"},
}};

// The arguments with the standard upload or receive program named right after the command
// (found past the global options such as "-c key=value" and "-C folder").
inline std::vector<std::string> with_remote_programs(std::vector<std::string> args) {
  std::size_t at = 0;
  while (at < args.size() && args[at].starts_with("-")) at += (args[at] == "-c" || args[at] == "-C") ? 2 : 1;
  if (at >= args.size()) return args;
  for (const auto& option : kRemoteProgramOptions)
    if (args[at] == option.key) {
      args.insert(args.begin() + static_cast<std::ptrdiff_t>(at) + 1, std::string(option.value));
      break;
    }
  return args;
}

// The `git config -z --show-scope --get-regexp` pattern that lists the keys above (git lists
// section and key names in lower case).
inline constexpr std::string_view kRepositoryProgramPattern =
    "^(credential\\.(.*\\.)?helper|gpg\\.(openpgp\\.|x509\\.|ssh\\.)?program|gpg\\.ssh\\.defaultkeycommand)$";

// Keys under each content filter: filter.<name>.<field> (emptied), and filter.<name>.required.
inline constexpr std::array<std::string_view, 3> kFilterProgramFields{".clean", ".smudge", ".process"};
inline constexpr std::string_view kFilterPattern = "^filter\\.";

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

namespace detail {
// Calls fn(key) for each entry of `git config -z --get-regexp` output ("key\nvalue\0...").
template <class F>
void for_each_config_key(std::string_view config_out, F&& fn) {
  std::size_t start = 0;
  while (start < config_out.size()) {
    auto end = config_out.find('\0', start);
    if (end == std::string_view::npos) end = config_out.size();
    auto entry = config_out.substr(start, end - start);
    fn(entry.substr(0, entry.find('\n')));
    start = end + 1;
  }
}
}  // namespace detail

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
}  // namespace detail

// "-c" overrides from `git config -z --show-scope --get-regexp kRepositoryProgramPattern`
// output ("scope\0key\nvalue\0" entries): for every key the repository's own files set, the
// value the account's configuration gives (the last), else the key's safe value. When the
// repository names any credential helper, the list is emptied and the account's helpers are
// given again in their order.
inline std::vector<std::string> repository_program_overrides(std::string_view config_out) {
  struct Entry {
    std::string_view scope, key, value;
  };
  std::vector<Entry> entries;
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

// "-c" overrides that empty every content filter the configuration names (clean, smudge,
// process) and make none of them required: a filter is a program the repository chooses.
inline std::vector<std::string> filter_overrides(std::string_view config_out) {
  std::vector<std::string> out;
  detail::for_each_config_key(config_out, [&](std::string_view key) {
    for (std::string_view field : kFilterProgramFields)
      if (key.ends_with(field)) {
        out.emplace_back("-c");
        out.push_back(std::string(key) + "=");
      }
    if (key.ends_with(".required")) {
      out.emplace_back("-c");
      out.push_back(std::string(key) + "=false");
    }
  });
  return out;
}

}  // namespace wendro::git_config
