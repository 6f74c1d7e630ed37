#pragma once
// The speech toolkit loaded from the runtime asset's library folder: ONNX Runtime first, then
// the toolkit's C interface, whose 26 functions are bound by name. Shared by every engine made
// from it; both libraries are released with the last reference, and after a failed load
// nothing stays loaded.

#include <filesystem>
#include <memory>

#include "util/error.hpp"
#include "util/platform/dynamic_library.hpp"
#include "voice/engine/toolkit_abi.hpp"

namespace wendro::voice {

// The bound functions, in binding order (each is "SherpaOnnx" + its name in the toolkit).
#define WENDRO_SPEECH_FUNCTIONS(X)                                                                                  \
  X(GetVersionStr) X(CreateOfflineRecognizer) X(DestroyOfflineRecognizer) X(OfflineRecognizerSetConfig)             \
  X(CreateOfflineStream) X(DestroyOfflineStream) X(AcceptWaveformOffline) X(DecodeOfflineStream)                    \
  X(GetOfflineStreamResultAsJson) X(DestroyOfflineStreamResultJson) X(CreateVoiceActivityDetector)                  \
  X(DestroyVoiceActivityDetector) X(VoiceActivityDetectorAcceptWaveform) X(VoiceActivityDetectorEmpty)              \
  X(VoiceActivityDetectorDetected) X(VoiceActivityDetectorPop) X(VoiceActivityDetectorFront) X(DestroySpeechSegment) \
  X(VoiceActivityDetectorFlush) X(CreateOfflineTts) X(DestroyOfflineTts) X(OfflineTtsSampleRate)                    \
  X(OfflineTtsGenerateWithConfig) X(DestroyOfflineTtsGeneratedAudio) X(ReadWave) X(FreeWave)

struct SpeechFunctions {
#define WENDRO_SPEECH_SLOT(name) abi::name name = nullptr;
  WENDRO_SPEECH_FUNCTIONS(WENDRO_SPEECH_SLOT)
#undef WENDRO_SPEECH_SLOT
};

inline constexpr const char* kOnnxRuntimeFile = "libonnxruntime.so";
inline constexpr const char* kToolkitFile = "libsherpa-onnx-c-api.so";

class SpeechRuntime {
 public:
  SpeechRuntime(SpeechFunctions functions, platform::DynamicLibrary onnxruntime, platform::DynamicLibrary toolkit)
      : fn(functions), onnxruntime_(std::move(onnxruntime)), toolkit_(std::move(toolkit)) {}
  const SpeechFunctions fn;

 private:
  // Released in reverse: the toolkit before the runtime it uses.
  platform::DynamicLibrary onnxruntime_;
  platform::DynamicLibrary toolkit_;
};

// Errors: "voice runtime is not installed ({} missing)" (the toolkit's path), "failed to load
// {}" (either library), "missing symbol {}" (the first unbound name), and "the voice runtime
// folder {} is open to other accounts" for a folder or library another account could replace.
Result<std::shared_ptr<const SpeechRuntime>> load_speech_runtime(const std::filesystem::path& lib_dir);

}  // namespace wendro::voice
