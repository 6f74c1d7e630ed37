#pragma once
// Starts and reads the probe fixture, which reports its ids, descriptors and environment.

#include <charconv>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "temp_dir.hpp"
#include "util/platform/process/process.hpp"

namespace wendro::platform {

inline std::string probe_path() { return std::string(WENDRO_TEST_BINARY_DIR) + "/fixtures/wendro-probe"; }

// A copy of a program that another account can start: the checkout may sit in a folder that
// other accounts cannot enter (a 0700 home, a mktemp -d folder), so a test that runs a program
// as another account starts it from a 0755 folder of its own.
class SharedProgramCopy {
 public:
  explicit SharedProgramCopy(const std::filesystem::path& program = probe_path()) {
    namespace fs = std::filesystem;
    fs::permissions(dir_.path(), fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                                     fs::perms::others_read | fs::perms::others_exec);
    path_ = dir_ / program.filename();
    fs::copy_file(program, path_);
    fs::permissions(path_, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                               fs::perms::others_read | fs::perms::others_exec);
  }
  std::string path() const { return path_.string(); }

 private:
  testing::TempDir dir_;
  std::filesystem::path path_;
};

struct ProbeReport {
  int uid = -1, euid = -1, gid = -1, egid = -1;
  std::string groups, cwd;
  std::vector<int> fds;
  std::vector<std::string> env;
  std::string exe;
  std::vector<std::string> args;
  int pid = -1, sid = -1, pgid = -1;
  std::vector<std::string> stdio;  // where descriptors 0-2 lead
};

inline ProbeReport parse_probe(const std::string& text) {
  ProbeReport r;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) {
    auto eq = line.find('=');
    if (eq == std::string::npos) continue;
    std::string key = line.substr(0, eq), value = line.substr(eq + 1);
    auto num = [&] { return std::stoi(value); };
    if (key == "uid") r.uid = num();
    else if (key == "euid") r.euid = num();
    else if (key == "gid") r.gid = num();
    else if (key == "egid") r.egid = num();
    else if (key == "groups") r.groups = value;
    else if (key == "cwd") r.cwd = value;
    else if (key == "fd") r.fds.push_back(num());
    else if (key == "env") r.env.push_back(value);
    else if (key == "exe") r.exe = value;
    else if (key == "arg") r.args.push_back(value);
    else if (key == "pid") r.pid = num();
    else if (key == "sid") r.sid = num();
    else if (key == "pgid") r.pgid = num();
    else if (key == "stdio") r.stdio.push_back(value);
  }
  return r;
}

inline ProbeReport probe_report(const Result<RunOutput>& r) {
  EXPECT_TRUE(r) << (r ? "" : r.error().to_string());
  if (!r) return {};
  EXPECT_TRUE(r->status.success()) << r->status.describe() << r->err;
  return parse_probe(r->out);
}

}  // namespace wendro::platform
