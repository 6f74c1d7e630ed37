#include "util/platform/shared_library.hpp"

#include <dlfcn.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

namespace wendro::platform {

Result<SharedLibrary> SharedLibrary::open(const char* soname) {
  // Bound at once: a library that opens is then complete, and no call of a rarely used path
  // stops later on a missing symbol.
  void* handle = ::dlopen(soname, RTLD_NOW | RTLD_LOCAL);
  if (!handle) {
    const char* why = ::dlerror();
    return failf("cannot load {}: {}", soname, why ? why : "unknown error");
  }
  return SharedLibrary(handle, soname);
}

void* SharedLibrary::find(const char* name) {
  void* symbol = ::dlsym(handle_, name);
  if (!symbol && missing_.empty()) missing_ = name;
  return symbol;
}

Result<void> SharedLibrary::bound() const {
  if (!missing_.empty()) return failf("{} has no function {}", soname_, missing_);
  return {};
}

void exit_for_missing_library(const Error& why) {
  const std::string line = "error while loading shared libraries: " + why.message() + "\n";
  (void)!::write(STDERR_FILENO, line.data(), line.size());
  std::_Exit(127);
}

}  // namespace wendro::platform
