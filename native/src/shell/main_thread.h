#pragma once
// The one way to reach the window's main thread from anywhere else.

#include <functional>

namespace meldo::shell {

// Runs `work` on the main thread: at once when called there, else as soon as the event loop
// gets to it. Work posted after the loop has ended never runs.
void post_to_main(std::function<void()> work);

} // namespace meldo::shell
