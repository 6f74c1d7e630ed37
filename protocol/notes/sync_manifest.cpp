/*
 * Registers the manifest with both keys required, so the member default of 1 does not stand in for
 * a missing version.
 */
#include "protocol/notes/sync_manifest.hpp"

#include "protocol/rec/declare.hpp"

namespace wendro {

REC_RECORD(SyncManifest, F(version).req(), F(entries).req())

}  // namespace wendro
