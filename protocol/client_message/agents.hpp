#pragma once
// Requests of the connection handshake (credentials, identity proof, pairing, joining a factory
// share) and on terminal sessions (creation, attaching, opening, closing, typed input). The
// requests on durable agents, their workspaces and scheduled sends belong here as well.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "protocol/agent/agent_provider.hpp"
#include "protocol/factory/share.hpp"
#include "protocol/node/client_identity.hpp"
#include "protocol/node/client_notice.hpp"
#include "protocol/rec/declared.hpp"
#include "protocol/session/session_info.hpp"
#include "util/uuid.hpp"

namespace wendro::client_message {

// The handshake: credentials, identity proof, pairing and factory shares

struct Auth {
  std::string token;  // admin, cluster, session, member or share credential, judged by the handshake
  std::optional<std::string> client_name;
  bool prefer_leader = false;  // read and given no effect
  std::optional<ClientKind> client_kind;
};
REC_DECLARE(Auth)

struct ProveIdentity {
  std::string nonce;  // the client's challenge that the proof covers
};
REC_DECLARE(ProveIdentity)

struct PairStart {
  std::string client_nonce;
  std::optional<std::string> client_name;
  std::optional<ClientKind> client_kind;
};
REC_DECLARE(PairStart)

struct PairProof {
  std::string client_proof;  // derived from the pairing secret
};
REC_DECLARE(PairProof)

struct JoinFactoryShare {
  Uuid share_id;
  std::string code;  // the invite's single-use code
  FactoryShareSide guest;
};
REC_DECLARE(JoinFactoryShare)

// Terminal sessions

struct NewSession {
  std::string working_dir;
  SessionMode mode = SessionMode::Pty;
  std::optional<std::string> name;
  std::optional<std::vector<std::string>> arguments;
  std::optional<std::string> command;  // none: the node's default
  std::optional<Uuid> project_id;
  std::optional<std::string> run_as_user;
  std::optional<Uuid> node_id;
  std::optional<std::uint16_t> cols;  // none: 80
  std::optional<std::uint16_t> rows;  // none: 24
  AgentProvider provider = AgentProvider::Claude;
  std::optional<std::string> resume_id;
  bool hidden = false;
  std::vector<std::string> tags;
  std::optional<ClientIdentity> owner;
  std::optional<Uuid> layout_slot;
};
REC_DECLARE(NewSession)

struct Attach {
  Uuid session_id;
};
REC_DECLARE(Attach)

struct Detach {
  Uuid session_id;
};
REC_DECLARE(Detach)

struct OpenSession {
  Uuid session_id;
};
REC_DECLARE(OpenSession)

struct CloseSession {
  Uuid session_id;
};
REC_DECLARE(CloseSession)

struct SendInput {
  Uuid session_id;
  std::string input;  // passed on unchanged
  std::optional<std::string> connection_id;
};
REC_DECLARE(SendInput)

}  // namespace wendro::client_message
