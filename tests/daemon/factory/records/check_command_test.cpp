// Where a folder project's commands run inside the clone, and the check as the agent is told
// to run it from the clone's top.

#include <gtest/gtest.h>

#include "daemon/factory/stages/clone/check_command.hpp"

namespace wendro::factory {
namespace {

FactoryProject folder_project(std::optional<std::string> subdir) {
  FactoryProject project;
  project.source.v = FactoryProjectSource::Folder{Uuid::v4(), "/srv/app", std::move(subdir)};
  return project;
}

TEST(CheckCommand, SubFolderOfAFolderProject) {
  struct Case {
    std::optional<std::string> subdir;
    std::string command, workdir;
  };
  const Case cases[] = {
      {std::nullopt, "make check", "/c"},
      {"", "make check", "/c"},
      {"  ", "make check", "/c"},
      {"web", "cd web && make check", "/c/web"},
      {" web/app ", "cd web/app && make check", "/c/web/app"},
      // A name that is not a plain path stays one shell word.
      {"my app", "cd 'my app' && make check", "/c/my app"},
      {"it's", "cd 'it'\\''s' && make check", "/c/it's"},
      {"-x", "cd '-x' && make check", "/c/-x"},
  };
  for (const Case& c : cases) {
    const FactoryProject project = folder_project(c.subdir);
    EXPECT_EQ(project_check_command(project, "make check"), c.command) << c.subdir.value_or("(none)");
    EXPECT_EQ(stage_workdir("/c", project), std::filesystem::path(c.workdir)) << c.subdir.value_or("(none)");
  }
}

TEST(CheckCommand, ForgeProjectRunsAtTheTop) {
  FactoryProject project;
  project.source.v = FactoryProjectSource::Forge{Uuid::v4(), "o/r"};
  EXPECT_EQ(project_check_command(project, "npm test"), "npm test");
  EXPECT_EQ(stage_workdir("/c", project), std::filesystem::path("/c"));
}

}  // namespace
}  // namespace wendro::factory
