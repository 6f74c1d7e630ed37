#pragma once
// How a saved SSH connection authenticates. The method never carries a secret: a stored key,
// password or passphrase shows only as a flag saying whether it is stored, and a saved
// credential by its id.

#include <string>
#include <variant>

#include "protocol/rec/declared.hpp"
#include "util/uuid.hpp"

namespace wendro {

struct SshAuthMethod {
  struct Agent {};
  struct KeyFile {
    std::string key_path;  // a private key file on the node that runs ssh
    bool passphrase_set = false;
  };
  struct KeyStored {
    bool key_set = false;
    bool passphrase_set = false;
  };
  struct Password {
    bool password_set = false;
  };
  struct SavedKey {
    Uuid credential_id;
  };
  struct SavedPassword {
    Uuid credential_id;
  };
  std::variant<Agent, KeyFile, KeyStored, Password, SavedKey, SavedPassword> v;
};
REC_DECLARE(SshAuthMethod::KeyFile)
REC_DECLARE(SshAuthMethod::KeyStored)
REC_DECLARE(SshAuthMethod::Password)
REC_DECLARE(SshAuthMethod::SavedKey)
REC_DECLARE(SshAuthMethod::SavedPassword)
REC_DECLARE(SshAuthMethod)

}  // namespace wendro
