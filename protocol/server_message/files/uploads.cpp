#include "protocol/server_message/files/uploads.hpp"

#include "protocol/message_set/declare_payload.hpp"

namespace wendro::server_message {

REC_SERVER_PAYLOAD(UploadChunkStaged, F(request_id).req(), F(upload_id).req())
REC_SERVER_PAYLOAD(UploadChunkError, F(request_id).req(), F(upload_id).req(), F(message).req())
REC_SERVER_PAYLOAD(SessionFileSaved, F(session_id).req(), F(request_id).req(), F(path).req())

}  // namespace wendro::server_message
