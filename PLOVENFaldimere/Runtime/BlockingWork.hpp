#pragma once

// Blocking work (a wait for a process to end, say) awaited by a main-thread task without blocking
// the main thread: `co_await awaitBlockingWork([...] { return waitForSomething(); })`.

#include "PLOVENFaldimere/Foundation/BlockingWorkPool.hpp"
#include "PLOVENFaldimere/Foundation/OneShotReply.hpp"

#include <QCoro/QCoroTask>

#include <exception>
#include <memory>
#include <type_traits>
#include <utility>

namespace ploven {

// Runs `work` on the blocking-work pool and resumes the caller from the main event loop with its
// result or its error (BlockingWorkRefused once the application is quitting), never inline: the
// caller's own code after starting the task runs first however soon the work ends. The work runs to
// its end even when the caller is cancelled meanwhile, so it must own (or share) everything it touches.
template <typename Work, typename T = std::invoke_result_t<Work&>>
QCoro::Task<T> awaitBlockingWork(Work work) {
    static_assert(!std::is_void_v<T>, "the work answers a value");
    // Named, not a temporary of the co_await: this compiler destroys such temporaries twice.
    auto answer = OneShotReply<T>::awaitStartingOnSuspend(
        [work = std::make_shared<Work>(std::move(work))](const OneShotReply<T>& reply) {
            startBlockingWork([reply, work] {
                try {
                    reply.resolve((*work)());
                } catch (...) {
                    reply.fail(std::current_exception());
                }
            });
        });
    co_return co_await answer;
}

}  // namespace ploven
