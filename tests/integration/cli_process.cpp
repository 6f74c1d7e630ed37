#include "tests/integration/cli_process.hpp"

#include "tests/daemon/startup/daemon_process.hpp"

namespace wendro::integration {

std::vector<std::string> as_client(const fs::path& home, unsigned short port, std::vector<std::string> argv) {
  std::vector<std::string> full = {"env",
                                   "HOME=" + home.string(),
                                   "XDG_CONFIG_HOME=" + (home / ".config").string(),
                                   "WENDRO_HOST=127.0.0.1",
                                   "WENDRO_PORT=" + std::to_string(port),
                                   "WENDRO_TOKEN=" + daemon::process_test::kToken,
                                   "WENDRO_LOG=warn"};
  full.insert(full.end(), argv.begin(), argv.end());
  return full;
}

}  // namespace wendro::integration
