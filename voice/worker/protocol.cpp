/*
 * Converts between the worker's text lines and its request and reply records, and between 16-bit
 * samples and base64 text. The line functions leave the JSON to the record reader and writer and
 * handle only the line ends and blank lines here. Samples travel as two bytes each, low byte
 * first, whatever the byte order of the machine.
 */
#include "voice/worker/protocol.hpp"

#include <algorithm>
#include <cstring>

#include "protocol/rec/rec.hpp"
#include "util/base64.hpp"

namespace wendro::voice {
namespace {

// Drops one CR at most; a CR left before it stays in the line.
std::string_view without_cr(std::string_view line) {
  if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
  return line;
}

bool blank(std::string_view line) {
  // An empty line counts as blank too, because all_of is true for an empty range.
  return std::all_of(line.begin(), line.end(), [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; });
}

}  // namespace

Result<std::optional<WorkerRequest>> read_request_line(std::string_view line) {
  line = without_cr(line);
  if (blank(line)) return std::optional<WorkerRequest>();
  auto request = rec::read_text<WorkerRequest>(line);
  if (!request) return std::unexpected(std::move(request.error()));
  return std::optional<WorkerRequest>(std::move(*request));
}

Result<WorkerReply> read_reply_line(std::string_view line) { return rec::read_text<WorkerReply>(without_cr(line)); }

std::string request_line(const WorkerRequest& request) { return rec::to_json(request) + '\n'; }

std::string reply_line(std::uint64_t id, const WorkerResult& result) {
  return rec::to_json(WorkerReply{.id = id, .result = result}) + '\n';
}

WorkerResult error_result(const Error& error) { return WorkerResult{WorkerResult::Error{error.to_string()}}; }

Result<std::vector<std::int16_t>> decode_samples(std::string_view pcm) {
  auto bytes = base64::decode(pcm);
  if (!bytes) return std::unexpected(std::move(bytes.error()).context("the audio is not valid base64"));
  // The division rounds down, so 5 bytes give 2 samples and the fifth byte is never read.
  std::vector<std::int16_t> samples(bytes->size() / 2);
  for (std::size_t i = 0; i < samples.size(); ++i) {
    auto lo = static_cast<std::uint16_t>((*bytes)[2 * i]);
    auto hi = static_cast<std::uint16_t>((*bytes)[2 * i + 1]);
    // Bytes 0x34 0x12 give 0x1234, and 0xfe 0xff give 0xfffe, which is -2 as a signed sample.
    samples[i] = static_cast<std::int16_t>(static_cast<std::uint16_t>(lo | (hi << 8)));
  }
  return samples;
}

std::string encode_samples(std::span<const std::int16_t> samples) {
  std::vector<std::uint8_t> bytes(samples.size() * 2);
  for (std::size_t i = 0; i < samples.size(); ++i) {
    // Going through the unsigned type keeps the bit pattern of negative samples: -2 becomes 0xfffe
    // and is written as 0xfe 0xff.
    auto u = static_cast<std::uint16_t>(samples[i]);
    bytes[2 * i] = static_cast<std::uint8_t>(u & 0xff);
    bytes[2 * i + 1] = static_cast<std::uint8_t>(u >> 8);
  }
  return base64::encode(bytes);
}

}  // namespace wendro::voice
