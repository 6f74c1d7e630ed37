/*
 * Checks the helpers that reduce typed names, repository URLs and paths to short names, and a
 * lookup in a set of names. Each table row pairs an input with its exact result. Where the result
 * is optional, nullopt means no usable name was found, which is not the same as an empty string.
 */
#include "util/text/names.hpp"

#include <gtest/gtest.h>

namespace wendro::text {
namespace {

TEST(Names, VaultSlug) {
  // Both notes and notes-2 are taken, so Notes moves on to notes-3. An empty name falls back to
  // vault, also taken, and becomes vault-2.
  const std::set<std::string, std::less<>> taken{"notes", "notes-2", "vault"};
  const std::pair<std::string, std::string> cases[] = {
      {"  My Notes!  ", "my-notes"},
      {"--A  b--", "a-b"},
      {"Notes", "notes-3"},
      {"", "vault-2"},
      {"\xC3\x89t\xC3\xA9", "t"},          // accented letters are no ASCII letters
      {"\xE2\x84\xAA" "elvin", "kelvin"},  // the Kelvin sign lower-cases to an ASCII k
      {std::string(50, 'x'), std::string(40, 'x')},
  };
  for (const auto& [name, want] : cases) EXPECT_EQ(vault_slug(name, taken), want) << name;
}

TEST(Names, RepoNameAndLastComponent) {
  const std::pair<const char*, std::optional<std::string>> repos[] = {
      {"git@host:team/app.git", "app"}, {"https://host/app/", "app"}, {" https://host/team/app.git ", "app"},
      {"https://host/", "host"},        {"app", "app"},               {".git", std::nullopt},
      {"///", std::nullopt},
  };
  for (auto [url, want] : repos) EXPECT_EQ(repo_name_from_url(url), want) << url;
  const std::pair<const char*, const char*> paths[] = {
      {"C:\\work\\app\\", "app"}, {"/home/u/app", "app"}, {"app", "app"}, {"a/b\\c", "c"}, {"//", ""}};
  for (auto [path, want] : paths) EXPECT_EQ(path_file_name_any_separator(path), want) << path;
}

TEST(Names, WindowsComponentName) {
  // Windows ignores trailing dots and spaces and reads a colon as the start of a stream name, so
  // .git::$DATA reaches .git.
  const std::pair<std::string_view, std::optional<std::string>> cases[] = {
      {".git", ".git"},           {".git.", ".git"},   {".git::$DATA", ".git"}, {".git. . ", ".git"},
      {"a:b.", "a"},              {"name", "name"},    {"...", ""},             {".", std::nullopt},
      {"..", std::nullopt},       {"", std::nullopt},  {"C:", std::nullopt},    {"a/b", std::nullopt},
      {"a\\b", std::nullopt},
  };
  for (auto [component, want] : cases) EXPECT_EQ(windows_component_name(component), want) << component;
  const std::set<std::string, std::less<>> names{"alice", "Bob"};
  EXPECT_TRUE(name_in_set(names, "alice"));
  EXPECT_FALSE(name_in_set(names, "bob"));
  EXPECT_FALSE(name_in_set({}, ""));
}

}  // namespace
}  // namespace wendro::text
