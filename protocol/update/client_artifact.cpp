/*
 * Gives the client builds offered for download, and their signatures, a serialized form.
 */
#include "protocol/update/client_artifact.hpp"

#include "protocol/rec/declare.hpp"

namespace wendro {

// The daemon has no word here, so a ClientArtifactInfo cannot describe a daemon build.
REC_ENUM(ClientArtifactKind, V(Cli, "cli"), V(AppInstaller, "app_installer"), V(AndroidApk, "android_apk"))
REC_RECORD(ReleaseSignature, F(key_id).req(), F(sig).req())
REC_RECORD(ClientArtifactInfo, F(kind).req(), F(platform).req(), F(version).req(), F(sha256).req(), F(size).req(),
           F(build_date).def(), F(filename).req(), F(signatures).req())

}  // namespace wendro
