#include "runas/diagnose.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <optional>
#include <string>

#include <fmt/format.h>

#include "runas/account.hpp"
#include "runas/arguments.hpp"
#include "util/platform/programs/lookup.hpp"
#include "util/platform/programs/run_as.hpp"

namespace wendro::runas {
namespace {

namespace fs = std::filesystem;

constexpr const char* kTestAccount = "nobody";

void line(std::FILE* out, const std::string& text) { std::fprintf(out, "%s\n", text.c_str()); }

std::string self_line() {
  auto me = platform::current_account();
  if (!me) return fmt::format("running as: <unknown> (uid {}, gid {})", ::geteuid(), ::getegid());
  return fmt::format("running as: {} (uid {}, gid {})", me->name, me->uid, me->gid);
}

std::string capabilities_text() {
  auto caps = list_capabilities();
  return caps ? *caps : "<error: " + caps.error().to_string() + ">";
}

// Whether an account other than the file's owner can run `path`: every folder above it needs
// search permission for others, the file itself execute permission.
std::string reachable_by_everyone(const fs::path& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return "cannot be examined";
  if (!(st.st_mode & S_IXOTH)) return "not executable by other accounts";
  for (fs::path dir = path.parent_path(); !dir.empty(); dir = dir.parent_path()) {
    if (::stat(dir.c_str(), &st) != 0) return fmt::format("{} cannot be examined", dir.string());
    if (!(st.st_mode & S_IXOTH)) return fmt::format("other accounts cannot enter {}", dir.string());
    if (dir == dir.root_path()) break;
  }
  return "every account can run it";
}

struct Probe {
  const char* description;
  bool as_test_account;
  enum class Env { inherited, account, empty } env;
  bool inherit_stdio;
  bool through_relay;  // this program's relay mode runs the test command
};

constexpr Probe kProbes[] = {
    {"as=self env=inherited stdio=inherit", false, Probe::Env::inherited, true, false},
    {"as=nobody env=account stdio=inherit", true, Probe::Env::account, true, false},
    {"as=nobody env=account stdio=null", true, Probe::Env::account, false, false},
    {"as=nobody env=empty stdio=null", true, Probe::Env::empty, false, false},
    {"relay as=nobody env=account stdio=null", true, Probe::Env::account, false, true},
};

std::string run_probe(const Probe& p, const std::optional<platform::Account>& test, const fs::path& self) {
  const std::vector<std::string> command{"-c", "exit 7"};
  platform::ProcessOptions o{.program = "/bin/sh", .args = command, .working_dir = fs::path("/")};
  if (p.through_relay) {
    o.program = self;
    o.args = relay_arguments(ProgramRequest{"/", "/bin/sh", command});
  }
  if (p.as_test_account) {
    if (!test) return "FAILED no test account";
    if (p.env == Probe::Env::account) o.env = platform::account_environment(*test);
    if (auto ok = platform::run_as(o, *test); !ok) return "FAILED " + ok.error().to_string();
  }
  if (p.env == Probe::Env::empty) o.env = platform::Environment::empty();
  const platform::Stdio stdio = p.inherit_stdio ? platform::Stdio::inherit() : platform::Stdio::null();
  o.in = o.out = o.err = stdio;
  auto child = platform::spawn(o);
  if (!child) return "FAILED " + child.error().to_string();
  auto status = child->wait();
  if (!status) return "FAILED " + status.error().to_string();
  if (status->signal != 0) return "ok (child " + status->describe() + ")";
  return fmt::format("ok (child exit {})", status->code);
}

}  // namespace

void run_diagnose(std::FILE* out) {
  line(out, self_line());
  line(out, fmt::format("running as root: {}", running_as_root()));
  line(out, "capabilities (before): " + capabilities_text());
  line(out, "enable spawn capabilities: " + enable_spawn_capabilities());
  line(out, "capabilities (after): " + capabilities_text());

  auto self = platform::self_exe();
  if (self)
    line(out, fmt::format("helper: {} ({})", self->string(), reachable_by_everyone(*self)));
  else
    line(out, "helper: <error: " + self.error().to_string() + ">");

  std::optional<platform::Account> test;
  if (auto found = platform::lookup_account(kTestAccount)) {
    test = *found;
    line(out, fmt::format("test account: {} (uid {}, gid {})", test->name, test->uid, test->gid));
  } else {
    line(out, "test account: <error: " + found.error().to_string() + ">");
  }
  std::fflush(out);
  for (const Probe& p : kProbes) {
    const std::string result = p.through_relay && !self ? "FAILED helper not found" : run_probe(p, test, self ? *self : fs::path());
    line(out, fmt::format("spawn [{}]: {}", p.description, result));
    std::fflush(out);
  }
}

}  // namespace wendro::runas
