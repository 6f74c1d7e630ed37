#pragma once
// Named connection profiles (profiles.toml in the client's configuration folder), the
// `wendro profile` commands over them, and the choice of the profile a connection uses.

#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "client/cli/matches.hpp"
#include "client/console.hpp"
#include "util/error.hpp"

namespace wendro::client {

struct Profile {
  std::optional<std::string> host;
  std::optional<std::uint16_t> port;
  std::optional<std::string> token;
  std::optional<bool> tls;
  std::optional<std::vector<std::string>> nodes;
  bool operator==(const Profile&) const = default;
};

struct Profiles {
  std::optional<std::string> default_name;  // "default" in the file; may name a removed profile
  std::map<std::string, Profile> profiles;  // by name, in byte order
  bool operator==(const Profiles&) const = default;
};

Result<std::filesystem::path> profiles_path();
// A missing file reads as no profiles.
Result<Profiles> load_profiles(const std::filesystem::path& path);
// Written owner-only, replacing the file whole.
Result<void> save_profiles(const Profiles& profiles, const std::filesystem::path& path);
Result<Profiles> parse_profiles(std::string_view text);
Result<std::string> profiles_text(const Profiles& profiles);

// The named profile (an unknown name is an error), else the default when it exists.
Result<std::optional<Profile>> resolve_profile(const Profiles& profiles, const std::optional<std::string>& name);

struct ProfileCommand {
  enum class Kind { add, list, remove, use, show } kind = Kind::list;
  std::optional<std::string> name;
  Profile fields;  // add: the options given (tls only ever true)
};

// The parser's matches of `profile <sub>` as the record; aliases arrive under the subcommand's
// own name.
Result<ProfileCommand> read_profile_command(const cli::Matches& matches);

Result<void> run_profile_command(const Console& console, const ProfileCommand& command,
                                 const std::filesystem::path& path);

}  // namespace wendro::client
