#pragma once
// A thread with a stack of a chosen size, for work that needs more than the default.

#include "core/result.h"

#include <cstddef>
#include <functional>
#include <string_view>

namespace meldo::platform {

// Runs `work` on a new thread whose stack is `stack_bytes`, named `name` (at most 15 bytes
// show), and waits until it has ended. Fails with the system's text when the thread cannot be
// created; `work` then has not run. `work` must not throw.
Result<void> run_on_thread_and_wait(
    std::size_t stack_bytes, std::string_view name, std::function<void()> work);

} // namespace meldo::platform
