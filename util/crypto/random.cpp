/*
 * Fills a buffer from getrandom, asking again after an interrupting signal.
 */
#include "util/crypto/random.hpp"

#include <cerrno>
#include <sys/random.h>

namespace wendro::crypto {

Result<void> fill_random(std::span<std::uint8_t> out) {
  std::size_t done = 0;
  while (done < out.size()) {
    ssize_t n = ::getrandom(out.data() + done, out.size() - done, 0);
    if (n < 0) {
      if (errno == EINTR) continue;
      return fail(std::string(kRandomFailure));
    }
    // A call may deliver fewer bytes than asked for; the next starts after them.
    done += static_cast<std::size_t>(n);
  }
  return {};
}

}  // namespace wendro::crypto
