#pragma once
// The compiled-in pinned-key document (release-keys.json).
#include <string_view>

namespace wendro::update {
extern const std::string_view kReleaseKeysDocument;
}
