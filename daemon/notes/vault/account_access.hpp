#pragma once
// Whether a session credential may reach a vault: the vault must be enabled, and its account
// must be able to read the vault's folder itself (and write it, for a change), as the file
// modes say. The daemon serves vaults with its own rights, so without this check a program in
// an unprivileged session would read and write a root-only folder through it.

#include <optional>
#include <string>

#include "daemon/config/sections/notes.hpp"
#include "daemon/server/identity.hpp"
#include "protocol/client_message/client_message.hpp"

namespace wendro::notes {

// Whether the kind changes the vault (a write, a creation, a removal, a move, a colour).
bool is_vault_change(ClientMessageKind kind);

// None when the credential's account may reach the vault for this request; else the reason.
std::optional<std::string> vault_account_refusal(const config::VaultSection& vault,
                                                 const daemon::SessionCredentialIdentity& credential,
                                                 ClientMessageKind kind);

}  // namespace wendro::notes
