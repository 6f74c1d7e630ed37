/*
 * Ties each forge kind to its word in text form.
 */
#include "protocol/forge/forge_kind.hpp"

#include "protocol/rec/declare.hpp"

namespace wendro {

REC_ENUM(ForgeKind, V(Github, "github"), V(AzureDevops, "azure_devops"), V(Gitlab, "gitlab"))

}  // namespace wendro
