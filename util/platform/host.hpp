#pragma once
// What a node says about the machine it runs on: a stable machine id, the host name, the
// account, the shells it offers, and the platform identifier of this build.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace wendro::platform {

#if defined(__x86_64__)
inline constexpr std::string_view kPlatformId = "linux-x64";
#elif defined(__aarch64__)
inline constexpr std::string_view kPlatformId = "linux-arm64";
#else
#error "unsupported processor: add its platform identifier"
#endif

struct HostIdentity {
  std::optional<std::string> machine_id;  // 64 lower-case hex digits
  std::optional<std::string> hostname;
  std::string scope = "user";             // "system" when the daemon runs as root, else "user"
  std::optional<std::string> os_user;
};

// The digest that stands for the machine: SHA-256 (lower-case hex) of a fixed prefix and the
// raw id in lower case, so that the raw id itself never leaves the machine. Nullopt for an id
// that is empty after trimming.
std::optional<std::string> machine_id_from(std::string_view raw_id);

// Reads /etc/machine-id (or the D-Bus copy of it), the host name and the account. Never fails:
// what cannot be read stays empty.
HostIdentity read_host_identity();

struct Shell {
  std::string name;               // the program's file name ("bash")
  std::filesystem::path program;  // as listed
  bool operator==(const Shell&) const = default;
};

// The shells this machine offers: $SHELL first, then those listed in `shells_file`, keeping
// only existing executables, each once (one reached through a linked folder, /bin/bash beside
// /usr/bin/bash, counts as the same).
std::vector<Shell> detect_shells(const std::filesystem::path& shells_file = "/etc/shells");

}  // namespace wendro::platform
