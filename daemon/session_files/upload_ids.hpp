#pragma once
// The staged uploads a request names, so that forwarding can move them with it.

#include <vector>

#include "protocol/client_message/client_message.hpp"
#include "util/uuid.hpp"

namespace wendro::daemon::session_files {

// In request order, repeats kept: the files of `send_agent_message`, and the one upload of
// `add_report_attachment`, `save_session_file`, `upload_note` and `save_factory_attachment`;
// empty for every other kind.
std::vector<Uuid> client_message_target_ids(const ClientMessage& request);

}  // namespace wendro::daemon::session_files
