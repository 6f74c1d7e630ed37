/*
 * Turns a repository's top-level names and a few file texts into proposed set-up, check and test
 * commands. Each block of detect_toolchains recognises one ecosystem by its marker file, builds a
 * Toolchain and hands it to merge, which folds it into the single profile. The order of the blocks
 * is therefore the order of precedence. Nothing is run or read from disk here: a file whose text
 * was not passed in simply yields fewer commands.
 */
#include "daemon/factory/rules/toolchains.hpp"

#include <algorithm>

#include <fmt/format.h>

#include "daemon/factory/rules/make_targets.hpp"
#include "util/json/parser.hpp"

namespace wendro::factory {
namespace {

struct Toolchain {
  std::string name;
  std::optional<std::string> setup, check, test;
};

// Check and test are taken together from the first toolchain with a check, so they belong to the
// same tool, and a test without a check is dropped. That toolchain's set-up also replaces one left
// by an earlier toolchain. With a package.json that has only a "test" script plus a Cargo.toml,
// node first gives "npm install", then rust overwrites it with "cargo fetch" and supplies both
// other commands.
void merge(ToolchainProfile& profile, Toolchain t) {
  profile.names.push_back(std::move(t.name));
  if (!profile.check && t.check) {
    profile.check = std::move(t.check);
    profile.test = std::move(t.test);
    if (t.setup) profile.setup = std::move(t.setup);
  } else if (!profile.setup) {
    profile.setup = std::move(t.setup);
  }
}

// Only the script names matter, not their bodies. A missing text, invalid JSON or a "scripts" that
// is not an object gives an empty list, which leaves node without a check or test.
std::vector<std::string> package_scripts(const std::optional<std::string>& text) {
  std::vector<std::string> out;
  if (!text) return out;
  auto doc = json::parse(*text);
  if (!doc || !doc->is_object()) return out;
  const json::Value* scripts = doc->find("scripts");
  if (!scripts || !scripts->is_object()) return out;
  for (const auto& member : scripts->as_object()) out.push_back(member.key);
  return out;
}

}  // namespace

ToolchainProfile detect_toolchains(const std::vector<std::string>& names,
                                   const std::vector<std::pair<std::string, std::string>>& files) {
  auto has = [&](std::string_view n) { return std::find(names.begin(), names.end(), n) != names.end(); };
  auto text_of = [&](std::string_view n) -> std::optional<std::string> {
    for (const auto& [name, text] : files)
      if (name == n) return text;
    return std::nullopt;
  };
  ToolchainProfile profile;
  if (has("package.json")) {
    Toolchain node;
    std::string runner;
    if (has("pnpm-lock.yaml")) {
      node = {"node-pnpm", "pnpm install --frozen-lockfile", {}, {}};
      runner = "pnpm run";
    } else if (has("yarn.lock")) {
      node = {"node-yarn", "yarn install --frozen-lockfile", {}, {}};
      runner = "yarn run";
    } else if (has("bun.lockb") || has("bun.lock")) {
      node = {"node-bun", "bun install --frozen-lockfile", {}, {}};
      runner = "bun run";
    } else {
      // "npm ci" refuses to run without a lock file, hence the fallback to "npm install".
      node = {"node-npm", has("package-lock.json") ? "npm ci" : "npm install", {}, {}};
      runner = "npm run";
    }
    const auto scripts = package_scripts(text_of("package.json"));
    auto script = [&](std::string_view s) { return std::find(scripts.begin(), scripts.end(), s) != scripts.end(); };
    if (script("check")) {
      node.check = runner + " check";
    } else {
      // Without a "check" script one is put together from those present, in this fixed order:
      // "lint" and "build" under pnpm give "pnpm run lint && pnpm run build".
      std::vector<std::string> parts;
      for (std::string_view s : {"typecheck", "type-check", "lint", "build"})
        if (script(s)) parts.push_back(fmt::format("{} {}", runner, s));
      if (!parts.empty()) node.check = fmt::format("{}", fmt::join(parts, " && "));
    }
    if (script("test")) node.test = runner + " test";
    merge(profile, std::move(node));
  }
  if (has("Cargo.toml")) merge(profile, {"rust", "cargo fetch", "cargo check --all-targets", "cargo test"});
  if (has("go.mod")) merge(profile, {"go", "go mod download", "go vet ./...", "go test ./..."});
  if (has("pyproject.toml") || has("requirements.txt")) {
    const std::string pyproject = text_of("pyproject.toml").value_or("");
    Toolchain python{"python", {}, {}, {}};
    std::string prefix;
    if (has("uv.lock")) python.setup = "uv sync", prefix = "uv run ";
    else if (has("poetry.lock")) python.setup = "poetry install", prefix = "poetry run ";
    else if (has("requirements.txt")) python.setup = "pip install -r requirements.txt";
    else python.setup = "pip install -e .";
    // A plain substring search: any mention in pyproject.toml counts, and ruff wins over mypy. A
    // repository with only requirements.txt gets no check.
    if (pyproject.find("ruff") != std::string::npos) python.check = prefix + "ruff check .";
    else if (pyproject.find("mypy") != std::string::npos) python.check = prefix + "mypy .";
    if (pyproject.find("pytest") != std::string::npos || has("tests") || has("pytest.ini")) python.test = prefix + "pytest";
    merge(profile, std::move(python));
  }
  if (has("Makefile")) {
    const auto text = text_of("Makefile");
    const auto targets = text ? read_makefile_targets(*text) : std::vector<std::string>{};
    auto target = [&](std::string_view t) { return std::find(targets.begin(), targets.end(), t) != targets.end(); };
    Toolchain make{"make", {}, {}, {}};
    if (target("check")) make.check = "make check";
    else if (target("lint")) make.check = "make lint";
    if (target("test")) make.test = "make test";
    // The guard on make.setup keeps the first match, so "deps" wins over "install" and "setup".
    for (std::string_view t : {"deps", "install", "setup"})
      if (!make.setup && target(t)) make.setup = fmt::format("make {}", t);
    merge(profile, std::move(make));
  }
  return profile;
}

}  // namespace wendro::factory
