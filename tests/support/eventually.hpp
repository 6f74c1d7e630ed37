#pragma once
// Waiting in a test for a condition no event announces (a row written, a process listed): the
// condition is tried at once, then at growing intervals, until it holds or the budget is spent.
// Where an event exists (a log line, a process exit, a message), wait on it instead: see
// file_text.hpp, process_group.hpp and the clients' own waits.

#include <chrono>
#include <functional>
#include <string>
#include <string_view>

#include <boost/asio/awaitable.hpp>
#include <gtest/gtest.h>

namespace wendro::test_support {

// Success once `holds` returns true; otherwise a failure saying what was waited for, for how
// long, and what `seen` (when given) reports of the last state.
::testing::AssertionResult eventually(const std::function<bool()>& holds, std::chrono::milliseconds budget,
                                      std::string_view what = "the condition",
                                      const std::function<std::string()>& seen = {});

// The same inside a coroutine whose loop must go on meanwhile (the condition is what other
// tasks of that loop bring about): the looks are spaced by timers of the loop, not by sleeping.
// True once `holds` returns true; false when the budget is spent.
boost::asio::awaitable<bool> eventually_on_loop(std::function<bool()> holds, std::chrono::milliseconds budget);

}  // namespace wendro::test_support
