// Every declared field whose key names a credential (a token, password, passphrase, private
// key, secret or an enciphered secret) is printed "<redacted>" in the debug form. A new record
// that carries one without the mark fails here, naming the record and the field.

#include <gtest/gtest.h>

#include <string>
#include <string_view>

#include "protocol/rec/ops.hpp"
#include "protocol/rec/registry.hpp"

namespace wendro {
namespace {

bool names_a_credential(std::string_view key) {
  for (std::string_view word : {"token", "password", "passphrase", "private_key", "secret", "api_key", "access_key"})
    if (key == word || key.ends_with(std::string("_") + std::string(word))) return true;
  return key.ends_with("_enc");
}

TEST(CredentialMarks, EveryCredentialFieldIsRedacted) {
  const rec::Registry reg = rec::registered();
  int checked = 0;
  for (const rec::RecordDesc* d : reg.records)
    for (const rec::FieldDesc& f : d->fields) {
      // A flag that only says whether a credential is set is printed plainly, and so is a
      // record that describes one (a watch token's id, label and times): its own fields are
      // checked as a record of their own.
      if (f.not_on_wire || f.ops == &rec::ops_of<bool>() || f.ops->shape == rec::Shape::record ||
          !names_a_credential(f.key))
        continue;
      ++checked;
      EXPECT_TRUE(f.secret) << (d->owner.empty() ? "" : std::string(d->owner) + "::") << d->name << "." << f.key
                            << " is printed in the clear";
    }
  EXPECT_GT(checked, 10);
}

}  // namespace
}  // namespace wendro
