#pragma once
// A private avahi-daemon for the mDNS tests: it answers only on the loopback interface of a
// network namespace of its own and is reached over a private system bus, so nothing reaches
// the machine's own network or bus. Needs root and avahi-daemon, dbus-daemon, unshare, ip,
// avahi-publish and timeout.

#include <sys/types.h>

#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace wendro::test_support {

class PrivateAvahi {
 public:
  // The host name the responder announces its services under.
  static constexpr std::string_view kHost = "wendro-live-host";

  // Starts the bus and the responder and points this process's system bus at the bus; `ready`
  // says when a client of the responder connects. Returns why the tests must be skipped, or
  // nothing. The bus library keeps the first bus address a process uses: one instance serves
  // the whole test program.
  std::string start(const std::function<bool()>& ready);
  void stop();
  ~PrivateAvahi() { stop(); }

  // Announces a service through the responder with avahi-publish; its pid (stopped with end()).
  pid_t publish(std::vector<std::string> args);
  static void end(pid_t& pid);

  const std::filesystem::path& dir() const { return dir_; }
  std::string log_text(std::string_view name) const;

 private:
  std::filesystem::path dir_;
  pid_t bus_pid_ = -1;
  pid_t avahi_pid_ = -1;
};

// True when `program` is on PATH (or in /usr/sbin, /sbin).
bool on_path(std::string_view program);

}  // namespace wendro::test_support
