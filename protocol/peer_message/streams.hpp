#pragma once
// Payloads of forwarded client requests and their answers, and of the live streams between
// nodes: session output, project-file changes, terminal input, sizes and claims.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "protocol/fs/file_change_batch.hpp"
#include "protocol/node/client_identity.hpp"
#include "protocol/rec/declared.hpp"
#include "protocol/rec/values.hpp"
#include "util/uuid.hpp"

namespace wendro::peer_message {

struct ForwardedRequest {
  Uuid request_id;
  std::string payload;  // one client request as JSON text, "type" first
  std::uint8_t hops = 0;
};
REC_DECLARE(ForwardedRequest)

struct ForwardedResponse {
  Uuid request_id;
  std::string payload;  // a JSON array of every server reply, in order
};
REC_DECLARE(ForwardedResponse)

struct SubscribeOutput {
  Uuid subscriber_id;
  Uuid session_id;
  std::optional<std::uint64_t> from_seq;  // none: live output only
};
REC_DECLARE(SubscribeOutput)

struct UnsubscribeOutput {
  Uuid subscriber_id;
};
REC_DECLARE(UnsubscribeOutput)

struct SessionOutput {
  Uuid subscriber_id;
  std::uint64_t seq = 0;
  std::string data;
};
REC_DECLARE(SessionOutput)

struct SessionResyncRequired {
  Uuid subscriber_id;
  Uuid session_id;
  std::uint64_t last_seq = 0;
};
REC_DECLARE(SessionResyncRequired)

struct SessionNotFound {
  Uuid session_id;
};
REC_DECLARE(SessionNotFound)

struct SubscribeProjectFiles {
  Uuid subscriber_id;
  Uuid project_id;
};
REC_DECLARE(SubscribeProjectFiles)

struct UnsubscribeProjectFiles {
  Uuid subscriber_id;
};
REC_DECLARE(UnsubscribeProjectFiles)

struct ProjectFilesChanged {
  Uuid subscriber_id;
  FileChangeBatch changes;
};
REC_DECLARE(ProjectFilesChanged)

struct PeerSendPtyInput {
  Uuid session_id;
  rec::ByteList data;
  std::string connection_id;  // the typing client connection on the sending node
};
REC_DECLARE(PeerSendPtyInput)

struct PeerSessionResized {
  Uuid session_id;
  std::uint16_t cols = 0;
  std::uint16_t rows = 0;
};
REC_DECLARE(PeerSessionResized)

// All three claim fields none: the claim was released.
struct PeerSessionClaimed {
  Uuid session_id;
  std::optional<std::string> claimed_by;
  std::optional<std::string> claim_id;
  std::optional<ClientIdentity> claim_holder;
};
REC_DECLARE(PeerSessionClaimed)

}  // namespace wendro::peer_message
