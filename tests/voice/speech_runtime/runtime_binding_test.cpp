// Loading the speech toolkit from a runtime folder, with the stand-in toolkit's builds copied
// into a temporary voice folder: each failure text, nothing left mapped after it, and the
// libraries released with the last reference.

#include "voice/engine/runtime_binding.hpp"

#include <sys/stat.h>

#include <fstream>
#include <sstream>

#include <gtest/gtest.h>

#include "tests/util/platform/temp_dir.hpp"
#include "voice/install/catalogue.hpp"

namespace wendro::voice {
namespace {

namespace fs = std::filesystem;
using platform::testing::TempDir;

// The variant names a subfolder of the built fixtures; "full" and "no_generate" are the ones used
// here.
fs::path fake_build(const char* variant) {
  return fs::path(WENDRO_TEST_BINARY_DIR) / "fixtures" / "fake_speech_runtime" / variant;
}

// Whether any library of `dir` is mapped into this process.
bool mapped_from(const fs::path& dir) {
  // The kernel lists the file path behind each mapping here, so a library still held by anyone in
  // the process shows up.
  std::ifstream maps("/proc/self/maps");
  std::stringstream s;
  s << maps.rdbuf();
  // The added slash keeps a sibling folder whose name merely starts with the same text from
  // matching.
  return s.str().find(dir.string() + "/") != std::string::npos;
}

class SpeechRuntimeLoad : public ::testing::Test {
 protected:
  TempDir temp;
  fs::path lib = runtime_lib_dir(temp / "voice");

  // copy_file reports an error when the target exists, so a test must remove a library before
  // putting another in its place.
  void place(const char* variant, bool onnx = true, bool toolkit = true) {
    fs::create_directories(lib);
    ::chmod((temp / "voice").c_str(), 0700);
    if (onnx) fs::copy_file(fake_build(variant) / kOnnxRuntimeFile, lib / kOnnxRuntimeFile);
    if (toolkit) fs::copy_file(fake_build(variant) / kToolkitFile, lib / kToolkitFile);
  }
  // Returns the error text of a load that has to fail. The mapping check runs on each call, so
  // every failure tested through here also proves that nothing stayed mapped.
  std::string failure() {
    auto loaded = load_speech_runtime(lib);
    EXPECT_FALSE(loaded);
    EXPECT_FALSE(mapped_from(lib)) << "a library stayed loaded";
    return loaded ? std::string("(loaded)") : loaded.error().to_string();
  }
};

TEST_F(SpeechRuntimeLoad, TheWholeToolkitBindsAndIsReleasedWithTheLastReference) {
  ASSERT_TRUE(fs::exists(fake_build("full") / kToolkitFile)) << "build the fake_speech_runtime fixtures";
  place("full");
  {
    auto loaded = load_speech_runtime(lib);
    ASSERT_TRUE(loaded) << loaded.error().to_string();
    EXPECT_STREQ((*loaded)->fn.GetVersionStr(), "1.13.8-fake");
    EXPECT_TRUE(mapped_from(lib));
    auto engine_copy = *loaded;  // an engine's reference keeps it loaded
    // Resets the handle inside the result, leaving engine_copy as the last reference; that one
    // goes at the closing brace, before the final check.
    loaded->reset();
    EXPECT_TRUE(mapped_from(lib));
  }
  EXPECT_FALSE(mapped_from(lib));
}

TEST_F(SpeechRuntimeLoad, EachBrokenInstallSaysWhatIsWrongAndLoadsNothing) {
  const std::string toolkit = (lib / kToolkitFile).string();
  EXPECT_EQ(failure(), "voice runtime is not installed (" + toolkit + " missing)");

  place("full", true, false);
  fs::create_directory(lib / kToolkitFile);  // a folder of that name counts as missing
  EXPECT_EQ(failure(), "voice runtime is not installed (" + toolkit + " missing)");
  fs::remove(lib / kToolkitFile);

  // The temporary stream closes at the end of the statement, so the bytes are on disk before the
  // load.
  std::ofstream(lib / kToolkitFile) << "garbage bytes, not a library";
  // rfind with position 0 is a prefix test; what follows the prefix is not compared.
  EXPECT_EQ(failure().rfind("failed to load " + toolkit + ": ", 0), 0u);
  fs::remove(lib / kToolkitFile);

  // The ONNX library from place() is still there, so the load gets as far as looking up names.
  fs::copy_file(fake_build("no_generate") / kToolkitFile, lib / kToolkitFile);
  EXPECT_EQ(failure().rfind("missing symbol SherpaOnnxOfflineTtsGenerateWithConfig: ", 0), 0u);

  // The toolkit lacking a symbol stays in place, so this text shows that the ONNX library is
  // loaded before names are checked.
  fs::remove(lib / kOnnxRuntimeFile);
  EXPECT_EQ(failure().rfind("failed to load " + (lib / kOnnxRuntimeFile).string() + ": ", 0), 0u);
}

TEST_F(SpeechRuntimeLoad, AFolderOthersCanWriteIsRefused) {
  place("full");
  for (const auto& path : {lib, lib / kToolkitFile}) {
    ::chmod(path.c_str(), 0777);
    // The message names the folder even when the toolkit file is the one left open. Restoring the
    // mode afterwards keeps each round down to one cause and lets the last load succeed.
    EXPECT_EQ(failure(), "the voice runtime folder " + lib.string() + " is open to other accounts") << path;
    ::chmod(path.c_str(), path == lib ? 0755 : 0644);
  }
  EXPECT_TRUE(load_speech_runtime(lib));
}

}  // namespace
}  // namespace wendro::voice
