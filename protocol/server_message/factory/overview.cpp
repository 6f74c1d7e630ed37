#include "protocol/server_message/factory/factory.hpp"

#include "protocol/message_set/declare_payload.hpp"

namespace wendro::server_message {

// `opt_or_none` keys may also be left off the end of the array form.
REC_SERVER_PAYLOAD(FactoryOverview, F(overview).req())
REC_SERVER_PAYLOAD(FactoryUsers, F(node_id).req(), F(users).req())
REC_SERVER_PAYLOAD(FactoryActionResult, F(request_id).req(), F(account_id).opt_or_none(), F(project_id).opt_or_none(),
                   F(card_id).opt_or_none(), F(item_id).opt_or_none(), F(ok).req(), F(message).req())
REC_SERVER_PAYLOAD(FactoryInspection, F(request_id).req(), F(ok).req(), F(message).opt_or_none(),
                   F(detected).opt_or_none())

}  // namespace wendro::server_message
