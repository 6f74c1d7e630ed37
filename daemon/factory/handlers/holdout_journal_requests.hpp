#pragma once
// The requests that answer with a list of their own: a project's holdout scenarios (listed,
// saved, deleted, on the project's runner node) and a card's journal.

#include "daemon/factory/engine/engine.hpp"
#include "protocol/client_message/factory/factory_company.hpp"
#include "protocol/server_message/server_message.hpp"

namespace wendro::factory {

Result<ServerMessage> list_holdouts_request(const FactoryEngine& engine, const Uuid& project_id);
Result<ServerMessage> save_holdout_request(const FactoryEngine& engine, FactoryHoldout holdout);
Result<ServerMessage> delete_holdout_request(const FactoryEngine& engine, const client_message::DeleteFactoryHoldout& request);
Result<ServerMessage> card_journal_request(const FactoryEngine& engine, const Uuid& card_id);

}  // namespace wendro::factory
