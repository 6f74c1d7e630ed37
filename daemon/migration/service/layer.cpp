#include "daemon/migration/service/layer.hpp"

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <system_error>

#include <fmt/format.h>

#include "daemon/migration/durable_files.hpp"
#include "daemon/migration/service/systemd.hpp"
#include "util/platform/process/process.hpp"
#include "util/platform/programs/lookup.hpp"
#include "util/text/unicode.hpp"

namespace wendro::migration {
namespace fs = std::filesystem;

namespace {

constexpr std::chrono::seconds kCommandTimeout{90};

std::string joined(const std::vector<std::string>& args) {
  std::string out;
  for (const auto& a : args) {
    if (!out.empty()) out += ' ';
    out += a;
  }
  return out;
}

Result<void> run_real(std::string_view program, const std::vector<std::string>& given) {
  auto found = platform::find_on_path(program);
  if (!found) return failf("{} was not found on the search path", program);
  std::vector<std::string> args;
  if (program == "systemctl" && ::geteuid() != 0) args.push_back("--user");
  args.insert(args.end(), given.begin(), given.end());
  platform::ProcessOptions o;
  o.program = *found;
  o.args = args;
  auto ran = platform::run(std::move(o), {}, kCommandTimeout);
  if (!ran) return std::unexpected(std::move(ran.error()).context(fmt::format("running {}", program)));
  if (ran->timed_out) return failf("{} {} failed: timed out", program, joined(args));
  if (!ran->status.success()) {
    auto detail = text::trim_unicode_space(text::lossy_utf8(ran->err));
    if (detail.empty()) detail = text::trim_unicode_space(text::lossy_utf8(ran->out));
    return failf("{} {} failed: {}", program, joined(args), detail);
  }
  return {};
}

// systemd acted out in files; see the header.
class Model {
 public:
  Model(fs::path state, fs::path units) : state_(std::move(state)), units_(std::move(units)) {}

  bool loaded(std::string_view unit) const {
    if (state_.empty()) return false;
    std::error_code ec;
    return fs::exists(units_ / unit, ec);
  }
  bool flag(std::string_view unit, std::string_view what) const {
    if (state_.empty()) return false;
    std::error_code ec;
    return fs::exists(state_ / fmt::format("{}.{}", unit, what), ec);
  }
  void set_flag(std::string_view unit, std::string_view what, bool on) const {
    if (state_.empty()) return;
    fs::path p = state_ / fmt::format("{}.{}", unit, what);
    std::error_code ec;
    if (on) std::ofstream(p).put('\n');
    else fs::remove(p, ec);
  }
  void record(std::string_view program, const std::vector<std::string>& args) const {
    if (state_.empty()) {
      std::fprintf(stderr, "would run: %.*s %s\n", static_cast<int>(program.size()), program.data(),
                   joined(args).c_str());
      return;
    }
    std::error_code ec;
    fs::create_directories(state_, ec);
    std::ofstream(state_ / "commands.log", std::ios::app) << program << ' ' << joined(args) << '\n';
  }

  Result<std::string> show(std::string_view unit, std::string_view property) const {
    if (property == "LoadState") return std::string(loaded(unit) ? "loaded" : "not-found");
    if (property == "FragmentPath") return loaded(unit) ? (units_ / unit).string() : std::string();
    if (property == "DropInPaths") {
      std::vector<std::string> found;
      std::error_code ec;
      for (fs::directory_iterator it(units_ / fmt::format("{}.d", unit), ec), end; !ec && it != end; it.increment(ec))
        if (it->path().extension() == ".conf") found.push_back(it->path().string());
      std::sort(found.begin(), found.end());
      return joined(found);
    }
    return std::string();
  }

  Result<void> systemctl(const std::vector<std::string>& args) const {
    record("systemctl", args);
    if (args.size() == 1 && args[0] == "daemon-reload") return {};
    if (args.size() != 2) return {};
    const std::string& verb = args[0];
    const std::string& unit = args[1];
    const bool needs_unit = verb == "start" || verb == "enable" || verb == "stop" || verb == "disable";
    if (needs_unit && !loaded(unit)) return failf("systemctl {} {} failed: Unit {} not found.", verb, unit, unit);
    if (verb == "start") set_flag(unit, "active", true);
    else if (verb == "stop") set_flag(unit, "active", false);
    else if (verb == "enable") set_flag(unit, "enabled", true);
    else if (verb == "disable") set_flag(unit, "enabled", false);
    return {};
  }

 private:
  fs::path state_;
  fs::path units_;
};

}  // namespace

ServiceLayer real_service_layer() {
  ServiceLayer s;
  s.query = real_systemd_queries();
  s.run = run_real;
  return s;
}

ServiceLayer reporting_service_layer(const fs::path& state_dir, const fs::path& unit_dir) {
  auto model = std::make_shared<Model>(state_dir, unit_dir);
  ServiceLayer s;
  s.reporting = true;
  s.query.show_value = [model](std::string_view unit, std::string_view property) {
    return model->show(unit, property);
  };
  s.query.succeeds = [model](std::string_view verb, std::string_view unit) {
    model->record("systemctl", {std::string(verb), std::string(unit)});
    if (verb == "is-active") return model->flag(unit, "active");
    if (verb == "is-enabled") return model->flag(unit, "enabled");
    return false;
  };
  // Without a model nothing is registered, the former service included.
  s.query.available = [modelled = !state_dir.empty()] { return modelled; };
  s.query.system_unit_dir = unit_dir;
  s.run = [model](std::string_view program, const std::vector<std::string>& args) -> Result<void> {
    if (program == "systemctl") return model->systemctl(args);
    model->record(program, args);
    return {};
  };
  return s;
}

ServiceLayer service_layer_from_environment() {
  const char* mode = std::getenv("WENDRO_SERVICE_MANAGER");
  std::string_view text = mode ? std::string_view(mode) : std::string_view();
  if (text.starts_with("report:") && text.size() > 7) {
    const fs::path state(text.substr(7));
    return reporting_service_layer(state, state / "units");
  }
  // As the client's installer: nothing runs, no unit is known, each command is written out.
  if (text == "report") return reporting_service_layer({}, {});
  return real_service_layer();
}

std::vector<std::string> reported_commands(const fs::path& state_dir) {
  std::vector<std::string> out;
  std::ifstream in(state_dir / "commands.log");
  for (std::string line; std::getline(in, line);) out.push_back(line);
  return out;
}

}  // namespace wendro::migration
