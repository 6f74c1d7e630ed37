#pragma once
// The voice worker process: requests read from standard input, carried out by a listen
// thread and a speak thread, each reply written whole to standard output.

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <optional>

#include "util/error.hpp"
#include "voice/install/catalogue.hpp"

namespace wendro::voice {

// `threads` when 1 or more; otherwise half the processors, at least 1 and at most 4.
std::int32_t engine_thread_count(std::optional<std::int32_t> threads);

// Returns once standard input has ended and every queued request is answered; a read failure
// (a line that is not UTF-8 among them) stops it at once.
Result<void> run_voice_worker(const std::filesystem::path& dir, std::optional<std::int32_t> threads,
                              std::FILE* in = stdin, std::FILE* out = stdout);

}  // namespace wendro::voice
