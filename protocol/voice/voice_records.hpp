#pragma once
// The voice feature's state on a node: its downloadable speech assets, its settings (the local
// speech engine or an HTTP speech endpoint for each direction), an install under way, and what
// listening heard. The endpoint's key never travels in these records: `has_api_key` only tells
// whether the node holds one.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "protocol/rec/declared.hpp"
#include "util/uuid.hpp"

namespace wendro {

enum class VoiceProvider : std::uint8_t { Local, OpenaiCompatible };
REC_DECLARE(VoiceProvider)

enum class VoiceAssetKind : std::uint8_t { Runtime, Stt, Tts };
REC_DECLARE(VoiceAssetKind)

struct VoiceOption {
  std::string id;
  std::string label;
  std::string language;
};
REC_DECLARE(VoiceOption)

struct VoiceAssetStatus {
  std::string id;
  VoiceAssetKind kind{};
  std::string label;
  std::vector<std::string> languages;
  std::uint64_t download_bytes = 0;
  bool installed = false;
  bool recommended = false;
  std::string note;
  std::vector<VoiceOption> voices;
};
REC_DECLARE(VoiceAssetStatus)

struct VoiceEndpointConfig {
  std::string base_url;
  std::string stt_model;
  std::string tts_model;
  std::string tts_voice;
  bool operator==(const VoiceEndpointConfig&) const = default;
};
REC_DECLARE(VoiceEndpointConfig)

// Also the node's voice settings file, written indented.
struct VoiceNodeConfig {
  VoiceProvider stt_provider = VoiceProvider::Local;
  VoiceProvider tts_provider = VoiceProvider::Local;
  VoiceEndpointConfig endpoint;
  std::uint32_t threads = 0;  // handed to the local speech engine
  bool has_api_key = false;
  bool operator==(const VoiceNodeConfig&) const = default;
};
REC_DECLARE(VoiceNodeConfig)

struct VoiceInstallProgress {
  std::string asset_id;
  std::uint64_t done_bytes = 0;
  std::uint64_t total_bytes = 0;
  bool unpacking = false;
  std::vector<std::string> queued;  // asset ids waiting behind this one
};
REC_DECLARE(VoiceInstallProgress)

struct VoiceNodeStatus {
  std::optional<Uuid> node_id;
  std::string node_name;
  bool supported = false;
  std::vector<VoiceAssetStatus> assets;
  VoiceNodeConfig config;
  std::optional<VoiceInstallProgress> installing;
  std::optional<std::string> error;
  bool engine_running = false;
};
REC_DECLARE(VoiceNodeStatus)

struct VoiceHeard {
  bool speaking = false;
  std::vector<std::string> texts;
};
REC_DECLARE(VoiceHeard)

}  // namespace wendro
