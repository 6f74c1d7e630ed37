#pragma once
// A real OpenSSH server for the SSH tests, started on a reserved 127.0.0.1 port with a
// configuration of its own (never the machine's sshd) and stopped with its process group.

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "tests/support/port_reservation.hpp"
#include "util/platform/process/process.hpp"

namespace wendro::test_support {

inline constexpr const char* kSshdProgram = "/usr/sbin/sshd";

// ssh-keygen with `args`; its standard output, or nothing when it failed.
std::string ssh_keygen(const std::vector<std::string>& args);

class LocalSshd {
 public:
  // Public keys from `authorized_keys` only, unless `passwords`. The host key and the
  // configuration go in `dir`/`name`. `force_command`, when given, is what every login runs in
  // place of the account's shell (a session test must not depend on the account's start-up
  // files, which may be slow on a developer's machine).
  LocalSshd(const std::filesystem::path& dir, const std::string& name, const std::filesystem::path& authorized_keys,
            bool passwords = false, const std::string& force_command = {});
  ~LocalSshd();
  LocalSshd(const LocalSshd&) = delete;
  LocalSshd& operator=(const LocalSshd&) = delete;

  // Running and accepting connections (waits up to 10 s).
  bool ready() const;
  std::uint16_t port() const { return port_.port(); }
  std::string host_public_key() const;

 private:
  PortReservation port_;
  std::filesystem::path host_key_;
  platform::Child child_;
};

}  // namespace wendro::test_support
