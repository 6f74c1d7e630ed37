#pragma once
// The texts and paths handed to the toolkit while it builds an object: NUL-terminated copies
// that live at least as long as the call (a Whisper recogniser keeps its own for later
// reconfiguration). A text with a NUL byte inside would be cut short by the toolkit, so it is
// refused; a model file is checked for presence first, so a damaged install names the file.

#include <filesystem>
#include <list>
#include <string>
#include <string_view>

#include "util/error.hpp"

namespace wendro::voice {

class OwnedCStrings {
 public:
  // "path contains a NUL byte" for any text holding one.
  Result<const char*> add(std::string_view text) {
    if (text.find('\0') != std::string_view::npos) return fail("path contains a NUL byte");
    return texts_.emplace_back(text).c_str();  // list nodes never move
  }
  // "voice model file is missing: {}" when nothing exists at the path.
  Result<const char*> add_model_file(const std::filesystem::path& path) {
    std::error_code ec;
    if (!std::filesystem::exists(path, ec)) return failf("voice model file is missing: {}", path.string());
    return add(path.string());
  }

 private:
  std::list<std::string> texts_;
};

}  // namespace wendro::voice

// Sets `target` from a Result, or returns its error from the enclosing function.
#define WENDRO_VOICE_TAKE(target, expr)                         \
  {                                                             \
    auto got_ = (expr);                                         \
    if (!got_) return std::unexpected(std::move(got_.error())); \
    target = *got_;                                             \
  }
