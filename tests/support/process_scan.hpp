#pragma once
// This machine's processes as tests look for them: by a text in their command line (a test's
// unique folder, a session id), to end what a test left running or to see that nothing is.

#include <sys/types.h>

#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace wendro::test_support {

// The command line's bytes (arguments separated by NUL). A process may end while it is read;
// what could be read is enough, and a process already gone reads as empty.
std::string read_cmdline(const std::filesystem::path& file);

// The ids of the processes other than this one for whose /proc folder `matches` holds.
std::vector<pid_t> processes_where(const std::function<bool(const std::filesystem::path& proc_dir)>& matches);

// The ids of the processes other than this one whose command line holds `needle`; none for an
// empty needle.
std::vector<pid_t> processes_naming(std::string_view needle);

}  // namespace wendro::test_support
