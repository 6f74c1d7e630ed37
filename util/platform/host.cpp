#include "util/platform/host.hpp"

#include <openssl/evp.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <set>
#include <sstream>

#include "util/crypto/openssl_library.hpp"
#include "util/platform/files/private_files.hpp"
#include "util/platform/programs/lookup.hpp"
#include "util/platform/programs/run_as.hpp"
#include "util/text/ascii.hpp"

namespace wendro::platform {
namespace fs = std::filesystem;

namespace {

constexpr std::string_view kMachineIdPrefix = "wendro-machine-id-v1:";
static_assert(kMachineIdPrefix.size() == 21);

}  // namespace

std::optional<std::string> machine_id_from(std::string_view raw_id) {
  std::string id(text::trim_space(raw_id));
  if (id.empty()) return std::nullopt;
  std::ranges::transform(id, id.begin(), [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c; });
  std::string text = std::string(kMachineIdPrefix) + id;
  std::array<unsigned char, EVP_MAX_MD_SIZE> digest{};
  unsigned int len = 0;
  if (crypto::openssl().EVP_Digest(text.data(), text.size(), digest.data(), &len, crypto::openssl().EVP_sha256(), nullptr) != 1) return std::nullopt;
  std::string hex;
  for (unsigned i = 0; i < len; ++i) hex += fmt::format("{:02x}", digest[i]);
  return hex;
}

HostIdentity read_host_identity() {
  HostIdentity host;
  for (const char* file : {"/etc/machine-id", "/var/lib/dbus/machine-id"}) {
    if (auto text = read_file(file)) {
      if ((host.machine_id = machine_id_from(*text))) break;
    }
  }
  std::array<char, 256> name{};
  if (::gethostname(name.data(), name.size() - 1) == 0 && name[0] != '\0') host.hostname = name.data();
  host.scope = ::geteuid() == 0 ? "system" : "user";
  if (auto account = current_account()) host.os_user = account->name;
  return host;
}

std::vector<Shell> detect_shells(const fs::path& shells_file) {
  std::vector<fs::path> listed;
  if (const char* shell = ::getenv("SHELL"); shell && *shell == '/') listed.emplace_back(shell);
  if (auto text = read_file(shells_file)) {
    std::istringstream in(*text);
    for (std::string line; std::getline(in, line);) {
      auto entry = text::trim_space(line);
      if (!entry.empty() && entry.front() == '/') listed.emplace_back(entry);
    }
  }
  std::vector<Shell> shells;
  std::set<fs::path> seen;
  for (auto& program : listed) {
    if (!is_executable_file(program)) continue;
    // The folder is resolved, the name is not: /bin/sh and /bin/dash stay two shells even where
    // one links to the other, while /bin/bash and /usr/bin/bash on a merged /usr are one.
    std::error_code ec;
    fs::path folder = fs::canonical(program.parent_path(), ec);
    fs::path key = ec ? program : folder / program.filename();
    if (!seen.insert(key).second) continue;
    shells.push_back({program.filename().string(), program});
  }
  return shells;
}

}  // namespace wendro::platform
