#pragma once

#include <functional>
#include <thread>
#include <utility>

namespace ploven {

// Runs one command's work on a thread of its own, tracked by nothing: the work ends by answering
// its reply. The work must not throw.
inline void startServiceTask(std::function<void()> work) { std::thread(std::move(work)).detach(); }

}  // namespace ploven
