/*
 * Gives the two OpenRouter settings replies their wire fields; each has one required member.
 */
#include "protocol/server_message/open_router.hpp"

#include "protocol/message_set/declare_payload.hpp"

namespace wendro::server_message {

REC_SERVER_PAYLOAD(OpenRouterSettings, F(settings).req())
REC_SERVER_PAYLOAD(OpenRouterSettingsError, F(message).req())

}  // namespace wendro::server_message
