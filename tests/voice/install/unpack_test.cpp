// Unpacking verified downloads into an asset folder, with bzip2 tar archives made by the
// system's tar: the checksum gate, paths that would leave the folder, links, the dropped top
// folder and the all-or-nothing replacement of an installed folder.

#include "voice/install/unpack.hpp"

#include <fstream>
#include <sstream>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "tests/util/platform/temp_dir.hpp"

namespace wendro::voice {
namespace {

namespace fs = std::filesystem;
using platform::testing::TempDir;

// Packs files with the real tar, pins an asset to the digests of the results, runs
// unpack_voice_asset and then looks at what is on disk. The order matters: sources are written,
// archive() packs them, and asset_of() hashes the finished downloads; a test that wants a checksum
// refusal changes the digest afterwards. Downloads are passed in the order of the asset's files.
// slurp() gives empty text for a file that cannot be opened, so a missing file fails the
// comparison with its expected text.
std::string slurp(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// The temporary stream closes at the end of its statement, so the bytes are on disk before tar or
// the hash reads them.
void write(const fs::path& path, const std::string& text) {
  fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << text;
}

class Unpack : public ::testing::Test {
 protected:
  // Declared before src and voice, whose initialisers use it: members are initialised in
  // declaration order.
  TempDir temp;
  fs::path src = temp / "src";
  fs::path voice = temp / "voice";

  // A bzip2 tar of `members` (relative to src), names kept as given (-P keeps ".." and "/").
  fs::path archive(const std::string& name, const std::string& members) {
    const fs::path out = temp / name;
    // The paths are quoted but the members are not, so "top readme.txt" reaches tar as two names.
    // src must exist by now or the cd fails.
    const std::string cmd = fmt::format("cd '{}' && tar -P -cjf '{}' {} 2>/dev/null", src.string(), out.string(), members);
    // The error output is discarded, so the exit code, with the command printed beside it, is what
    // shows that packing failed.
    EXPECT_EQ(std::system(cmd.c_str()), 0) << cmd;
    return out;
  }
  // An asset whose files are pinned to these downloads.
  VoiceAsset asset_of(const std::vector<std::pair<fs::path, bool>>& files) {
    // The id must be "runtime" because the tests find the results through runtime_lib_dir and
    // vad_model_path, which point into that asset's folder.
    VoiceAsset a{.engine = AssetEngine::Toolkit, .prefix = std::nullopt, .id = "runtime", .label = "Speech engine",
                 .languages = {}, .note = "", .files = {}, .voices = {}, .recommended = true,
                 .kind = VoiceAssetKind::Runtime};
    // The digest is taken from the file as it is now, so even a damaged download matches its pin.
    // The last part of the URL is the file's own name, which the error messages repeat.
    for (const auto& [path, is_archive] : files)
      a.files.push_back({"https://h/d/" + path.filename().string(), *sha256_file_hex(path),
                         static_cast<std::uint64_t>(fs::file_size(path)), is_archive});
    return a;
  }
};

TEST_F(Unpack, TopFolderDroppedFilesCopiedMarkerWritten) {
  write(src / "top/lib/libx.so", "lib");
  write(src / "top/a/b.txt", "b");
  write(src / "readme.txt", "beside the top folder");
  const auto tarball = archive("rt.tar.bz2", "top readme.txt");
  write(temp / "silero_vad.onnx", "model");
  auto asset = asset_of({{tarball, true}, {temp / "silero_vad.onnx", false}});
  const std::vector<fs::path> downloads = {tarball, temp / "silero_vad.onnx"};

  ASSERT_TRUE(unpack_voice_asset(voice, asset, downloads));
  // The first path part is dropped: top/lib/libx.so lands as lib/libx.so. The plain download keeps
  // its name and lands directly in the asset folder.
  EXPECT_EQ(slurp(runtime_lib_dir(voice) / "libx.so"), "lib");
  EXPECT_EQ(slurp(asset_dir(voice, "runtime") / "a/b.txt"), "b");
  EXPECT_EQ(slurp(vad_model_path(voice)), "model");
  // readme.txt has no folder above it to drop, so it has no place in the asset and is left out
  // without failing the archive.
  EXPECT_FALSE(fs::exists(asset_dir(voice, "runtime") / "readme.txt"));
  EXPECT_FALSE(fs::exists(asset_dir(voice, "runtime") / "top"));
  // The staging folder sits beside the asset folder and must not remain after success.
  EXPECT_FALSE(fs::exists(assets_dir(voice) / ".runtime.staging"));
  EXPECT_TRUE(voice_asset_installed(voice, asset));
}

TEST_F(Unpack, AChecksumMismatchWritesNothing) {
  write(src / "top/new.txt", "new");
  const auto tarball = archive("m.tar.bz2", "top");
  auto asset = asset_of({{tarball, true}});
  write(asset_dir(voice, "runtime") / "old.txt", "earlier good install");
  // Keeps the true digest before it is overwritten, because the message must name it as the one
  // actually found.
  const std::string expected = asset.files[0].sha256;
  asset.files[0].sha256 = std::string(64, '0');
  const std::vector<fs::path> downloads = {tarball};
  auto refused = unpack_voice_asset(voice, asset, downloads);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().to_string(),
            fmt::format("m.tar.bz2 failed its checksum (expected {}, got {})", std::string(64, '0'), expected));
  // A refused unpack must leave the earlier install in place, and no staging folder beside it.
  EXPECT_EQ(slurp(asset_dir(voice, "runtime") / "old.txt"), "earlier good install");
  EXPECT_FALSE(fs::exists(assets_dir(voice) / ".runtime.staging"));

  EXPECT_EQ(unpack_voice_asset(voice, asset, {}).error().to_string(), "expected 1 files for runtime");
  // An empty digest is refused with its own message rather than reported as a mismatch.
  asset.files[0].sha256.clear();
  EXPECT_NE(unpack_voice_asset(voice, asset, downloads).error().to_string().find("has no checksum"), std::string::npos);
}

TEST_F(Unpack, EntriesThatWouldLeaveTheFolderRefuseTheArchive) {
  write(src / "top/ok.txt", "ok");
  write(temp / "x", "outside");
  // The harmless entry comes first, so the refusal arrives after one acceptable entry, and still
  // no asset folder may appear.
  const auto tarball = archive("evil.tar.bz2", "top/ok.txt ../x");
  auto asset = asset_of({{tarball, true}});
  const std::vector<fs::path> downloads = {tarball};
  auto refused = unpack_voice_asset(voice, asset, downloads);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().to_string(), "failed to unpack evil.tar.bz2: unsafe path in archive: ../x");
  EXPECT_FALSE(fs::exists(asset_dir(voice, "runtime")));

