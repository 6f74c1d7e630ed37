/*
 * Checks how notes settings, the sync direction and the sync manifest are read and written, using
 * tables of input and expected text. An expected text that starts with `refused: ` stands for a
 * reading error. Settings write out each of their keys, with null for absent texts, while the
 * manifest sorts its entries and drops unknown keys. Both records can also be read from an array,
 * whose order is that of the written keys.
 */
#include <gtest/gtest.h>

#include "protocol/notes/notes_settings.hpp"
#include "protocol/notes/sync_manifest.hpp"
#include "tests/protocol/written_forms.hpp"

namespace wendro {
namespace {

using recordtest::expect_forms;

TEST(NotesSettings, SeventeenKeysWithTextsAsNull) {
  // Eleven of the seventeen keys. The six left out are local_dir, user, bucket, prefix, endpoint
  // and region, which the first row expects back as null in their fixed places.
  constexpr const char* kRequired = R"("vault_id":"v","name":"V","held":false,"nodes":[],"configured":true,)"
                                    R"("enabled":true,"resolved_dir":"/n","access_key_set":true,"secret_key_set":false,)"
                                    R"("sync_interval_secs":60,"sync_enabled":false)";
  // The array form has to hold all seventeen values, even the nullable ones: sixteen are refused
  // though only the final boolean is missing. In the object form a missing `configured` is refused
  // by name instead.
  expect_forms<NotesSettings>({
      {std::string("{") + kRequired + "}",
       R"({"vault_id":"v","name":"V","held":false,"nodes":[],"configured":true,"enabled":true,"local_dir":null,)"
       R"("user":null,"resolved_dir":"/n","bucket":null,"prefix":null,"endpoint":null,"region":null,)"
       R"("access_key_set":true,"secret_key_set":false,"sync_interval_secs":60,"sync_enabled":false})"},
      {R"({"vault_id":"v","name":"V","held":false,"nodes":[],"configured":true,"enabled":true,"local_dir":"l",)"
       R"("user":"u","resolved_dir":"/n","bucket":"b","prefix":"p/q","endpoint":"e","region":"r",)"
       R"("access_key_set":true,"secret_key_set":true,"sync_interval_secs":0,"sync_enabled":true})"},
      {R"({"vault_id":"v","name":"V","held":false,"nodes":[],"enabled":true,"resolved_dir":"/n",)"
       R"("access_key_set":true,"secret_key_set":false,"sync_interval_secs":60,"sync_enabled":false})",
       "refused: missing field `configured`"},
      {R"(["v","V",false,[],true,true,null,null,"/n",null,null,null,null,false,false,1])",
       "refused: invalid length 16, expected struct NotesSettings with 17 elements"},
      {R"(["v","V",false,[],true,true,null,null,"/n",null,null,null,null,false,false,1,false])",
       R"({"vault_id":"v","name":"V","held":false,"nodes":[],"configured":true,"enabled":true,"local_dir":null,)"
       R"("user":null,"resolved_dir":"/n","bucket":null,"prefix":null,"endpoint":null,"region":null,)"
       R"("access_key_set":false,"secret_key_set":false,"sync_interval_secs":1,"sync_enabled":false})"},
  });
  // Variant names are matched with their case, so `Both` is not `both`.
  expect_forms<NotesSyncDirection>({{R"("both")"}, {R"("Both")", "refused: unknown variant `Both`, expected one of `pull`, `push`, `both`"}});
}

TEST(SyncManifest, VersionAndEntriesAreRequired) {
  // Entries come back sorted by path, and for a repeated path the later value wins: `a` with 1 and
  // then 2 is written as 2. Version 2 is read like version 1, so this reader does not itself
  // refuse other version numbers.
  expect_forms<SyncManifest>({
      {R"({"version":1,"entries":{"b/n.md":"ff","a.md":"00"}})", R"({"version":1,"entries":{"a.md":"00","b/n.md":"ff"}})"},
      {R"([1,{}])", R"({"version":1,"entries":{}})"},
      {R"({"version":2,"entries":{"a":"1","a":"2"},"extra":true})", R"({"version":2,"entries":{"a":"2"}})"},
      {R"({"version":1})", "refused: missing field `entries`"},
      {R"([1])", "refused: invalid length 1, expected struct SyncManifest with 2 elements"},
  });
}

}  // namespace
}  // namespace wendro
