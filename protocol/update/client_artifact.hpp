#pragma once
// The client builds a node offers for download, with their release signatures.

#include <cstdint>
#include <string>
#include <vector>

#include "protocol/rec/declared.hpp"

namespace wendro {

enum class ClientArtifactKind : std::uint8_t { Cli, AppInstaller, AndroidApk };
REC_DECLARE(ClientArtifactKind)

struct ReleaseSignature {
  std::string key_id;  // the release key that made the signature
  std::string sig;     // Ed25519, hexadecimal
};
REC_DECLARE(ReleaseSignature)

struct ClientArtifactInfo {
  ClientArtifactKind kind{};
  std::string platform;  // "windows-x64", "android-arm64", ...
  std::string version;
  std::string sha256;  // lower-case hex of the file's bytes
  std::uint64_t size = 0;
  std::string build_date;  // empty when unknown
  std::string filename;
  std::vector<ReleaseSignature> signatures;
};
REC_DECLARE(ClientArtifactInfo)

}  // namespace wendro
