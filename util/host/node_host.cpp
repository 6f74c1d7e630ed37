/*
 * Gathers facts about the machine and its account, then turns them into a NodeHost. The system
 * calls stay in read_node_host and the decisions in node_host_from, which therefore gives the same
 * answer for the same facts. A host or account name that is missing, empty or not valid UTF-8
 * leaves its field unset.
 */
#include "util/host/node_host.hpp"

#include <pwd.h>
#include <unistd.h>

#include <fstream>

#include "util/crypto/hash.hpp"
#include "util/crypto/hex.hpp"
#include "util/text/unicode.hpp"

namespace wendro::host {
namespace {
std::optional<std::string> read_first(std::initializer_list<const char*> paths) {
  for (const char* p : paths) {
    std::ifstream in(p);
    // The first file that opens wins, even an empty one; the next path is then not tried.
    if (in) return std::string(std::istreambuf_iterator<char>(in), {});
  }
  return std::nullopt;
}
}  // namespace

std::optional<std::string> machine_id_from(std::string_view raw_id) {
  std::string id(text::trim_unicode_space(raw_id));
  if (id.empty()) return std::nullopt;
  for (char& c : id)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return crypto::hex32(crypto::sha256(crypto::as_bytes(std::string(kMachineIdPrefix) + id)));
}

NodeHost node_host_from(const HostFacts& facts) {
  NodeHost host;
  if (facts.machine_id_file) host.machine_id = machine_id_from(*facts.machine_id_file);
  if (facts.hostname && !facts.hostname->empty() && text::is_valid_utf8(*facts.hostname)) host.hostname = facts.hostname;
  host.scope = facts.privileged ? "system" : "user";
  if (facts.account && !facts.account->empty() && text::is_valid_utf8(*facts.account)) host.os_user = facts.account;
  return host;
}

NodeHost read_node_host() {
  HostFacts facts;
  facts.machine_id_file = read_first({"/etc/machine-id", "/var/lib/dbus/machine-id"});
  char name[256] = {0};
  // The byte held back keeps a zero at the end of a name that was cut to fit.
  if (::gethostname(name, sizeof name - 1) == 0) facts.hostname = std::string(name);
  facts.privileged = ::geteuid() == 0;
  long size = ::sysconf(_SC_GETPW_R_SIZE_MAX);
  std::string buf(size > 0 ? static_cast<std::size_t>(size) : 16384, '\0');
  passwd pw{};
  passwd* found = nullptr;
  // An unknown user returns 0 with `found` null, so both are tested. pw_name points into buf and
  // is copied out.
  if (::getpwuid_r(::geteuid(), &pw, buf.data(), buf.size(), &found) == 0 && found) facts.account = std::string(pw.pw_name);
  return node_host_from(facts);
}

}  // namespace wendro::host
