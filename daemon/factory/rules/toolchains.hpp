#pragma once
// The commands the project wizard proposes for a repository, from its top-level names and the
// texts of its package.json, pyproject.toml and Makefile: the toolchains found, in the order
// node, rust, go, python, make, and the set-up, check and test commands of the first one that
// has a check (the others may still give a set-up).

#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace wendro::factory {

struct ToolchainProfile {
  std::vector<std::string> names;
  std::optional<std::string> setup;
  std::optional<std::string> check;
  std::optional<std::string> test;
  bool operator==(const ToolchainProfile&) const = default;
};

// The probe files the wizard reads, in this order.
inline const std::vector<std::string>& toolchain_probe_files() {
  static const std::vector<std::string> files{"package.json", "pyproject.toml", "Makefile"};
  return files;
}

ToolchainProfile detect_toolchains(const std::vector<std::string>& names,
                                   const std::vector<std::pair<std::string, std::string>>& files);

}  // namespace wendro::factory
