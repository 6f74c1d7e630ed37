/*
 * Writes a host key and an sshd configuration into a folder, starts sshd on them in the foreground
 * and kills it on destruction. The constructor does not report a failed key or start: a test has
 * to ask ready(), which tries real connections to the port. The reserved port is held by a member
 * throughout, so it stays taken before sshd binds it and until after the kill.
 */
#include "tests/support/local_sshd.hpp"

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <iterator>

#include "tests/support/eventually.hpp"
#include "util/platform/programs/command_run.hpp"

namespace wendro::test_support {
namespace fs = std::filesystem;

namespace {

bool accepts(std::uint16_t port) {
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(port);
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  bool ok = ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
  ::close(fd);
  return ok;
}

}  // namespace

// A failed launch, a timeout and a non-zero exit status all come back as an empty string, as does
// a successful run that prints nothing.
std::string ssh_keygen(const std::vector<std::string>& args) {
  auto ran = platform::run_command_with_timeout("ssh-keygen", args, {}, std::chrono::seconds(20));
  if (!ran || !ran->status.success()) return {};
  return ran->out;
}

LocalSshd::LocalSshd(const fs::path& dir, const std::string& name, const fs::path& authorized_keys, bool passwords,
                     const std::string& force_command) {
  const fs::path base = dir / name;
  fs::create_directories(base);
  std::error_code ec;
  // The error code overload keeps this from throwing when the test may not write to /run.
  fs::create_directories("/run/sshd", ec);  // sshd's privilege separation folder
  host_key_ = base / "host_key";
  // The empty -N gives the key no passphrase, since nobody is there to type one when sshd loads
  // it.
  ssh_keygen({"-q", "-t", "ed25519", "-N", "", "-f", host_key_.string()});
  const auto config = base / "sshd_config";
  // The stream is a temporary, closed at the end of this statement, so the text is on file before
  // the append below and before sshd reads it.
  std::ofstream(config) << "Port " << port_.port() << "\nListenAddress 127.0.0.1\nHostKey " << host_key_.string()
                        << "\nAuthorizedKeysFile " << authorized_keys.string() << "\nPidFile "
                        << (base / "sshd.pid").string() << "\nPasswordAuthentication " << (passwords ? "yes" : "no")
                        << "\nKbdInteractiveAuthentication no\nUsePAM no\nStrictModes no\nPermitRootLogin yes\n"
                        // bash reads ~/.bashrc for a command run over ssh unless it is nested;
                        // the account's own start-up files are not under test.
                        << "SetEnv SHLVL=1\n";
  if (!force_command.empty()) std::ofstream(config, std::ios::app) << "ForceCommand " << force_command << "\n";
  platform::ProcessOptions options;
  options.program = kSshdProgram;
  // With -D sshd does not detach, so the child held here is the server itself and killing it stops
  // the listener.
  options.args = {"-D", "-e", "-f", config.string()};
  options.out = platform::Stdio::null();
  options.err = platform::Stdio::null();
  auto started = platform::spawn(options);
  if (started) child_ = std::move(*started);
}

LocalSshd::~LocalSshd() {
  if (child_.running()) (void)child_.kill();
}

bool LocalSshd::ready() const {
  // The process is checked once, before the wait; after that only a successful connection ends the
  // wait early.
  return child_.running() && eventually([&] { return accepts(port_.port()); }, std::chrono::seconds(10));
}

std::string LocalSshd::host_public_key() const {
  std::ifstream in(host_key_.string() + ".pub");
  return std::string(std::istreambuf_iterator<char>(in), {});
}

}  // namespace wendro::test_support
