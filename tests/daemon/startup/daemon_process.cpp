#include "tests/daemon/startup/daemon_process.hpp"

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <cstdio>
#include <map>
#include <sstream>
#include <thread>

#include <boost/asio/connect.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http.hpp>

namespace wendro::daemon::process_test {

namespace asio = boost::asio;

std::string slurp(const fs::path& p) {
  std::ifstream in(p);
  return {std::istreambuf_iterator<char>(in), {}};
}

std::optional<Reply> request(unsigned short port, http::verb method, const std::string& target,
                             std::optional<std::string> origin) {
  try {
    asio::io_context io;
    asio::ip::tcp::socket s(io);
    s.connect({asio::ip::make_address("127.0.0.1"), port});
    http::request<http::string_body> req{method, target, 11};
    req.set(http::field::host, "127.0.0.1");
    if (origin) req.set(http::field::origin, *origin);
    req.prepare_payload();
    http::write(s, req);
    boost::beast::flat_buffer buf;
    http::response<http::string_body> res;
    http::read(s, buf, res);
    return Reply{res.result_int(), res.body(), std::string(res[http::field::allow])};
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

void DaemonProcess::SetUp() {
  ASSERT_TRUE(fs::exists(kDaemon)) << kDaemon;
  fs::create_directories(root_ / "config");
  port_ = reserved_port_.port();
  config_ = root_ / "config" / "config.toml";
  std::ofstream(config_) << "bind = \"127.0.0.1\"\nport = " << port_ << "\ntoken = \"" << kToken << "\"\n";
}

void DaemonProcess::TearDown() {
  for (pid_t pid : children_) {
    ::kill(pid, SIGKILL);
    ::waitpid(pid, nullptr, 0);
  }
  if (HasFailure()) print_daemon_logs();
}

// What a failed test's daemons said of their ports, their clients' sign-ins and their troubles,
// for a failure that does not come back when run again.
void DaemonProcess::print_daemon_logs() const {
  std::error_code ec;
  for (const auto& entry : fs::directory_iterator(root_, ec)) {
    const auto name = entry.path().filename().string();
    if (!name.starts_with("stderr-")) continue;
    std::istringstream log(slurp(entry.path()));
    std::string shown;
    for (std::string line; std::getline(log, line);) {
      for (std::string_view mark : {"listening", "port in use", "auth", " warning ", " error "}) {
        if (line.find(mark) == std::string::npos) continue;
        shown += "  " + line + "\n";
        break;
      }
    }
    std::fprintf(stderr, "daemon log %s (port %u), its lines on ports, sign-ins and troubles:\n%s", name.c_str(), port_,
                 shown.c_str());
  }
}

pid_t DaemonProcess::start(int n, std::optional<fs::path> config) {
  // Everything the child needs is made before the fork: between fork and exec a child of a
  // process with other threads (resolvers, thread pools) may only make plain system calls.
  const std::map<std::string, std::string> overrides = {
      {"HOME", root_.string()},
      {"XDG_DATA_HOME", (root_ / "xdg-data").string()},
      {"XDG_CONFIG_HOME", (root_ / "xdg-config").string()},
      {"NO_COLOR", "1"},
      {"WENDRO_LOG", "info"},
  };
  std::vector<std::string> env;
  for (char** e = environ; *e; ++e) {
    std::string_view entry(*e);
    if (!overrides.contains(std::string(entry.substr(0, entry.find('='))))) env.emplace_back(entry);
  }
  for (const auto& [name, value] : overrides) env.push_back(name + "=" + value);
  std::vector<char*> envp;
  for (auto& e : env) envp.push_back(e.data());
  envp.push_back(nullptr);
  const std::string program = kDaemon.string(), config_path = config.value_or(config_).string(),
                    err_path = stderr_of(n).string();
  std::vector<char*> argv = {const_cast<char*>("wendrod"), const_cast<char*>("--config"),
                             const_cast<char*>(config_path.c_str()), nullptr};
  pid_t pid = ::fork();
  if (pid == 0) {
    int err = ::open(err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    ::dup2(err, 2);
    // Nothing else of the test's: its sockets (a client's, an in-process listener's) would stay
    // open in the daemon after the test closed them.
    ::close_range(3, ~0U, 0);
    ::execve(program.c_str(), argv.data(), envp.data());
    ::_exit(127);
  }
  children_.push_back(pid);
  return pid;
}

bool DaemonProcess::wait_for_text(const fs::path& file, std::string_view text, std::chrono::milliseconds limit) {
  for (auto end = std::chrono::steady_clock::now() + limit; std::chrono::steady_clock::now() < end;) {
    if (slurp(file).find(text) != std::string::npos) return true;
    std::this_thread::sleep_for(20ms);
  }
  return false;
}

bool DaemonProcess::wait_for_log(int n, std::string_view text, std::chrono::milliseconds limit) {
  return wait_for_text(stderr_of(n), text, limit);
}

int DaemonProcess::wait_exit(pid_t pid, std::chrono::milliseconds limit) {
  for (auto end = std::chrono::steady_clock::now() + limit; std::chrono::steady_clock::now() < end;) {
    int status = 0;
    if (::waitpid(pid, &status, WNOHANG) == pid) {
      std::erase(children_, pid);
      return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    }
    std::this_thread::sleep_for(20ms);
  }
  return -1;
}

void DaemonProcess::expect_in_order(int n, std::initializer_list<std::string_view> texts) {
  auto log = slurp(stderr_of(n));
  std::size_t at = 0;
  for (auto t : texts) {
    auto found = log.find(t, at);
    ASSERT_NE(found, std::string::npos) << "missing, or out of order: " << t << "\n" << log;
    at = found + t.size();
  }
}

}  // namespace wendro::daemon::process_test
