#pragma once
// A voice folder with the stand-in toolkit as its runtime and assets of the built-in catalogue
// marked installed, for processes that run with WENDRO_TEST_VOICE_PINNED set (every file then
// carries the stand-in digest). Also spoken test audio: espeak-ng speech made 16 kHz mono
// 16-bit by sox and padded with silence.

#include <sys/stat.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "util/platform/process/process.hpp"

namespace wendro::voice::testing_voice {

namespace fs = std::filesystem;

inline const std::string kStandInDigest(64, 'e');

inline fs::path fake_runtime_build(const char* variant = "full") {
  return fs::path(WENDRO_TEST_BINARY_DIR) / "fixtures" / "fake_speech_runtime" / variant;
}

inline void touch(const fs::path& path) {
  fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << "model";
}

inline void mark_installed(const fs::path& voice_dir, const std::string& id, int files = 1) {
  std::string marker;
  for (int i = 0; i < files; ++i) marker += (i ? "\n" : "") + kStandInDigest;
  fs::create_directories(voice_dir / "assets" / id);
  std::ofstream(voice_dir / "assets" / id / ".installed", std::ios::binary) << marker;
}

// The runtime (two files: the toolkit archive and the detector model), the Parakeet and Whisper
// recognisers and the Amy and Pocket voices, with every model file the engines look for.
inline void install_test_voice(const fs::path& voice_dir, const char* variant = "full") {
  const fs::path assets = voice_dir / "assets";
  fs::create_directories(assets / "runtime" / "lib");
  for (const char* lib : {"libonnxruntime.so", "libsherpa-onnx-c-api.so"})
    fs::copy_file(fake_runtime_build(variant) / lib, assets / "runtime" / "lib" / lib, fs::copy_options::overwrite_existing);
  touch(assets / "runtime" / "silero_vad.onnx");
  mark_installed(voice_dir, "runtime", 2);
  for (const char* f : {"encoder.int8.onnx", "decoder.int8.onnx", "joiner.int8.onnx", "tokens.txt"})
    touch(assets / "parakeet-v3" / f);
  mark_installed(voice_dir, "parakeet-v3");
  for (const char* f : {"turbo-encoder.int8.onnx", "turbo-decoder.int8.onnx", "turbo-tokens.txt"})
    touch(assets / "whisper-turbo" / f);
  mark_installed(voice_dir, "whisper-turbo");
  touch(assets / "piper-en-amy" / "en_US-amy-medium.onnx");
  touch(assets / "piper-en-amy" / "tokens.txt");
  fs::create_directories(assets / "piper-en-amy" / "espeak-ng-data");
  mark_installed(voice_dir, "piper-en-amy");
  for (const char* f : {"lm_flow.int8.onnx", "lm_main.int8.onnx", "encoder.onnx", "decoder.int8.onnx",
                        "text_conditioner.onnx", "vocab.json", "token_scores.json"})
    touch(assets / "pocket-en" / f);
  mark_installed(voice_dir, "pocket-en");
  for (const auto& dir : fs::recursive_directory_iterator(voice_dir))
    if (dir.is_directory()) ::chmod(dir.path().c_str(), 0700);
  ::chmod(voice_dir.c_str(), 0700);
}

// 16 kHz mono 16-bit little-endian speech of `text` with a second of silence on each side;
// empty when espeak-ng or sox is missing.
inline std::string spoken_pcm(const fs::path& work, const std::string& text) {
  if (!fs::exists("/usr/bin/espeak-ng") || !fs::exists("/usr/bin/sox")) return {};
  const fs::path wav = work / "speech.wav", raw = work / "speech.raw";
  platform::ProcessOptions espeak{.program = "/usr/bin/espeak-ng", .args = {"-w", wav.string(), text}};
  if (auto r = platform::run(espeak, "", std::chrono::seconds(30)); !r || !r->status.success()) return {};
  platform::ProcessOptions sox{.program = "/usr/bin/sox",
                               .args = {wav.string(), "-r", "16000", "-c", "1", "-b", "16", "-e", "signed-integer",
                                        "-t", "raw", raw.string(), "pad", "1", "1"}};
  if (auto r = platform::run(sox, "", std::chrono::seconds(30)); !r || !r->status.success()) return {};
  std::ifstream in(raw, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

}  // namespace wendro::voice::testing_voice
