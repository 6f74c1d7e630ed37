#include "daemon/core/runtimes.hpp"

#include <pthread.h>

#include <system_error>

namespace wendro::daemon {

Result<std::unique_ptr<Runtime>> Runtime::create(std::string name, unsigned workers) {
  if (workers == 0) return fail("a runtime needs at least one worker thread");
  if (name.size() > 15) return failf("thread name {:?} is longer than 15 characters", name);
  std::unique_ptr<Runtime> rt(new Runtime(std::move(name)));
  for (unsigned i = 0; i < workers; ++i) {
    try {
      rt->threads_.emplace_back([io = &rt->io_, thread_name = rt->name_] {
        ::pthread_setname_np(::pthread_self(), thread_name.c_str());
        io->run();
      });
    } catch (const std::system_error& e) {
      return failf("starting worker thread {} of {}: {}", i + 1, rt->name_, e.what());  // rt joins the rest
    }
  }
  return rt;
}

void Runtime::stop() {
  work_.reset();
  io_.stop();
  for (auto& t : threads_)
    if (t.joinable()) t.join();
}

Runtime::~Runtime() { stop(); }

Result<Runtimes> create_runtimes() {
  Runtimes r;
  auto control = Runtime::create("wendro-ctrl", 2);
  if (!control) return std::unexpected(std::move(control.error()).context("failed to create control-plane runtime"));
  r.control = std::move(*control);
  auto input = Runtime::create("wendro-io", 4);
  if (!input) return std::unexpected(std::move(input.error()).context("failed to create input runtime"));
  r.input = std::move(*input);
  return r;
}

}  // namespace wendro::daemon
