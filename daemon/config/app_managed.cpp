#include "daemon/config/app_managed.hpp"

#include <atomic>

namespace wendro::config {

namespace {
std::atomic<bool> g_app_managed{false};
}  // namespace

void set_app_managed(bool managed) { g_app_managed.store(managed); }
bool is_app_managed() { return g_app_managed.load(); }
Result<void> refuse_if_app_managed() {
  if (is_app_managed())
    return fail("this node is run by the Wendro app on this computer and updates together with the app");
  return {};
}

}  // namespace wendro::config
