#pragma once
// Payloads of session export, the daemon's log and connected clients, and the diagnostics
// relay with client applications: the requests the daemon pushes to an app's connection and
// the answers it passes back to the client that asked.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "protocol/node/app_perf.hpp"
#include "protocol/node/client_notice.hpp"
#include "protocol/rec/declared.hpp"
#include "util/uuid.hpp"

namespace wendro::server_message {

// A large transcript comes as several of these in order, each but the last with `more` set;
// the file is their contents joined.
struct SessionExport {
  Uuid session_id;
  std::string filename;  // suggested name: "<name>_<YYYY-MM-DD>.txt"
  std::string content;   // the transcript, or this part of it
  bool more = false;     // another part follows
};
REC_DECLARE(SessionExport)

struct DaemonLog {
  std::string node_id;  // hyphenated id, or "standalone"; not read as a UUID
  std::vector<std::string> lines;
};
REC_DECLARE(DaemonLog)

struct ClientList {
  std::vector<ConnectedClientInfo> clients;
};
REC_DECLARE(ClientList)

// `client_id` names the app's connection, as the request gave it: any text.
struct AppLog {
  std::string client_id;
  std::vector<std::string> lines;
  std::optional<std::string> error;  // why no lines came
};
REC_DECLARE(AppLog)

struct FrontendDiagnostics {
  std::string client_id;
  std::vector<std::string> lines;
  std::optional<std::string> error;
};
REC_DECLARE(FrontendDiagnostics)

struct AppPerf {
  std::string client_id;
  std::optional<std::string> json;  // the recorder's answer as JSON text, kept unparsed
  std::optional<std::string> error;
};
REC_DECLARE(AppPerf)

// Pushed to an app's connection; its answer carries `request_id` back.
struct AppLogRequest {
  Uuid request_id;
  std::optional<std::uint32_t> lines;  // none leaves the count to the app
};
REC_DECLARE(AppLogRequest)

struct FrontendDiagnosticsRequest {
  Uuid request_id;
  std::optional<std::uint32_t> lines;
};
REC_DECLARE(FrontendDiagnosticsRequest)

struct AppPerfRequest {
  Uuid request_id;
  AppPerfAction action{};
  std::optional<std::uint32_t> minutes;  // with start: the recording's length
};
REC_DECLARE(AppPerfRequest)

}  // namespace wendro::server_message
