#pragma once
// Payloads of the replies to staged upload windows and to the saving of a staged upload as a
// session's file. Their `request_id` is the text the request carried, echoed unchanged.

#include <string>

#include "protocol/rec/declared.hpp"
#include "util/uuid.hpp"

namespace wendro::server_message {

struct UploadChunkStaged {
  std::string request_id;
  Uuid upload_id;
};
REC_DECLARE(UploadChunkStaged)

struct UploadChunkError {
  std::string request_id;
  Uuid upload_id;
  std::string message;
};
REC_DECLARE(UploadChunkError)

struct SessionFileSaved {
  Uuid session_id;
  std::string request_id;
  std::string path;  // where the node that runs the session wrote the file
};
REC_DECLARE(SessionFileSaved)

}  // namespace wendro::server_message
