#include "daemon/forge/cluster/credential_sync_impl.hpp"

namespace wendro::forge {

WENDRO_FORGE_SYNC_FOR(AzureDevopsForge)

}  // namespace wendro::forge
