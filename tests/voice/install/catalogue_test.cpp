// The asset catalogue: its fixed order, the install marker rules, and that an entry without
// published digests never installs nor counts as installed.

#include "voice/install/catalogue.hpp"

#include <fstream>

#include <gtest/gtest.h>

#include "tests/util/platform/temp_dir.hpp"

namespace wendro::voice {
namespace {

namespace fs = std::filesystem;
using platform::testing::TempDir;

// Exercises catalogue lookup, the marker check behind voice_asset_installed, file hashing and
// folder removal. Assets come from two sources: voice_catalogue(), whose entries all lack a digest
// here, and pinned_asset(), a made-up entry with two digests that can therefore reach the
// installed state. write() plants markers and files directly, so no download or unpacking takes
// part. Each test that touches the disk has its own TempDir, so nothing carries over between
// tests.
const std::string kDigestA(64, 'a');
const std::string kDigestB(64, 'b');

// The two digests differ so that a marker with them swapped can be told from the right one. The
// sizes 10 and 5 give the 15 bytes the status reports below.
VoiceAsset pinned_asset() {
  return {.engine = AssetEngine::Vits, .prefix = "p", .id = "test-voice", .label = "Test", .languages = {"en"},
          .note = "", .files = {{"https://h/x/a.tar.bz2", kDigestA, 10, true}, {"https://h/x/b.onnx", kDigestB, 5, false}},
          .voices = {{"test-voice", "Test", "en", std::nullopt, std::nullopt}}, .recommended = true,
          .kind = VoiceAssetKind::Tts};
}

void write(const fs::path& path, const std::string& text) {
  fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << text;
}

TEST(VoiceCatalogue, NineAssetsRuntimeFirstWithTheirVoices) {
  auto c = voice_catalogue();
  std::vector<std::string> ids;
  for (const auto& a : c) ids.push_back(a.id);
  // The checks below pick entries by index, so a changed order would make them look at the wrong
  // asset.
  EXPECT_EQ(ids, (std::vector<std::string>{"runtime", "parakeet-v3", "whisper-turbo", "supertonic-3", "pocket-en",
                                           "piper-cs-jirka", "piper-en-lessac", "piper-en-amy", "piper-en-alba"}));
  EXPECT_EQ(c[0].kind, VoiceAssetKind::Runtime);
  EXPECT_EQ(c[1].languages.size(), 25u);
  EXPECT_EQ(c[2].languages.size(), 99u);
  EXPECT_EQ(c[3].languages.size(), 31u);
  ASSERT_EQ(c[3].voices.size(), 50u);
  auto f1 = find_catalogue_voice(c, "supertonic-3:cs:F1");
  auto m5 = find_catalogue_voice(c, "supertonic-3:pl:M5");
  // Both results are dereferenced next, so the test has to stop here if either voice is not found.
  ASSERT_TRUE(f1 && m5);
  EXPECT_EQ(f1->voice->speaker, 0u);
  EXPECT_EQ(m5->voice->speaker, 9u);
  EXPECT_EQ(m5->voice->label, "Supertonic male 5");
  EXPECT_EQ(find_catalogue_voice(c, "piper-en-amy")->voice->label, "Amy");
  EXPECT_FALSE(find_catalogue_voice(c, "nobody"));
  EXPECT_EQ(file_name_from_url(c[0].files[1].url), "silero_vad.onnx");
  EXPECT_FALSE(c[0].files[1].archive);
  EXPECT_EQ(asset_download_bytes(c[5]), 67212775u);
}

TEST(VoiceCatalogue, EntriesWithoutDigestsAreRefusedAndNeverInstalled) {
  TempDir dir;
  for (const auto& a : voice_catalogue()) {
    auto reason = unpinned_reason(a);
    ASSERT_TRUE(reason) << a.id;
    EXPECT_NE(reason->find("voice asset " + a.id + " cannot be installed: this build has no checksum"),
              std::string::npos)
        << *reason;
    // The marker of digests that are all empty is empty text: it must not count.
    write(asset_dir(dir.path(), a.id) / ".installed", installed_marker_text(a));
    // The file holds exactly what installed_marker_text gives, so comparing text alone would
    // accept it; the refusal has to come from the absent digests.
    EXPECT_FALSE(voice_asset_installed(dir.path(), a)) << a.id;
  }
  EXPECT_FALSE(unpinned_reason(pinned_asset()));
}

TEST(VoiceCatalogue, OnlyTheExactMarkerCountsAsInstalled) {
  TempDir dir;
  const auto asset = pinned_asset();
  const auto marker = asset_dir(dir.path(), asset.id) / ".installed";
  struct MarkerCase {
    std::optional<std::string> text;
    bool installed;
  };
  // A marker is the digests in file order, joined by one newline with none at the end. A trailing
  // newline, swapped digests, a missing second digest or bytes that are not text each make it
  // invalid.
  const std::vector<MarkerCase> cases = {
      {std::nullopt, false},
      {kDigestA + "\n" + kDigestB, true},
      {kDigestA + "\n" + kDigestB + "\n", false},
      {kDigestB + "\n" + kDigestA, false},
      {kDigestA, false},
      {std::string("\xff\xfe"), false},
  };
  for (const auto& c : cases) {
    // Clears the marker of the previous case, which the case without text would otherwise inherit.
    // Removing a path that does not exist is no error.
    fs::remove(marker);
    if (c.text) write(marker, *c.text);
    EXPECT_EQ(voice_asset_installed(dir.path(), asset), c.installed) << c.text.value_or("(none)");
    EXPECT_EQ(voice_asset_status(dir.path(), asset).installed, c.installed);
  }
  // The last case left an invalid marker, so size and voices are reported for an asset that is not
  // installed.
  auto status = voice_asset_status(dir.path(), asset);
  EXPECT_EQ(status.download_bytes, 15u);
  ASSERT_EQ(status.voices.size(), 1u);
  EXPECT_EQ(status.voices[0].id, "test-voice");
}

TEST(VoiceCatalogue, DigestOfAFileAndRemovals) {
  TempDir dir;
  write(dir.path() / "abc", "abc");
  EXPECT_EQ(*sha256_file_hex(dir.path() / "abc"),
            "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
  auto missing = sha256_file_hex(dir.path() / "none");
  ASSERT_FALSE(missing);
  // rfind from position 0 is a starts-with test: the reason after the colon is the system's and
  // stays open.
  EXPECT_EQ(missing.error().to_string().rfind("open " + (dir.path() / "none").string() + ": ", 0), 0u);

  // Removing an asset that is not there counts as success, so a removal can be repeated.
  EXPECT_TRUE(remove_voice_asset(dir.path(), "not-there"));
  write(asset_dir(dir.path(), "a") / "sub" / "f", "x");
  EXPECT_TRUE(remove_voice_asset(dir.path(), "a"));
  EXPECT_FALSE(fs::exists(asset_dir(dir.path(), "a")));
  EXPECT_TRUE(fs::exists(assets_dir(dir.path())));
}

}  // namespace
}  // namespace wendro::voice
