/*
 * Describes the memory shared with a C library that is loaded at run time, so the order, type and
 * size of the members are the contract, and neither compiler nor linker would notice a mismatch.
 * The detector and synthesis engines zero a configuration record, set the members they need and
 * pass its address to a create function, which returns a handle or null. That handle goes into the
 * later calls and ends in the matching destroy function. Results come back as pointers to toolkit
 * records, which are copied from and then released through their own function.
 */
#pragma once
// The speech toolkit's C interface as this program calls it: the 26 functions it binds by name
// and the records it passes and reads back. Written from what the engines pass and rely on;
// plain C types only: the stand-in toolkit of the tests is built from this same header.

#include <cstdint>

extern "C" {

// Declared but never defined: the program holds only pointers to these and cannot create, copy or
// delete one itself.
struct SherpaOnnxOfflineRecognizer;
struct SherpaOnnxOfflineStream;
struct SherpaOnnxVoiceActivityDetector;
struct SherpaOnnxOfflineTts;

// Configuration records, in the layouts of the toolkit's C interface in the release the
// catalogue pins (checked against that release's libraries where it can be installed). Members
// the engines do not set stay zero or null.
struct SherpaOnnxFeatureConfig {
  // Two 4-byte members make 8 bytes, so the pointers that follow this record in the recognizer
  // configuration need no padding before them.
  int32_t sample_rate;
  int32_t feature_dim;
};
struct SherpaOnnxOfflineTransducerModelConfig {
  const char* encoder;
  const char* decoder;
  const char* joiner;
};
struct SherpaOnnxOfflineParaformerModelConfig {
  const char* model;
};
struct SherpaOnnxOfflineNemoEncDecCtcModelConfig {
  const char* model;
};
// With 8-byte pointers this is 32 + 12 = 44 bytes, padded to 48. A fourth 4-byte member would fit
// in the padding without changing the size, so a size check alone would miss it.
struct SherpaOnnxOfflineWhisperModelConfig {
  const char* encoder;
  const char* decoder;
  const char* language;
  const char* task;
  int32_t tail_paddings;
  int32_t enable_token_timestamps;
  int32_t enable_segment_timestamps;
};
struct SherpaOnnxOfflineTdnnModelConfig {
  const char* model;
};
struct SherpaOnnxOfflineLMConfig {
  const char* model;
  float scale;
};
struct SherpaOnnxOfflineSenseVoiceModelConfig {
  const char* model;
  const char* language;
  int32_t use_itn;
};
struct SherpaOnnxOfflineMoonshineModelConfig {
  const char* preprocessor;
  const char* encoder;
  const char* uncached_decoder;
  const char* cached_decoder;
  const char* merged_decoder;
};
struct SherpaOnnxOfflineFireRedAsrModelConfig {
  const char* encoder;
  const char* decoder;
};
// One type serves six members of the model configuration, so a member added here would move
// everything after the first of them.
struct SherpaOnnxOfflineSingleModelConfig {  // the one-file families (Dolphin, Zipformer CTC, ...)
  const char* model;
};
struct SherpaOnnxOfflineCanaryModelConfig {
  const char* encoder;
  const char* decoder;
  const char* src_lang;
  const char* tgt_lang;
  int32_t use_pnc;
};
// The order is not grouped by type: language stands between seed and itn, and hotwords comes last.
// Sorting the members would make the toolkit read numbers as pointers.
struct SherpaOnnxOfflineFunAsrNanoModelConfig {
  const char* encoder_adaptor;
  const char* llm;
  const char* embedding;
  const char* tokenizer;
  const char* system_prompt;
  const char* user_prompt;
  int32_t max_new_tokens;
  float temperature;
  float top_p;
  int32_t seed;
  const char* language;
  int32_t itn;
  const char* hotwords;
};
// The five 4-byte members end at byte 52 with 8-byte pointers, so hotwords starts at 56 after
// padding.
struct SherpaOnnxOfflineQwen3AsrModelConfig {
  const char* conv_frontend;
  const char* encoder;
  const char* decoder;
  const char* tokenizer;
  int32_t max_total_len;
  int32_t max_new_tokens;
  float temperature;
  float top_p;
  int32_t seed;
  const char* hotwords;
};
struct SherpaOnnxOfflineCohereTranscribeModelConfig {
  const char* encoder;
  const char* decoder;
  const char* language;
  int32_t use_punct;
  int32_t use_itn;
};
// The family records are embedded by value, so a change in one shifts all that follows. With
// 8-byte pointers the first five take 24 + 8 + 8 + 48 + 8 = 96 bytes, which puts tokens at 96,
// num_threads at 104 and provider at 112.
struct SherpaOnnxOfflineModelConfig {
  SherpaOnnxOfflineTransducerModelConfig transducer;
  SherpaOnnxOfflineParaformerModelConfig paraformer;
  SherpaOnnxOfflineNemoEncDecCtcModelConfig nemo_ctc;
  SherpaOnnxOfflineWhisperModelConfig whisper;
  SherpaOnnxOfflineTdnnModelConfig tdnn;
  const char* tokens;
  int32_t num_threads;
  int32_t debug;
  const char* provider;
  const char* model_type;
  const char* modeling_unit;
  const char* bpe_vocab;
  const char* telespeech_ctc;
  SherpaOnnxOfflineSenseVoiceModelConfig sense_voice;
  SherpaOnnxOfflineMoonshineModelConfig moonshine;
  SherpaOnnxOfflineFireRedAsrModelConfig fire_red_asr;
  SherpaOnnxOfflineSingleModelConfig dolphin;
  SherpaOnnxOfflineSingleModelConfig zipformer_ctc;
  SherpaOnnxOfflineCanaryModelConfig canary;
  SherpaOnnxOfflineSingleModelConfig wenet_ctc;
  SherpaOnnxOfflineSingleModelConfig omnilingual;
  SherpaOnnxOfflineSingleModelConfig medasr;
  SherpaOnnxOfflineFunAsrNanoModelConfig funasr_nano;
  SherpaOnnxOfflineSingleModelConfig fire_red_asr_ctc;
  SherpaOnnxOfflineQwen3AsrModelConfig qwen3_asr;
  SherpaOnnxOfflineCohereTranscribeModelConfig cohere_transcribe;
};
struct SherpaOnnxHomophoneReplacerConfig {
  const char* dict_dir;
  const char* lexicon;
  const char* rule_fsts;
};
// Numbers and pointers alternate here, so the compiler pads after max_active_paths, hotwords_score
// and blank_penalty. Packing the record would break the layout.
struct SherpaOnnxOfflineRecognizerConfig {
  SherpaOnnxFeatureConfig feat_config;
  SherpaOnnxOfflineModelConfig model_config;
  SherpaOnnxOfflineLMConfig lm_config;
  const char* decoding_method;
  int32_t max_active_paths;
  const char* hotwords_file;
  float hotwords_score;
  const char* rule_fsts;
  const char* rule_fars;
  float blank_penalty;
  SherpaOnnxHomophoneReplacerConfig hr;
};

// Embedded twice in the detector configuration, so a change here moves members there in two
// places. The durations are in seconds and window_size is in samples.
struct SherpaOnnxSileroVadModelConfig {
  const char* model;
  float threshold;
  float min_silence_duration;
  float min_speech_duration;
  int32_t window_size;
  float max_speech_duration;
};
// The detector fills silero_vad and leaves ten_vad zero, so its model path stays null. The second
// record must still be present, as it counts towards the size the toolkit reads.
struct SherpaOnnxVadModelConfig {
  SherpaOnnxSileroVadModelConfig silero_vad;
  int32_t sample_rate;
  int32_t num_threads;
  const char* provider;
  int32_t debug;
  SherpaOnnxSileroVadModelConfig ten_vad;  // the second detector family, same members
};

// Speech synthesis leaves lexicon and dict_dir null. dict_dir comes after the three floats, at
// byte 48 with 8-byte pointers, not beside the other paths.
struct SherpaOnnxOfflineTtsVitsModelConfig {
  const char* model;
  const char* lexicon;
  const char* tokens;
  const char* data_dir;
  float noise_scale;
  float noise_scale_w;
  float length_scale;
  const char* dict_dir;
};
// No synthesis kind fills this record; it holds the place of its members between provider and the
// records after it.
struct SherpaOnnxOfflineTtsMatchaModelConfig {
  const char* acoustic_model;
  const char* vocoder;
  const char* lexicon;
  const char* tokens;
  const char* data_dir;
  float noise_scale;
  float length_scale;
  const char* dict_dir;
};
// Also left zero by the engines. The single float before dict_dir is followed by 4 bytes of
// padding when pointers take 8.
struct SherpaOnnxOfflineTtsKokoroModelConfig {
  const char* model;
  const char* voices;
  const char* tokens;
  const char* data_dir;
  float length_scale;
  const char* dict_dir;
  const char* lexicon;
  const char* lang;
};
struct SherpaOnnxOfflineTtsKittenModelConfig {
  const char* model;
  const char* voices;
  const char* tokens;
  const char* data_dir;
  float length_scale;
};
struct SherpaOnnxOfflineTtsZipvoiceModelConfig {
  const char* tokens;
  const char* encoder;
  const char* decoder;
  const char* vocoder;
  const char* data_dir;
  const char* lexicon;
  float feat_scale;
  float t_shift;
  float target_rms;
  float guidance_scale;
};
// Seven paths and one number: 56 + 4 bytes, padded to 64 with 8-byte pointers, which sets where
// supertonic begins.
struct SherpaOnnxOfflineTtsPocketModelConfig {
  const char* lm_flow;
  const char* lm_main;
  const char* encoder;
  const char* decoder;
  const char* text_conditioner;
  const char* vocab_json;
  const char* token_scores_json;
  int32_t voice_embedding_cache_capacity;
};
struct SherpaOnnxOfflineTtsSupertonicModelConfig {
  const char* duration_predictor;
  const char* text_encoder;
  const char* vector_estimator;
  const char* vocoder;
  const char* tts_json;
  const char* unicode_indexer;
  const char* voice_style;
};
// Holds a record for every family at once, not a union. The engine fills one of vits, pocket or
// supertonic and leaves the rest zero. The shared settings sit after vits, so num_threads is at
// byte 56 and matcha at 72 with 8-byte pointers.
struct SherpaOnnxOfflineTtsModelConfig {
  SherpaOnnxOfflineTtsVitsModelConfig vits;
  int32_t num_threads;
  int32_t debug;
  const char* provider;
  SherpaOnnxOfflineTtsMatchaModelConfig matcha;
  SherpaOnnxOfflineTtsKokoroModelConfig kokoro;
  SherpaOnnxOfflineTtsKittenModelConfig kitten;
  SherpaOnnxOfflineTtsZipvoiceModelConfig zipvoice;
  SherpaOnnxOfflineTtsPocketModelConfig pocket;
  SherpaOnnxOfflineTtsSupertonicModelConfig supertonic;
};
// Read once, when the model is created; what varies from one text to the next goes into
// SherpaOnnxGenerationConfig.
struct SherpaOnnxOfflineTtsConfig {
  SherpaOnnxOfflineTtsModelConfig model;
  const char* rule_fsts;
  int32_t max_num_sentences;
  const char* rule_fars;
  float silence_scale;
};
// Made anew for each synthesis. reference_audio is borrowed from the caller and counted by
// reference_audio_len in samples, so a 2 s recording at 24000 Hz has a length of 48000.
struct SherpaOnnxGenerationConfig {
  float silence_scale;
  float speed;
  int32_t sid;
  const float* reference_audio;
  int32_t reference_audio_len;
  int32_t reference_sample_rate;
  const char* reference_text;
  int32_t num_steps;
  const char* extra;  // a JSON object of settings for the model family
};

// One finished phrase of the detector: where it starts (a sample index) and its samples.
struct SherpaOnnxSpeechSegment {
  // Signed, so the detector raises a negative start to 0 before it converts to unsigned positions.
  // At 16 kHz a start of 32000 means 2 s into the audio.
  int32_t start;
  // Belongs to the segment and holds n floats; copy them before DestroySpeechSegment.
  float* samples;
  int32_t n;
};

// Released with DestroyOfflineTtsGeneratedAudio. The engine does not read sample_rate here, but
// takes the rate it got from OfflineTtsSampleRate at load.
struct SherpaOnnxGeneratedAudio {
  const float* samples;
  int32_t n;
  int32_t sample_rate;
};

// The rate comes before the count here, the reverse of SherpaOnnxGeneratedAudio. Both are int32_t,
// so swapping them would compile and give a wrong length. Released with FreeWave.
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
