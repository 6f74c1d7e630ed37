#pragma once
// Declares the payload record of a message kind and attaches it to its set. In the payload's
// .cpp file, inside the set's payload namespace (client_message, server_message, peer_message):
//
//   REC_CLIENT_PAYLOAD(ResizePty, F(session_id).req(), F(rows).req(), F(cols).req())
//
// The header declares the struct beside the others of its family, then REC_DECLARE(ResizePty).
// Expected texts read "struct variant ClientMessage::ResizePty with 3 elements".

#include "protocol/client_message/client_message.hpp"
#include "protocol/peer_message/peer_message.hpp"
#include "protocol/server_message/server_message.hpp"
// Last: it defines the one-letter field macros.
#include "protocol/rec/declare.hpp"

// The payload is attached to its set as a getter: its tables are built on first use.
#define WENDRO_REC_PAYLOAD(SET_FN, KIND_ENUM, SET_NAME, KIND, ...)                                          \
  WENDRO_REC_RECORD_IMPL(KIND, #KIND, SET_NAME, false, true, static_cast<int>(KIND_ENUM::KIND), __VA_ARGS__) \
  WENDRO_REC_STARTUP_NODE ::wendro::rec::PayloadAttachment WENDRO_REC_CAT(wendro_rec_attached_, __LINE__){    \
      SET_FN(), static_cast<std::size_t>(KIND_ENUM::KIND), []() -> const ::wendro::rec::RecordDesc& {        \
        return ::wendro::rec::describe<KIND>();                                                              \
      }};

#define REC_CLIENT_PAYLOAD(KIND, ...) \
  WENDRO_REC_PAYLOAD(::wendro::client_message_set, ::wendro::ClientMessageKind, "ClientMessage", KIND, __VA_ARGS__)
#define REC_SERVER_PAYLOAD(KIND, ...) \
  WENDRO_REC_PAYLOAD(::wendro::server_message_set, ::wendro::ServerMessageKind, "ServerMessage", KIND, __VA_ARGS__)
#define REC_PEER_PAYLOAD(KIND, ...) \
  WENDRO_REC_PAYLOAD(::wendro::peer_message_set, ::wendro::PeerMessageKind, "PeerMessage", KIND, __VA_ARGS__)
