#pragma once
// The speech toolkit's C interface as this program calls it: the 26 functions it binds by name
// and the few records it reads back. Written from what the engines pass and rely on; the
// configuration records are opaque here (the engines that fill them declare their layouts).
// Plain C types only: the stand-in toolkit of the tests is built from this same header.

#include <cstdint>

extern "C" {

struct SherpaOnnxOfflineRecognizer;
struct SherpaOnnxOfflineRecognizerConfig;
struct SherpaOnnxOfflineStream;
struct SherpaOnnxVoiceActivityDetector;
struct SherpaOnnxVadModelConfig;
struct SherpaOnnxOfflineTts;
struct SherpaOnnxOfflineTtsConfig;
struct SherpaOnnxGenerationConfig;

// One finished phrase of the detector: where it starts (a sample index) and its samples.
struct SherpaOnnxSpeechSegment {
  int32_t start;
  float* samples;
  int32_t n;
};

struct SherpaOnnxGeneratedAudio {
  const float* samples;
  int32_t n;
  int32_t sample_rate;
};

struct SherpaOnnxWave {
  const float* samples;
  int32_t sample_rate;
  int32_t num_samples;
};

// Never passed (the program asks for no progress reports), so only its pointer size matters.
typedef int32_t (*SherpaOnnxTtsProgressCallback)(const float* samples, int32_t n, float progress, void* arg);

}  // extern "C"

namespace wendro::voice::abi {

// The function types, in the order they are bound.
using GetVersionStr = const char* (*)();
using CreateOfflineRecognizer = const SherpaOnnxOfflineRecognizer* (*)(const SherpaOnnxOfflineRecognizerConfig*);
using DestroyOfflineRecognizer = void (*)(const SherpaOnnxOfflineRecognizer*);
using OfflineRecognizerSetConfig = void (*)(const SherpaOnnxOfflineRecognizer*, const SherpaOnnxOfflineRecognizerConfig*);
using CreateOfflineStream = const SherpaOnnxOfflineStream* (*)(const SherpaOnnxOfflineRecognizer*);
using DestroyOfflineStream = void (*)(const SherpaOnnxOfflineStream*);
using AcceptWaveformOffline = void (*)(const SherpaOnnxOfflineStream*, int32_t sample_rate, const float* samples, int32_t n);
using DecodeOfflineStream = void (*)(const SherpaOnnxOfflineRecognizer*, const SherpaOnnxOfflineStream*);
using GetOfflineStreamResultAsJson = const char* (*)(const SherpaOnnxOfflineStream*);
using DestroyOfflineStreamResultJson = void (*)(const char*);
using CreateVoiceActivityDetector = const SherpaOnnxVoiceActivityDetector* (*)(const SherpaOnnxVadModelConfig*, float buffer_seconds);
using DestroyVoiceActivityDetector = void (*)(const SherpaOnnxVoiceActivityDetector*);
using VoiceActivityDetectorAcceptWaveform = void (*)(const SherpaOnnxVoiceActivityDetector*, const float* samples, int32_t n);
using VoiceActivityDetectorEmpty = int32_t (*)(const SherpaOnnxVoiceActivityDetector*);
using VoiceActivityDetectorDetected = int32_t (*)(const SherpaOnnxVoiceActivityDetector*);
using VoiceActivityDetectorPop = void (*)(const SherpaOnnxVoiceActivityDetector*);
using VoiceActivityDetectorFront = const SherpaOnnxSpeechSegment* (*)(const SherpaOnnxVoiceActivityDetector*);
using DestroySpeechSegment = void (*)(const SherpaOnnxSpeechSegment*);
using VoiceActivityDetectorFlush = void (*)(const SherpaOnnxVoiceActivityDetector*);
using CreateOfflineTts = const SherpaOnnxOfflineTts* (*)(const SherpaOnnxOfflineTtsConfig*);
using DestroyOfflineTts = void (*)(const SherpaOnnxOfflineTts*);
using OfflineTtsSampleRate = int32_t (*)(const SherpaOnnxOfflineTts*);
using OfflineTtsGenerateWithConfig = const SherpaOnnxGeneratedAudio* (*)(const SherpaOnnxOfflineTts*, const char* text,
                                                                         const SherpaOnnxGenerationConfig*,
                                                                         SherpaOnnxTtsProgressCallback, void* arg);
using DestroyOfflineTtsGeneratedAudio = void (*)(const SherpaOnnxGeneratedAudio*);
using ReadWave = const SherpaOnnxWave* (*)(const char* path);
using FreeWave = void (*)(const SherpaOnnxWave*);

}  // namespace wendro::voice::abi
