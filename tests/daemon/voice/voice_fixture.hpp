/*
 * Gives voice tests a service over a fresh temporary folder and a made-up catalogue, so no real
 * asset is needed. Tests put files straight into the service's folder and read back their text and
 * permission bits. An asset is made to look installed by writing the marker text that belongs to
 * its catalogue entry, without its files.
 */
#pragma once
// A temporary voice folder with a small pinned catalogue: a runtime, two recognisers (one
// recommended) and two voice assets (one recommended), and helpers to mark one installed.

#include <sys/stat.h>

#include <fstream>
#include <sstream>

#include <gtest/gtest.h>

#include "daemon/voice/service.hpp"
#include "tests/util/platform/temp_dir.hpp"

namespace wendro::daemon::voice::testing_voice {

using wendro::voice::AssetEngine;
using wendro::voice::VoiceAsset;

inline VoiceAsset test_asset(std::string id, VoiceAssetKind kind, bool recommended,
                             std::vector<wendro::voice::AssetVoice> voices = {}) {
  // The digest is 64 copies of one letter from a to f, picked by the id's length: "stt-plain" has
  // 9 characters, 9 % 6 is 3, so it gets 'd'. Ids of equal length share a digest.
  const std::string digest(64, static_cast<char>('a' + id.size() % 6));
  return {.engine = AssetEngine::Vits, .prefix = std::nullopt, .id = id, .label = id, .languages = {"en"}, .note = "",
          .files = {{"https://h/" + id + ".tar.bz2", digest, 100, true}}, .voices = std::move(voices),
          .recommended = recommended, .kind = kind};
}

inline const std::vector<VoiceAsset>& test_catalogue() {
  static const std::vector<VoiceAsset> c = {
      test_asset("runtime", VoiceAssetKind::Runtime, true),
      test_asset("stt-plain", VoiceAssetKind::Stt, false),
      test_asset("stt-best", VoiceAssetKind::Stt, true),
      test_asset("tts-plain", VoiceAssetKind::Tts, false,
                 {{"plain-en", "Plain", "en", std::nullopt, std::nullopt},
                  {"plain-pt", "Plain PT", "pt", std::nullopt, std::nullopt}}),
      test_asset("tts-best", VoiceAssetKind::Tts, true, {{"best-en", "Best", "en", std::nullopt, std::nullopt}}),
  };
  return c;
}

class VoiceFixture : public ::testing::Test {
 protected:
  platform::testing::TempDir temp;
  // Must stay between temp and service: members are initialised in declaration order, and the
  // service is built from both.
  wendro::voice::Catalogue catalogue = test_catalogue();
  VoiceService service{temp.path() / "voice", catalogue};

  std::filesystem::path dir() const { return service.dir(); }
  void write(const std::string& rel, const std::string& text) {
    // An ofstream creates no folders, so the parent has to exist first.
    std::filesystem::create_directories((dir() / rel).parent_path());
    std::ofstream(dir() / rel, std::ios::binary) << text;
  }
  std::string read(const std::string& rel) const {
    std::ifstream in(dir() / rel, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
  }
  unsigned mode_of(const std::string& rel) const {
    // Zeroed so that a failed stat reads as mode 0 and not as leftover memory.
    struct stat st{};
    ::stat((rel.empty() ? dir() : dir() / rel).c_str(), &st);
    return st.st_mode & 0777;
  }
  void install(const std::string& id) {
    const auto* asset = wendro::voice::find_voice_asset(catalogue, id);
    // A fatal assertion returns from this helper only; the calling test goes on.
    ASSERT_NE(asset, nullptr) << id;
    write("assets/" + id + "/.installed", wendro::voice::installed_marker_text(*asset));
  }
};

}  // namespace wendro::daemon::voice::testing_voice
