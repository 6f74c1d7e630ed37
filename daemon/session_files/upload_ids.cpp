/*
 * Maps a request to the upload ids it names, which the relay uses to decide what must be moved
 * ahead of it. The message kind selects the payload type to read, and a payload that does not
 * match its kind yields no ids rather than an error.
 */
#include "daemon/session_files/upload_ids.hpp"

#include "protocol/client_message/agents/agents.hpp"
#include "protocol/client_message/factory/factory_company.hpp"
#include "protocol/client_message/files/files.hpp"
#include "protocol/client_message/sessions.hpp"

namespace wendro::daemon::session_files {
namespace {

template <class P>
std::vector<Uuid> one(const ClientMessage& request) {
  const P* p = request.get<P>();
  if (!p) return {};
  return {p->upload_id};
}

}  // namespace

std::vector<Uuid> client_message_target_ids(const ClientMessage& request) {
  using K = ClientMessageKind;
  switch (request.kind) {
    case K::SendAgentMessage: {
      const auto* p = request.get<client_message::SendAgentMessage>();
      std::vector<Uuid> ids;
      if (!p) return ids;
      ids.reserve(p->files.size());
      for (const auto& f : p->files) ids.push_back(f.upload_id);
      return ids;
    }
    case K::AddReportAttachment: return one<client_message::AddReportAttachment>(request);
    case K::SaveSessionFile: return one<client_message::SaveSessionFile>(request);
    case K::UploadNote: return one<client_message::UploadNote>(request);
    case K::SaveFactoryAttachment: return one<client_message::SaveFactoryAttachment>(request);
    // A new kind that names an upload needs a case above; otherwise the relay sees no ids and
    // forwards nothing for it.
    default: return {};
  }
}

}  // namespace wendro::daemon::session_files
