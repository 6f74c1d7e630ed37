#pragma once
// The voice worker's line framing over the records of protocol/voice/worker_lines.hpp: one
// compact JSON object per line, LF ended (a CR before the LF is dropped on reading), and the
// 16 kHz sample audio carried as padded standard base64.
//
// A request line that does not read gets no reply (its id is unknown); bad audio inside a line
// that reads is the operation's failure, answered with an error reply of the same id.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "protocol/voice/worker_lines.hpp"
#include "util/error.hpp"

namespace wendro::voice {

// One line without its LF (a trailing CR is dropped here). None: a blank line, skipped without
// a reply. An error: the line is unreadable, with the JSON reader's text.
Result<std::optional<WorkerRequest>> read_request_line(std::string_view line);
// The daemon's reader of the worker's lines; unreadable replies are errors.
Result<WorkerReply> read_reply_line(std::string_view line);

// Each ends with its LF.
std::string request_line(const WorkerRequest& request);
std::string reply_line(std::uint64_t id, const WorkerResult& result);

// A message from a failure: its texts outermost first, joined by ": ".
WorkerResult error_result(const Error& error);

// Samples of a "pcm" text: canonical padded base64 only; an odd last byte is ignored.
Result<std::vector<std::int16_t>> decode_samples(std::string_view pcm);
std::string encode_samples(std::span<const std::int16_t> samples);

}  // namespace wendro::voice
