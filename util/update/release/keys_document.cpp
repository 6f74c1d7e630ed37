#include "util/update/release/keys_document.hpp"

namespace wendro::update {

// Placeholder release keys: nobody holds their private halves, so nothing verifies against
// them until the release operators put their real keys here. A build that signs with other
// keys replaces this document; the loader checks that every id matches its key.
const std::string_view kReleaseKeysDocument = R"({
  "keys": [
    {
      "key_id": "e67a7f87f78d729d",
      "role": "current",
      "public_key": "6aaf1d510c314d1f6f20ca201e77f20cc44d5b378ea784ebe3e2f92197463468"
    },
    {
      "key_id": "0b83ea13feeac4c9",
      "role": "next",
      "public_key": "e0967e31d6f2f6d6243add04268575276cdbada7d0cb7a8f77d23c184226853b"
    }
  ]
}
)";

}  // namespace wendro::update
