#pragma once

#include <functional>
#include <future>
#include <map>
#include <memory>
#include <mutex>
#include <string>

namespace ploven {

// Keeps at most one model load per model identifier in flight within one service process. A
// caller for the same model and revision joins the load in flight and shares its outcome; a
// caller for another revision of that model waits for it to end and then loads its own, so it
// never receives another revision's success. Loads of different models run side by side.
// Thread-safe; the operation runs on the thread of the caller that started it, outside the lock.
class SharedModelLoadCoordinator {
public:
    using Operation = std::function<void()>;

    // Returns when the load for this model and revision has finished, or rethrows its error.
    void perform(const std::string& modelID, const std::string& revision, const Operation& operation);

private:
    struct Load {
        std::string revision;
        std::shared_future<void> outcome;
    };

    std::mutex mutex_;
    std::map<std::string, std::shared_ptr<Load>> inFlight_;
};

}  // namespace ploven
