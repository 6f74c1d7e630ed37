#pragma once
// STAND-IN until the node identity exists: a fresh Ed25519 key pair per process, never
// stored. Only the public key's hex text is used (by "/identify" and the start log).

#include <string>

#include "util/error.hpp"

namespace wendro::daemon {

Result<std::string> standin_identity_hex();

}  // namespace wendro::daemon
