#pragma once
// The Files tab's files that the daemon keeps itself: the factory settings and a project's two
// rule overlays, read with their revision (the SHA-256 of the text), and saved by turning the
// save into the settings' or the project's own save once the revision still matches. Files of
// repositories and of the folder team are read through the mirror, which is not kept yet.

#include <optional>

#include "daemon/factory/engine/engine.hpp"
#include "protocol/client_message/client_message.hpp"
#include "protocol/client_message/factory/factory_company.hpp"
#include "protocol/server_message/server_message.hpp"

namespace wendro::factory {

// The text's revision: 64 lower-case hexadecimal digits; none for no text.
std::optional<std::string> text_revision(const std::optional<std::string>& text);

// None: the save goes on as it is; else the request it becomes, or the refusal.
Result<std::optional<ClientMessage>> rewrite_file_save(const FactoryEngine& engine, const client_message::SaveFactoryFile& request);

Result<ServerMessage> read_factory_file_request(const FactoryEngine& engine, const client_message::ReadFactoryFile& request);

}  // namespace wendro::factory
