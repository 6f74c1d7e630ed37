#pragma once
// The speech runtime of one worker process, loaded by whichever request needs it first and
// shared by both engine threads. A load failure is remembered as its text: every later request
// fails with exactly that text, until the process is replaced (an install stops the worker).

#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <variant>

#include "util/error.hpp"
#include "voice/engine/runtime_binding.hpp"

namespace wendro::voice {

class RuntimeSlot {
 public:
  explicit RuntimeSlot(std::filesystem::path lib_dir) : lib_dir_(std::move(lib_dir)) {}

  Result<std::shared_ptr<const SpeechRuntime>> get() {
    std::call_once(once_, [this] {
      auto loaded = load_speech_runtime(lib_dir_);
      if (loaded) {
        outcome_ = std::move(*loaded);
      } else {
        outcome_ = loaded.error().to_string();
      }
    });
    if (const auto* failure = std::get_if<std::string>(&outcome_)) return fail(*failure);
    return std::get<std::shared_ptr<const SpeechRuntime>>(outcome_);
  }

 private:
  std::filesystem::path lib_dir_;
  std::once_flag once_;
  std::variant<std::shared_ptr<const SpeechRuntime>, std::string> outcome_;
};

}  // namespace wendro::voice
