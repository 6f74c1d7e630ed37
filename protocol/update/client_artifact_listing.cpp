/*
 * Turns a release's build entry into the form shown to clients. The kind is mapped first, and a
 * kind without a client counterpart ends the conversion before anything is copied.
 */
#include "protocol/update/client_artifact_listing.hpp"

namespace wendro {

namespace {

std::optional<ClientArtifactKind> client_kind(update::ArtifactKind kind) {
  // There is no default case, so a compiler with switch warnings can point out a newly added kind;
  // a value outside the cases ends as none.
  switch (kind) {
    case update::ArtifactKind::cli: return ClientArtifactKind::Cli;
    case update::ArtifactKind::app_installer: return ClientArtifactKind::AppInstaller;
    case update::ArtifactKind::android_apk: return ClientArtifactKind::AndroidApk;
    case update::ArtifactKind::daemon: break;
  }
  return std::nullopt;
}

}  // namespace

std::optional<ClientArtifactInfo> client_artifact_info(const update::RemoteArtifact& build) {
  auto kind = client_kind(build.kind);
  if (!kind) return std::nullopt;
  ClientArtifactInfo info{.kind = *kind,
                          .platform = build.platform,
                          .version = build.version,
                          .sha256 = build.sha256,
                          .size = build.size,
                          .build_date = build.build_date,
                          .filename = build.filename,
                          .signatures = {}};
  // Signatures are rebuilt one by one as the protocol's own type, in the same order.
  for (const auto& s : build.signatures) info.signatures.push_back(ReleaseSignature{s.key_id, s.sig});
  return info;
}

}  // namespace wendro
