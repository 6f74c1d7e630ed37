#pragma once
// identity.key: loading the node's key pair, or creating it once (from a legacy tunnel key
// when one is configured, else from fresh random bytes).

#include <filesystem>
#include <optional>
#include <string_view>

#include "util/identity/node_identity.hpp"

namespace wendro::identity {

enum class IdentitySource { loaded, migrated, generated };

struct LoadedIdentity {
  IdentityKeyPair pair;
  IdentitySource source;
};

// Never replaces an existing key file: a corrupt file or an unreadable legacy key is an error
// for the operator, because a silently new identity makes every peer and client refuse the node.
Result<LoadedIdentity> load_or_create_identity(const std::filesystem::path& path,
                                               std::optional<std::string_view> legacy_key_text);

}  // namespace wendro::identity
