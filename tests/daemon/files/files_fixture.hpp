#pragma once
// What the file request tests share: a project folder and a folder outside it in a fresh
// temporary folder, services that know the one project, and small file helpers.

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include <gtest/gtest.h>

#include "daemon/files/files_services.hpp"
#include "protocol/server_message/server_message.hpp"
#include "tests/util/platform/temp_dir.hpp"
#include "util/uuid.hpp"

namespace wendro::daemon::files::testing {

namespace fs = std::filesystem;

inline std::string read(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

inline void write(const fs::path& p, std::string_view bytes) {
  fs::create_directories(p.parent_path());
  std::ofstream(p, std::ios::binary) << bytes;
}

inline std::string text_of(const ServerMessage& m) {
  std::string out;
  write_server_message(m, out);
  return out;
}

// The payload of a reply, failing the test when the reply is of another kind.
template <class P>
const P& as(const ServerMessage& m) {
  const P* p = m.get<P>();
  if (!p) {
    ADD_FAILURE() << "unexpected reply " << text_of(m);
    static const P empty{};
    return empty;
  }
  return *p;
}

class FilesFixture : public ::testing::Test {
 protected:
  FilesFixture() {
    fs::create_directories(project_);
    fs::create_directories(outside_);
    services_.project_location = [this](const Uuid& id) -> std::optional<fs::path> {
      if (id == project_id_) return project_;
      return std::nullopt;
    };
    services_.node_label = [] { return std::string("standalone"); };
    services_.data_dir = [this]() -> Result<fs::path> { return temp_.path() / "data"; };
    fs::create_directories(temp_.path() / "data");
  }

  platform::testing::TempDir temp_;
  fs::path project_ = temp_.path() / "project";
  fs::path outside_ = temp_.path() / "outside";
  Uuid project_id_ = Uuid::v4();
  FilesServices services_;
};

}  // namespace wendro::daemon::files::testing