  struct PlaceCase {
    std::string entry;
    std::string place;  // "-" none, "!" refused
  };
  // Parts that are "." or empty vanish before the top folder is dropped: "./top/./a//b" becomes
  // "a/b". A ".." part is refused wherever it stands, but "a..b" is an ordinary name because the
  // dots are not a whole part.
  const std::vector<PlaceCase> cases = {
      {"top/a/b.txt", "a/b.txt"}, {"./top/./a//b", "a/b"}, {"top", "-"},          {"top/", "-"},
      {"readme.txt", "-"},        {"../x", "!"},          {"top/../../x", "!"}, {"/etc/passwd", "!"},
      {"C:/x/y", "!"},            {"top/a..b", "a..b"},
  };
  for (const auto& c : cases) {
    auto place = archive_entry_place(c.entry);
    // Folds the nested result into one string: an outer error is a refusal, and an empty inner
    // value is an entry that is valid but has no place.
    const std::string got = !place ? "!" : !*place ? "-" : (*place)->string();
    EXPECT_EQ(got, c.place) << c.entry;
    if (!place) {
      EXPECT_EQ(place.error().to_string(), "unsafe path in archive: " + c.entry);
    }
  }
}

TEST_F(Unpack, LinksAreSkippedSoNothingIsWrittenThroughThem) {
  fs::create_directories(src / "top");
  // This link points at the temporary folder itself, outside the asset folder; writing through it
  // would land there.
  fs::create_directory_symlink(temp.path(), src / "top/escape");
  fs::create_symlink("/etc/passwd", src / "top/passwd");
  write(src / "top/real.txt", "real");
  fs::create_hard_link(src / "top/real.txt", src / "top/hard.txt");
  const auto tarball = archive("links.tar.bz2", "top");
  auto asset = asset_of({{tarball, true}});
  const std::vector<fs::path> downloads = {tarball};
  ASSERT_TRUE(unpack_voice_asset(voice, asset, downloads));
  const fs::path dir = asset_dir(voice, "runtime");
  // symlink_status looks at the link itself. A plain exists() follows it, and would report a
  // dangling link as absent although it had been created.
  EXPECT_FALSE(fs::exists(fs::symlink_status(dir / "escape")));
  EXPECT_FALSE(fs::exists(fs::symlink_status(dir / "passwd")));
  // tar stores the first of the two names as the file and the other as a link to it: only the
  // file lands.
  const bool real = fs::exists(dir / "real.txt");
  const bool hard = fs::exists(dir / "hard.txt");
  // Which name tar meets first depends on the directory order, so either may land, but exactly one
  // of them.
  EXPECT_NE(real, hard);
  EXPECT_EQ(slurp(dir / (real ? "real.txt" : "hard.txt")), "real");
}

TEST_F(Unpack, ADamagedArchiveFailsAndKeepsTheInstalledFolder) {
  write(temp / "bad.tar.bz2", "this is not bzip2");
  write(asset_dir(voice, "runtime") / "old.txt", "kept");
  // asset_of hashes the damaged file, so the checksum passes and the failure has to come from the
  // decompression.
  auto asset = asset_of({{temp / "bad.tar.bz2", true}});
  const std::vector<fs::path> downloads = {temp / "bad.tar.bz2"};
  auto refused = unpack_voice_asset(voice, asset, downloads);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().to_string().rfind("failed to unpack bad.tar.bz2: ", 0), 0u) << refused.error().to_string();
  EXPECT_EQ(slurp(asset_dir(voice, "runtime") / "old.txt"), "kept");
}

}  // namespace
}  // namespace wendro::voice
