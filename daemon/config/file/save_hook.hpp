#pragma once
// A pause inside a save, for tests: it runs after the new text is written and flushed and the
// replaced file offered to the history, just before the save checks that the file is still what
// it read and renames the temporary file over it. A test lands an outside edit there. No hook is
// set in the daemon.

#include <filesystem>
#include <functional>

namespace wendro::config {

// `resolved` is the file being replaced. An empty function removes the hook. The hook runs while
// the save holds its turn: it must not save the configuration itself.
void set_config_save_hook(std::function<void(const std::filesystem::path& resolved)> hook);

}  // namespace wendro::config
