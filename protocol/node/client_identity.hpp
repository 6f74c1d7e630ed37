#pragma once
// Who acted through a client: the device, account and user it reported.

#include <optional>
#include <string>

#include "protocol/rec/declared.hpp"

namespace wendro {

struct ClientIdentity {
  std::optional<std::string> device;
  std::optional<std::string> account;
  std::optional<std::string> user;
  bool team_shared = false;
  bool operator==(const ClientIdentity&) const = default;
};
REC_DECLARE(ClientIdentity)

}  // namespace wendro
