/*
 * Gives the payload that carries one agent run's event its keys.
 */
#include "protocol/server_message/agents/run.hpp"

#include "protocol/message_set/declare_payload.hpp"

namespace wendro::server_message {

REC_SERVER_PAYLOAD(AgentEvent, F(run_id).req(), F(event).req())

}  // namespace wendro::server_message
