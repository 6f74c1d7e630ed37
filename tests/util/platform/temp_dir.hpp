#pragma once
// A fresh temporary folder per test, removed afterwards.

#include <signal.h>
#include <stdlib.h>

#include <filesystem>
#include <stdexcept>
#include <string>

#include "tests/support/process_scan.hpp"

namespace wendro::platform::testing {

class TempDir {
 public:
  TempDir() {
    std::string tmpl = (std::filesystem::temp_directory_path() / "wendro-test-XXXXXX").string();
    if (::mkdtemp(tmpl.data()) == nullptr) throw std::runtime_error("cannot make a temporary folder from " + tmpl);
    path_ = tmpl;
  }
  ~TempDir() {
    end_processes_naming_folder();
    std::error_code ec;
    std::filesystem::permissions(path_, std::filesystem::perms::owner_all, ec);
    std::filesystem::remove_all(path_, ec);
  }
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  const std::filesystem::path& path() const { return path_; }
  std::filesystem::path operator/(const std::filesystem::path& rel) const { return path_ / rel; }

 private:
  // A terminal holder outlives the daemon that started it by design, so a test that kills its
  // daemon, or fails half way, would leave holders running for a folder that no longer exists.
  // Every process whose command line names this (unique) folder ends with it.
  void end_processes_naming_folder() const {
    if (path_.empty()) return;
    for (pid_t pid : wendro::test_support::processes_naming(path_.string() + "/")) ::kill(pid, SIGKILL);
  }

  std::filesystem::path path_;
};

}  // namespace wendro::platform::testing
