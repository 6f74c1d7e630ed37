/*
 * Opens a native library with dlopen, looks up symbols in it and closes it once its owner goes.
 * Each handle has one owner: moves leave the source null, and closing null does nothing.
 */
#include "util/platform/dynamic_library.hpp"

#include <dlfcn.h>

#include <fmt/format.h>

namespace wendro::platform {
namespace {

// dlerror clears its message as it returns it, so one failure allows one call.
std::string loader_message() {
  const char* text = ::dlerror();
  return text ? text : "unknown loader error";
}

}  // namespace

Result<DynamicLibrary> DynamicLibrary::open(const std::filesystem::path& path) {
  ::dlerror();
  void* handle = ::dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (!handle) return std::unexpected(Error(loader_message()).context(fmt::format("failed to load {}", path.string())));
  return DynamicLibrary(handle, path);
}

DynamicLibrary& DynamicLibrary::operator=(DynamicLibrary&& other) noexcept {
  if (this != &other) {
    close();
    handle_ = std::exchange(other.handle_, nullptr);
    path_ = std::move(other.path_);
  }
  return *this;
}

DynamicLibrary::~DynamicLibrary() { close(); }

void DynamicLibrary::close() noexcept {
  if (handle_) ::dlclose(handle_);
  handle_ = nullptr;
}

Result<void*> DynamicLibrary::symbol(const char* name) const {
  ::dlerror();
  // A moved-from object holds null, which dlsym in glibc takes as RTLD_DEFAULT and would search
  // the global scope.
  void* address = handle_ ? ::dlsym(handle_, name) : nullptr;
  if (!address) {
    std::string why = handle_ ? loader_message() : "the library is not open";
    return std::unexpected(Error(std::move(why)).context(fmt::format("missing symbol {}", name)));
  }
  return address;
}

}  // namespace wendro::platform
