#pragma once
// Outside libraries loaded at their first use instead of at exec. A library linked the usual
// way is mapped and relocated, with everything it pulls in, before main runs, on every start;
// one that only a rarely taken path needs (the HTTP client, the mDNS responder) costs the
// start nothing this way. The caller names the library by its soname and binds each function
// it calls into a table whose member types come from the library's own header.

#include <string>
#include <utility>

#include "util/error.hpp"

namespace wendro::platform {

// An opened library. It stays loaded until the process ends: its functions are kept in
// tables that live as long.
class SharedLibrary {
 public:
  // Opens `soname` ("libcurl.so.4") with its symbols kept out of the global scope. Fails
  // with the loader's message when the library or one of its own dependencies is missing.
  static Result<SharedLibrary> open(const char* soname);

  // Points `slot` at the function `name`; a missing one is remembered and reported by
  // `bound`, so that a table is bound in one pass.
  template <typename Function>
  SharedLibrary& bind(Function*& slot, const char* name) {
    slot = reinterpret_cast<Function*>(find(name));
    return *this;
  }
  // Fails naming the first function `bind` did not find.
  Result<void> bound() const;

 private:
  SharedLibrary(void* handle, std::string soname) : handle_(handle), soname_(std::move(soname)) {}
  void* find(const char* name);

  void* handle_;
  std::string soname_;
  std::string missing_;
};

// Opens `soname` and fills a table of its functions with `bind_all`, which binds each member
// (SharedLibrary::bind); fails when the library or any of the functions is missing.
template <typename Table, typename BindAll>
Result<Table> load_function_table(const char* soname, BindAll bind_all) {
  auto library = SharedLibrary::open(soname);
  if (!library) return std::unexpected(std::move(library.error()));
  Table table;
  bind_all(*library, table);
  if (auto bound = library->bound(); !bound) return std::unexpected(std::move(bound.error()));
  return table;
}

// Ends the process with `why` on standard error: what the loader itself does at exec when a
// linked library is missing.
[[noreturn]] void exit_for_missing_library(const Error& why);

// As load_function_table, for a library no run can do without once it is needed (the
// cryptographic ones): one that cannot be loaded or bound ends the process.
template <typename Table, typename BindAll>
Table load_required_function_table(const char* soname, BindAll bind_all) {
  auto table = load_function_table<Table>(soname, bind_all);
  if (!table) exit_for_missing_library(table.error());
  return *table;
}

}  // namespace wendro::platform
