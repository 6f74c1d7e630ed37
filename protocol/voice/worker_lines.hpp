#pragma once
// The lines the daemon and its voice worker process exchange, one compact JSON object each:
// a request (its id with the operation's keys beside it) and a reply (the id with the result's
// keys beside it). Audio travels as base64 text; decoding it is the worker's job, so that bad
// audio is answered with an error reply rather than refused as an unreadable line.
//
// These live in their own namespace: agent teams have records of their own named
// `WorkerResult`.

#include <cstdint>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "protocol/rec/declared.hpp"
#include "util/uuid.hpp"

namespace wendro::voice {

struct WorkerOp {
  struct Listen {
    Uuid listen_id;  // one listening session: every chunk of it carries the same id
    std::optional<std::string> model;  // none: only cut phrases, transcribe nothing
    std::optional<std::string> language;
    bool vad;
    std::uint32_t min_silence_ms;
    std::uint32_t min_phrase_ms;
    std::string pcm;  // 16 kHz mono 16-bit little-endian samples, base64
    bool end;         // the session's last chunk
  };
  struct Speak {
    std::string voice;
    std::string text;
    float speed = 1.0f;
  };
  std::variant<Listen, Speak> v;
};
REC_DECLARE(WorkerOp::Listen)
REC_DECLARE(WorkerOp::Speak)
REC_DECLARE(WorkerOp)

struct WorkerRequest {
  std::uint64_t id = 0;  // chosen by the daemon; the reply carries the same
  WorkerOp op;
};
REC_DECLARE(WorkerRequest)

struct WorkerResult {
  struct Heard {
    bool speaking;
    std::vector<std::string> texts;
    std::vector<std::string> segments;  // phrase audio, base64; only when no model was named
  };
  struct Spoken {
    std::uint32_t sample_rate = 0;
    std::string pcm;
  };
  struct Error {
    std::string message;
  };
  std::variant<Heard, Spoken, Error> v;
};
REC_DECLARE(WorkerResult::Heard)
REC_DECLARE(WorkerResult::Spoken)
REC_DECLARE(WorkerResult::Error)
REC_DECLARE(WorkerResult)

struct WorkerReply {
  std::uint64_t id = 0;
  WorkerResult result;
};
REC_DECLARE(WorkerReply)

}  // namespace wendro::voice
