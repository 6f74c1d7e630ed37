/*
 * Checks the shared vault records: their defaults, their array forms, and the handling of storage
 * keys. A table sends each input through a reader for its type and compares the start of the
 * written text or error. Storage keys must appear in the JSON, which goes to a peer, but must stay
 * out of debug text.
 */
#include "protocol/notes/shared_vaults.hpp"

#include <gtest/gtest.h>

#include "protocol/rec/rec.hpp"

namespace wendro {
namespace {

// Reads a text as T and writes it back; the error text when it does not read.
template <class T>
std::string round_trip(std::string_view text) {
  // Success and failure share one return string. The `error: ` prefix keeps them apart, since a
  // written record starts with a brace.
  auto r = rec::read_text<T>(text);
  return r ? rec::to_json(*r) : "error: " + r.error().to_string();
}

TEST(SharedVaults, DefaultsAndWrittenForms) {
  struct Case {
    // A plain function pointer lets one table mix record types, each row naming its own instance
    // of round_trip.
    std::string (*read)(std::string_view);
    const char* input;
    const char* written;  // or the start of the error text
  };
  // The signed updated_at takes -1 but not 9223372036854775808, one above the largest 64-bit
  // signed value, while sync_interval_secs refuses -1. In the array form trailing fields with
  // defaults may be missing: `["v","V"]` reads with empty nodes and null s3, but `["v"]` lacks the
  // required name.
  const Case cases[] = {
      {round_trip<SharedVaults>, "{}", R"({"vaults":[],"updated_at":0})"},
      {round_trip<SharedVaults>, R"({"updated_at":-1})", R"({"vaults":[],"updated_at":-1})"},
      {round_trip<SharedVaults>, R"({"updated_at":9223372036854775808})", "error: "},
      {round_trip<SharedVaults>, R"({"vaults":null})", "error: "},
      {round_trip<VaultS3Config>, "{}",
       R"({"enabled":false,"bucket":null,"prefix":null,"endpoint":null,"region":null,"access_key":null,)"
       R"("secret_key":null,"sync_interval_secs":0})"},
      {round_trip<VaultS3Config>, R"({"access_key":"AK","secret_key":"SK","sync_interval_secs":-1})", "error: "},
      {round_trip<SharedVaultConfig>, R"({"id":"v","name":"V"})", R"({"id":"v","name":"V","nodes":[],"s3":null})"},
      {round_trip<SharedVaultConfig>, R"(["v","V"])", R"({"id":"v","name":"V","nodes":[],"s3":null})"},
      {round_trip<SharedVaultConfig>, R"(["v"])", "error: "},
      {round_trip<SharedVaultConfig>, R"({"id":"v"})", "error: missing field `name`"},
      {round_trip<SharedVaultConfig>, R"("v")", "error: "},
      {round_trip<VaultSummary>, R"({"id":"v","name":"V","held":true,"nodes":[],"sync_enabled":false})",
       R"({"id":"v","name":"V","held":true,"nodes":[],"sync_enabled":false})"},
      {round_trip<VaultSummary>, R"({"id":"v","name":"V","held":true,"nodes":[]})", "error: missing field `sync_enabled`"},
  };
  for (const auto& c : cases) {
    auto got = c.read(c.input);
    // A row with just `error: ` accepts any refusal. For a written record the expected text runs
    // to the closing brace, so the prefix match covers the whole object.
    EXPECT_TRUE(got.starts_with(c.written)) << c.input << "\n  got: " << got;
  }
}

TEST(SharedVaults, StorageKeysTravelWholeButAreNeverPrinted) {
  // Both keys get distinctive values so that a plain substring search can find them in any output.
  auto s3 = rec::read_text<VaultS3Config>(R"({"access_key":"AKIA-1","secret_key":"very-secret"})");
  ASSERT_TRUE(s3);
  EXPECT_NE(rec::to_json(*s3).find("very-secret"), std::string::npos) << "the peer needs the key itself";
  // The compact and the expanded debug forms are both searched, so that neither can leak the
  // secret key.
  for (bool expanded : {false, true}) EXPECT_EQ(rec::debug(*s3, expanded).find("very-secret"), std::string::npos);
  // The access key is hidden in debug text as well, not only the secret key.
  EXPECT_EQ(rec::debug(*s3).find("AKIA-1"), std::string::npos);
}

TEST(SharedVaults, ArrayFormErrorsNameTheExpectedShape) {
  auto short_config = rec::read_text<SharedVaultConfig>(R"(["v"])");
  ASSERT_FALSE(short_config);
  // The message gives the full element count, 4, although two elements would have been enough to
  // read.
  EXPECT_NE(short_config.error().to_string().find("struct SharedVaultConfig with 4 elements"), std::string::npos)
      << short_config.error().to_string();
  // Four values are given. The type counts six elements, one more than the five keys written in
  // the table above, because an absent optional one is left out there.
  auto short_summary = rec::read_text<VaultSummary>(R"(["v","V",true,[]])");
  ASSERT_FALSE(short_summary);
  EXPECT_NE(short_summary.error().to_string().find("struct VaultSummary with 6 elements"), std::string::npos)
      << short_summary.error().to_string();
  auto wrong = rec::read_text<SharedVaults>("3");
  ASSERT_FALSE(wrong);
  EXPECT_NE(wrong.error().to_string().find("struct SharedVaults"), std::string::npos) << wrong.error().to_string();
}

}  // namespace
}  // namespace wendro
