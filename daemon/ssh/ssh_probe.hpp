#pragma once
// The short, non-interactive login tried before a terminal is opened on a connection, what its
// failure means, and the key files it uses: the stored private key written for ssh, its public
// half and fingerprint.

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "daemon/ssh/ssh_args.hpp"
#include "util/error.hpp"
#include "util/platform/programs/command_run.hpp"
#include "util/platform/process/process.hpp"

namespace wendro::daemon::ssh {

struct ProbeOutcome {
  bool exited_zero = false;
  std::string stderr_text;
};

// The probe's outcome; none when its arguments are refused or ssh could not be run (WARN).
// `program` is "ssh" from the system's PATH, or a path (tests).
std::optional<ProbeOutcome> run_ssh_probe(const SshConnection& connection,
                                          const std::optional<std::string>& stored_key_path,
                                          std::string_view program = "ssh");
// Why the login cannot work, from ssh's standard error; none when it may still work (a server
// that offers a password or keyboard login, or a failure that is not understood).
std::optional<SshFailureReason> classify_ssh_failure(bool exited_zero, std::string_view stderr_text,
                                                     bool check_auth);
// The last six non-empty lines, trimmed.
std::string last_lines(std::string_view text);

// The file ssh is to use: a key file's path, or the stored key's; none for the other methods.
std::optional<std::string> ssh_key_path(const SshConnection& connection,
                                        const std::optional<std::string>& stored_key_path);
// "type blob" of the key at `path` (ssh-keygen -y with an empty passphrase); none otherwise.
// A program run to its end within `limit`, with `env` added to the inherited environment, no
// input and both outputs captured; "{program} did not finish within {n}s" at the limit (the
// process and its group are killed).
Result<platform::RunOutput> run_with_timeout(std::string_view program, const std::vector<std::string>& args,
                                             const std::vector<std::pair<std::string, std::string>>& env,
                                             std::chrono::milliseconds limit);

std::optional<std::string> read_public_key(const std::string& path);
// "SHA256:" and the unpadded base64 of the SHA-256 of the key blob.
std::optional<std::string> ssh_key_fingerprint(std::string_view public_key);

// For a stored key: writes it, owner-only, to <data_dir>/ssh-keys/<id> and gives the path;
// nothing for methods without a stored key; or the refusal's message.
std::variant<std::monostate, std::string, Error> write_stored_ssh_key(const std::filesystem::path& data_dir,
                                                                      const Uuid& id, const SshAuthMethod& auth,
                                                                      const std::optional<std::string>& key_text);

// The account an agent-authenticated session runs as when the daemon runs as the system account.
std::optional<std::string> ssh_run_as_user(bool runs_as_system, const SshAuthMethod& auth,
                                           const std::optional<std::string>& default_session_user);

}  // namespace wendro::daemon::ssh
