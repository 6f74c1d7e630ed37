#pragma once
// A factory team kept on one node and replicated to the others.

#include <map>
#include <string>

#include "protocol/rec/declared.hpp"
#include "util/timestamp.hpp"
#include "util/uuid.hpp"

namespace wendro {

struct LocalTeam {
  Uuid id;
  std::string roster;
  std::map<std::string, std::string> roles;  // role name -> role document
  bool removed = false;
  Timestamp created_at;
  Timestamp updated_at;
};
REC_DECLARE(LocalTeam)

}  // namespace wendro
