#include "client/commands/factory/files.hpp"

#include <cerrno>
#include <cstring>
#include <fstream>
#include <iostream>
#include <iterator>

#include <fmt/format.h>

#include "client/arg_helpers.hpp"
#include "client/factory/files.hpp"
#include "protocol/rec/enum_name.hpp"
#include "util/json/writer.hpp"

namespace wendro::client {

namespace {

json::Value text_or_null(const std::optional<std::string>& s) { return s ? json::Value(*s) : json::Value(); }

json::Object scope_args(const ScopeFlags& s) {
  return json::Object{{"company", text_or_null(s.company)},
                      {"folder_team", json::Value(s.folder_team)},
                      {"project", text_or_null(s.project)}};
}

json::Object target_args(const TargetFlags& t) {
  return json::Object{{"company", text_or_null(t.company)}, {"folder_team", json::Value(t.folder_team)},
                      {"overlay", text_or_null(t.overlay)}, {"path", text_or_null(t.path)},
                      {"project", text_or_null(t.project)}, {"settings", json::Value(t.settings)}};
}

void print_json(const Console& console, json::Value value) {
  json::normalise(value);
  console.print(json::to_pretty(value) + "\n");
}

}  // namespace

void print_factory_files(const Console& console, const factory::FilesListing& listing) {
  std::string out;
  if (listing.repo) out += fmt::format("Repository: {}{}\n", *listing.repo, listing.branch ? " (" + *listing.branch + ")" : "");
  if (listing.error) out += fmt::format("Note: {}\n", *listing.error);
  out += fmt::format("{:<40} {:<12} {:<6} {:>9}  SAVE\n", "NAME", "KIND", "EXISTS", "BYTES");
  for (const auto& f : listing.files)
    out += fmt::format("{:<40} {:<12} {:<6} {:>9}  {}\n", truncate_with_ellipsis(factory::factory_files_target_label(f.file), 38),
                       rec::enum_name(f.kind), f.exists ? "yes" : "no", f.bytes, rec::enum_name(f.save));
  console.print(out);
}

json::Value file_write_command_arguments(const TargetFlags& target, std::optional<std::string> text,
                                         const std::optional<std::string>& revision) {
  json::Object o = target_args(target);
  if (text) o.push_back({"text", json::Value(std::move(*text))});
  else o.push_back({"delete", json::Value(true)});
  o.push_back({"revision", text_or_null(revision)});
  return json::Value(std::move(o));
}

namespace {

Result<std::string> read_new_text(const FilesCommand::Write& write) {
  if (write.file) {
    std::ifstream in(*write.file, std::ios::binary);
    if (!in) return std::unexpected(Error(std::strerror(errno)).context("could not read " + *write.file));
    return std::string(std::istreambuf_iterator<char>(in), {});
  }
  std::string text(std::istreambuf_iterator<char>(std::cin), {});
  if (std::cin.bad()) return fail("could not read the text from standard input");
  return text;
}

}  // namespace

Task<Result<void>> run_factory_files_command(const FilesCommand& command, factory::FactoryLink& link, const Console& console) {
  if (const auto* list = std::get_if<FilesCommand::List>(&command.kind)) {
    const json::Value args(scope_args(list->scope));
    auto listing = co_await factory::list_factory_files_tool(link, args);
    if (!listing) co_return std::unexpected(std::move(listing.error()));
    if (list->json) print_json(console, factory::files_list_json(*listing));
    else print_factory_files(console, *listing);
    co_return Result<void>{};
  }
  if (const auto* read = std::get_if<FilesCommand::Read>(&command.kind)) {
    const json::Value args(target_args(read->target));
    auto file = co_await factory::read_factory_file_tool(link, args);
    if (!file) co_return std::unexpected(std::move(file.error()));
    if (read->json) {
      print_json(console, factory::file_read_json(*file));
    } else {
      if (!file->text)
        co_return failf("{} does not exist yet; `wendro factory files write` creates it", factory::factory_files_target_label(file->file));
      console.print(*file->text);
      std::fflush(console.out);
    }
    co_return Result<void>{};
  }
  const auto& write = std::get<FilesCommand::Write>(command.kind);
  std::optional<std::string> text;
  if (write.file || write.stdin_) {
    auto read = read_new_text(write);
    if (!read) co_return std::unexpected(std::move(read.error()));
    text = std::move(*read);
  }
  const json::Value args = file_write_command_arguments(write.target, std::move(text), write.revision);
  auto done = co_await factory::write_factory_file_tool(link, args);
  if (!done) co_return std::unexpected(std::move(done.error()));
  console.print(*done + "\n");
  co_return Result<void>{};
}

}  // namespace wendro::client
