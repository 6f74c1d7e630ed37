#pragma once
// A native library opened from a full path and closed again with its last owner: for code that
// arrives as a downloaded asset (the speech toolkit), which the program neither links nor
// keeps loaded once nothing uses it. Symbols stay out of the global scope.

#include <filesystem>
#include <memory>
#include <string>

#include "util/error.hpp"

namespace wendro::platform {

class DynamicLibrary {
 public:
  // Loads the file at `path` with every symbol resolved now. "failed to load {}" (the path)
  // over the loader's message. Nothing stays loaded after a failure.
  static Result<DynamicLibrary> open(const std::filesystem::path& path);

  DynamicLibrary(DynamicLibrary&& other) noexcept : handle_(std::exchange(other.handle_, nullptr)), path_(std::move(other.path_)) {}
  DynamicLibrary& operator=(DynamicLibrary&& other) noexcept;
  DynamicLibrary(const DynamicLibrary&) = delete;
  DynamicLibrary& operator=(const DynamicLibrary&) = delete;
  ~DynamicLibrary();

  // The address of `name`: "missing symbol {}" over the loader's message.
  Result<void*> symbol(const char* name) const;
  const std::filesystem::path& path() const { return path_; }

 private:
  DynamicLibrary(void* handle, std::filesystem::path path) : handle_(handle), path_(std::move(path)) {}
  void close() noexcept;

  void* handle_ = nullptr;
  std::filesystem::path path_;
};

}  // namespace wendro::platform
