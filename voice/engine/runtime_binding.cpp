/*
 * Loads the two native speech libraries from one folder and binds the toolkit's functions into a
 * table. Presence and permissions are checked before either library is opened, because opening one
 * can already run its code. The returned SpeechRuntime holds the table together with both
 * libraries, so the function pointers stay usable while it is shared.
 */
#include "voice/engine/runtime_binding.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <fmt/format.h>

namespace wendro::voice {
namespace fs = std::filesystem;
namespace {

// Native code runs with the daemon's rights: refuse a folder or file another account can write.
bool open_to_others(const fs::path& path) {
  // Files owned by this account or by root pass, unless group or others may write: mode 0755 is
  // accepted, 0775 refused.
  struct stat st{};
  if (::stat(path.c_str(), &st) != 0) return false;  // absent: the load reports it
  const bool foreign_owner = st.st_uid != ::geteuid() && st.st_uid != 0;
  return foreign_owner || (st.st_mode & (S_IWGRP | S_IWOTH)) != 0;
}

}  // namespace

Result<std::shared_ptr<const SpeechRuntime>> load_speech_runtime(const fs::path& lib_dir) {
  const fs::path onnx_path = lib_dir / kOnnxRuntimeFile;
  const fs::path toolkit_path = lib_dir / kToolkitFile;
  std::error_code ec;
  if (!fs::is_regular_file(toolkit_path, ec)) return failf("voice runtime is not installed ({} missing)", toolkit_path.string());
  // The folder is checked as well, since whoever can write to it can swap the files.
  for (const auto& path : {lib_dir, onnx_path, toolkit_path}) {
    if (open_to_others(path)) return failf("the voice runtime folder {} is open to other accounts", lib_dir.string());
  }
  auto onnx = platform::DynamicLibrary::open(onnx_path);
  if (!onnx) return std::unexpected(std::move(onnx.error()));
  auto toolkit = platform::DynamicLibrary::open(toolkit_path);
  if (!toolkit) return std::unexpected(std::move(toolkit.error()));  // ONNX Runtime is released here

  SpeechFunctions fn;
// CreateOfflineStream, for example, is looked up as SherpaOnnxCreateOfflineStream. One missing
// symbol fails the whole load, so callers need not test the listed pointers for null.
#define WENDRO_SPEECH_BIND(name)                                                 \
  {                                                                              \
    auto address = toolkit->symbol("SherpaOnnx" #name);                          \
    if (!address) return std::unexpected(std::move(address.error()));            \
    fn.name = reinterpret_cast<abi::name>(*address);                             \
  }
  WENDRO_SPEECH_FUNCTIONS(WENDRO_SPEECH_BIND)
#undef WENDRO_SPEECH_BIND
  return std::make_shared<const SpeechRuntime>(fn, std::move(*onnx), std::move(*toolkit));
}

}  // namespace wendro::voice
