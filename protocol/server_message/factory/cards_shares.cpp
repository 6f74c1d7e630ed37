#include "protocol/server_message/factory/factory.hpp"

#include "protocol/message_set/declare_payload.hpp"

namespace wendro::server_message {

// `opt_or_none` keys may also be left off the end of the array form.
REC_SERVER_PAYLOAD(FactoryCardJournal, F(card_id).req(), F(entries).req())
REC_SERVER_PAYLOAD(FactoryCardEntryAdded, F(entry).req())
REC_SERVER_PAYLOAD(FactoryHoldouts, F(project_id).req(), F(holdouts).req())
REC_SERVER_PAYLOAD(FactoryRepos, F(request_id).req(), F(account_id).req(), F(repos).req(), F(error).opt_or_none())
REC_SERVER_PAYLOAD(FactoryShareCreated, F(request_id).req(), F(share).req(), F(link).req().secret())
REC_SERVER_PAYLOAD(FactoryShares, F(shares).req())
REC_SERVER_PAYLOAD(FactoryShareJoined, F(ok).req(), F(message).opt_or_none(), F(share).opt_or_none(),
                   F(credential).opt_or_none().secret())
REC_SERVER_PAYLOAD(FactoryError, F(account_id).opt_or_none(), F(project_id).opt_or_none(), F(card_id).opt_or_none(),
                   F(message).req())

}  // namespace wendro::server_message
