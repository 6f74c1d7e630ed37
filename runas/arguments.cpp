#include "runas/arguments.hpp"

namespace wendro::runas {

Result<ProgramRequest> read_relay_arguments(std::span<const std::string> args) {
  if (args.empty()) return fail("missing <working_dir> argument");
  if (args.size() < 2) return fail("missing <program> argument");
  return ProgramRequest{args[0], args[1], std::vector<std::string>(args.begin() + 2, args.end())};
}

Result<RunAsRequest> read_run_as_arguments(std::span<const std::string> args) {
  if (args.empty()) return fail("missing <username> argument");
  auto run = read_relay_arguments(args.subspan(1));
  if (!run) return std::unexpected(run.error());
  return RunAsRequest{args[0], std::move(*run)};
}

std::vector<std::string> relay_arguments(const ProgramRequest& run) {
  std::vector<std::string> out{"--child-relay", run.working_dir, run.program};
  out.insert(out.end(), run.args.begin(), run.args.end());
  return out;
}

}  // namespace wendro::runas
