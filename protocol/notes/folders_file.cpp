#include "protocol/notes/folders_file.hpp"

#include "protocol/rec/declare.hpp"
#include "protocol/rec/rec.hpp"
#include "util/json/parser.hpp"
#include "util/json/writer.hpp"

namespace wendro {

// The declarations read and check the known keys; the kept keys are gathered beside them,
// since the engine skips keys a record does not name.
REC_RECORD(FolderMeta, F(color).opt_or_none().omit_absent(), F(extra).not_on_wire())
REC_RECORD(FoldersFile, F(version).req(), F(folders).def(), F(extra).not_on_wire())

namespace {

void keep_unknown(const json::Value& object, std::initializer_list<std::string_view> known,
                  std::map<std::string, rec::AnyJson>& extra) {
  for (const json::Member& m : object.as_object()) {
    bool is_known = false;
    for (std::string_view k : known) is_known = is_known || m.key == k;
    if (!is_known) extra[m.key] = rec::AnyJson{m.value};  // a repeated key: the later value
  }
}

void write_kept(const std::map<std::string, rec::AnyJson>& extra, json::Writer& w) {
  for (const auto& [key, value] : extra) {
    w.key(key);
    w.value(value.value);
  }
}

}  // namespace

Result<FoldersFile> read_folders_file(std::string_view text) {
  // The file has no array form; any other kind of value is refused by the reader itself.
  auto v = json::parse(text);
  if (v && v->is_array()) return fail("invalid type: sequence, expected struct FoldersFile");
  auto file = rec::read_text<FoldersFile>(text);
  if (!file) return file;
  keep_unknown(*v, {"version", "folders"}, file->extra);
  if (const json::Value* folders = v->find("folders"); folders && folders->is_object())
    for (const json::Member& m : folders->as_object())
      if (m.value.is_object()) keep_unknown(m.value, {"color"}, file->folders[m.key].extra);
  return file;
}

std::string write_folders_file(const FoldersFile& file) {
  json::Writer w(true);
  w.begin_object();
  w.key("version");
  w.unsigned_int(file.version);
  w.key("folders");
  w.begin_object();
  for (const auto& [path, meta] : file.folders) {
    w.key(path);
    w.begin_object();
    if (meta.color) {
      w.key("color");
      w.string(*meta.color);
    }
    write_kept(meta.extra, w);
    w.end_object();
  }
  w.end_object();
  write_kept(file.extra, w);
  w.end_object();
  return w.take();
}

}  // namespace wendro
