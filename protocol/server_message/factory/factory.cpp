#include "protocol/server_message/factory/factory.hpp"

#include "protocol/message_set/declare_payload.hpp"

namespace wendro::server_message {

// `opt_or_none` keys may also be left off the end of the array form.
REC_SERVER_PAYLOAD(FactoryBoard, F(board).req())

}  // namespace wendro::server_message
