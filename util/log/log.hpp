#pragma once
// The process's log as the libraries see it: a handle per target (a module path such as
// "wendro_util::self_replace") that emits events (level, message, fields) into one output the
// program binds at start. The daemon binds its pipeline (filter, wendrod.log, standard error);
// tests bind a recorder. Until something is bound, WARN and above go to standard error.
// Nothing here ever writes to standard output.

#include <atomic>
#include <filesystem>
#include <initializer_list>
#include <memory>
#include <string>
#include <string_view>
#include <type_traits>

#include <fmt/format.h>
#include <spdlog/common.h>

namespace wendro::log {

using Level = spdlog::level::level_enum;

// One field of an event, already formatted: text values in quoted debug form.
struct Field {
  std::string_view key;
  std::string value;
};
template <class T>
Field kv(std::string_view key, const T& value) {
  if constexpr (std::is_convertible_v<const T&, std::string_view>)
    return {key, fmt::format("{:?}", std::string_view(value))};
  else if constexpr (std::is_same_v<T, std::filesystem::path>)
    return {key, fmt::format("{:?}", value.string())};
  else
    return {key, fmt::to_string(value)};
}

// Where events go. `level_for` is asked once per target each time an output is bound; `write`
// gets the message with its fields appended (" key=value") and may be called from any thread.
class Output {
 public:
  virtual ~Output() = default;
  virtual Level level_for(std::string_view target) const = 0;
  virtual void write(std::string_view target, Level level, std::string_view line) = 0;
  // Hands everything written so far to its destination (before the process ends).
  virtual void flush() {}
};

// Makes `output` the process's output (null: back to the standard-error default) and returns
// the previous one.
std::shared_ptr<Output> set_output(std::shared_ptr<Output> output);
// Asks the bound output for every target's level again (after its filter changed).
void refresh_levels();
void flush();

struct Target;

// A handle to the log of one target. Cheap to copy; keep one per module.
class Log {
 public:
  explicit Log(std::string_view target);
  void event(Level level, std::string_view message, std::initializer_list<Field> fields = {}) const;
  void error(std::string_view m, std::initializer_list<Field> f = {}) const { event(Level::err, m, f); }
  void warn(std::string_view m, std::initializer_list<Field> f = {}) const { event(Level::warn, m, f); }
  void info(std::string_view m, std::initializer_list<Field> f = {}) const { event(Level::info, m, f); }
  void debug(std::string_view m, std::initializer_list<Field> f = {}) const { event(Level::debug, m, f); }
  bool enabled(Level level) const;

 private:
  std::shared_ptr<Target> target_;
};

}  // namespace wendro::log
