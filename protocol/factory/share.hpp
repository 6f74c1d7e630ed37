#pragma once
// A factory share: a node (the home) lends some of its forge accounts and factory projects to
// a partner's node (the guest). Both ends keep the share, with what they need to admit or
// present its credential.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "protocol/rec/declared.hpp"
#include "util/timestamp.hpp"
#include "util/uuid.hpp"

namespace wendro {

// Which side of a share this node is.
enum class FactoryShareRole : std::uint8_t { Home, Guest };
REC_DECLARE(FactoryShareRole)

// One node side of a share.
struct FactoryShareSide {
  std::string label;
  Uuid node_id;
  std::string identity;  // the node's identity key text
  std::vector<std::string> addresses;
  std::optional<std::string> tunnel_endpoint_id;
  std::optional<std::string> relay_url;
  bool operator==(const FactoryShareSide&) const = default;
};
REC_DECLARE(FactoryShareSide)

struct FactoryShare {
  Uuid id;
  FactoryShareRole role{};
  std::string name;
  FactoryShareSide home;
  std::optional<FactoryShareSide> guest;
  std::vector<Uuid> account_ids;
  std::vector<Uuid> project_ids;
  std::vector<std::string> partner_users;
  Timestamp created_at;
  std::optional<Timestamp> invite_expires_at;
  std::optional<Timestamp> accepted_at;
  std::optional<Timestamp> revoked_at;
  bool connected = false;
  std::optional<std::string> last_error;
  Timestamp updated_at;
  bool operator==(const FactoryShare&) const = default;
};
REC_DECLARE(FactoryShare)

// A share as the database keeps it.
struct StoredShare {
  FactoryShare share;
  std::optional<std::string> code_hash;        // home: digest of the open invite code
  std::optional<std::string> credential_hash;  // home: digest of the credential issued at the join
  std::optional<std::string> credential;       // guest: what it presents to the home
  std::uint32_t join_failures = 0;             // wrong invite codes presented so far
  bool operator==(const StoredShare&) const = default;
};
REC_DECLARE(StoredShare)

}  // namespace wendro
