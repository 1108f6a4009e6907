#pragma once

#include <functional>

namespace ploven {

// The application's main thread is the thread of its QCoreApplication: the only thread that touches
// the application's models, and the thread on which every coroutine of Foundation is resumed.
bool isMainThread();

// Runs `work` on the main thread's event loop, later, from any thread (also from the main thread,
// where it runs after the caller has returned to the loop).
void postToMainThread(std::function<void()> work);

}  // namespace ploven
