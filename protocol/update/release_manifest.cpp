/*
 * Gives the update manifest and the signed flag document their serialized form; both reuse
 * ReleaseSignature from the client artifact types.
 */
#include "protocol/update/release_manifest.hpp"

#include "protocol/rec/declare.hpp"

namespace wendro {

// The words other than "daemon" match those of ClientArtifactKind.
REC_ENUM(ArtifactKind, V(Daemon, "daemon"), V(Cli, "cli"), V(AppInstaller, "app_installer"),
         V(AndroidApk, "android_apk"))

REC_RECORD(RemoteArtifact, F(kind).req(), F(platform).req(), F(filename).req(), F(sha256).req(), F(size).req(),
           F(url).req(), F(build_date).def(), F(version).req(), F(signatures).req())

REC_RECORD(RemoteUpdateManifest, F(version).req(), F(build_date).def(), F(artifacts).req())

REC_RECORD(SignedRemoteFlags, F(issued_at).req(), F(flags).req(), F(signatures).req())

}  // namespace wendro
